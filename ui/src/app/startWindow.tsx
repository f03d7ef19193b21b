// Starting the page in one window: role from the address, the window's store restored from
// storage, the playback listeners where they belong, then the root view.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { Bridge } from "../bridge";
import { createPlayerStore, flushRecord, registerPlaybackListeners, type PlayerStore } from "../store";
import type { StorageLike } from "../store/persistence";
import { App, markDocumentBeforeViews } from "./App";
import { setWindowType } from "./documentAttributes";
import { createPlatformHelpers } from "./platform";
import { roleFromSearch, runsPlaybackPolicy, type WindowRole } from "./role";

// The page's hook the host runs before a window closes (see before_close_script).
export const BEFORE_CLOSE_HOOK = "__MELODRIFT_BEFORE_CLOSE__";

export interface StartOptions {
  search: string;
  bridge: Bridge;
  storage: StorageLike | null;
  container: Element;
  random?: () => number;
}

export interface StartedWindow {
  role: WindowRole;
  store: PlayerStore;
  unmount(): void;
}

export function startWindow({ search, bridge, storage, container, random }: StartOptions): StartedWindow {
  const role = roleFromSearch(search);
  setWindowType(document, role);
  // The store is created and restored before any listener or view exists.
  const store = createPlayerStore({ bridge, storage, random });
  const stopListening = runsPlaybackPolicy(role) ? registerPlaybackListeners(store, bridge) : () => {};
  // A record write that waits for more changes is done at once when the page goes away or
  // is hidden, so closing the window loses nothing.
  const flush = () => flushRecord(store);
  const flushWhenHidden = () => {
    if (document.visibilityState === "hidden") flush();
  };
  window.addEventListener("pagehide", flush);
  window.addEventListener("beforeunload", flush);
  document.addEventListener("visibilitychange", flushWhenHidden);
  // A write made while the view is being taken down can be lost, so the host asks for it
  // before it closes the window or ends: it runs this hook and waits for its answer.
  Object.defineProperty(window, BEFORE_CLOSE_HOOK, { value: flush, configurable: true, writable: true });
  markDocumentBeforeViews(document, role, store.getState());
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <App role={role} store={store} bridge={bridge} helpers={createPlatformHelpers(bridge)} />
    </StrictMode>,
  );
  return {
    role,
    store,
    unmount() {
      root.unmount();
      stopListening();
      window.removeEventListener("pagehide", flush);
      window.removeEventListener("beforeunload", flush);
      document.removeEventListener("visibilitychange", flushWhenHidden);
      if ((window as unknown as Record<string, unknown>)[BEFORE_CLOSE_HOOK] === flush) delete (window as unknown as Record<string, unknown>)[BEFORE_CLOSE_HOOK];
      flush();
    },
  };
}
