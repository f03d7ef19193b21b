// Rendering one window's view in page tests: the view under the providers the page root
// gives it, on a window of the fake host.
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { AppContext } from "../app/context";
import { createPlatformHelpers, type Platform } from "../app/platform";
import type { WindowRole } from "../app/role";
import type { FakeHost } from "../bridge/fake";
import { PlayerStoreProvider, createPlayerStore, type PlayerStore } from "../store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface RenderedView {
  container: HTMLElement;
  store: PlayerStore;
  // Lets answers and deliveries run, inside act.
  settle(): Promise<void>;
  unmount(): void;
  $(selector: string): HTMLElement | null;
  $$(selector: string): HTMLElement[];
  text(): string;
}

export async function renderView(
  host: FakeHost,
  role: WindowRole,
  view: ReactElement,
  options: { store?: PlayerStore; platform?: Platform } = {},
): Promise<RenderedView> {
  const label = role;
  // The framework wrappers reach the host through the window object.
  const w = host.install(label);
  if (options.platform) host.answer("plugin:os|os_type", options.platform);
  const store = options.store ?? createPlayerStore({ bridge: w.bridge });
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root: Root = createRoot(container);
  const settle = () =>
    act(async () => {
      await host.flush();
    });
  act(() => {
    root.render(
      <AppContext.Provider value={{ role, bridge: w.bridge, helpers: createPlatformHelpers(w.bridge), platform: options.platform ?? "windows" }}>
        <PlayerStoreProvider store={store}>{view}</PlayerStoreProvider>
      </AppContext.Provider>,
    );
  });
  await settle();
  return {
    container,
    store,
    settle,
    unmount() {
      act(() => root.unmount());
      container.remove();
    },
    $: (s) => container.querySelector<HTMLElement>(s),
    $$: (s) => [...container.querySelectorAll<HTMLElement>(s)],
    text: () => container.textContent ?? "",
  };
}

// Clicks an element inside act and lets the answers run.
export async function click(view: RenderedView, el: HTMLElement | null): Promise<void> {
  if (!el) throw new Error("nothing to click");
  act(() => {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  });
  await view.settle();
}

// Types a new value into a text field the way the browser reports it to React.
export function typeInto(el: HTMLElement | null, value: string): void {
  if (!el) throw new Error("no field");
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, "value")!.set!;
  act(() => {
    setter.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
