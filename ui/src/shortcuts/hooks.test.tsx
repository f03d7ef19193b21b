import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { startWindow, type StartedWindow } from "../app/startWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let started: StartedWindow[] = [];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  act(() => started.forEach((w) => w.unmount()));
  started = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function start(host: FakeHost, label: string, search: string) {
  const w = host.install(label);
  const container = document.createElement("div");
  document.body.appendChild(container);
  let s!: StartedWindow;
  await act(async () => {
    s = startWindow({ search, bridge: w.bridge, storage: w.storage, container });
    await host.flush();
  });
  started.push(s);
  return s;
}

function press(key: string, code: string) {
  act(() => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true }));
  });
}

const pageEvents = (host: FakeHost) =>
  host.emitted.filter((e) => e.window !== null && e.event.startsWith("system-")).map((e) => [e.window, e.event, e.payload]);

describe("the page root installs the shortcuts", () => {
  it("in the settings window keys send the relative player events", async () => {
    const host = createFakeHost();
    await start(host, "settings", "?window=settings");
    press(" ", "Space");
    press("ArrowUp", "ArrowUp");
    await act(() => host.flush());
    expect(pageEvents(host)).toEqual([
      ["settings", "system-toggle", null],
      ["settings", "system-volume-relative", 0.05],
    ]);
  });

  it("the main window registers the stored global shortcuts through the lazily loaded service", async () => {
    // Loaded once up front, so that the hook's import resolves while the timers are faked.
    await import("../bridge/plugins/globalShortcut");
    vi.useFakeTimers();
    const host = createFakeHost();
    host.store.set(
      "melodrift-storage",
      JSON.stringify({ state: { globalShortcuts: { g_next_track: "Ctrl+Alt+N", g_prev_track: null } }, version: 0 }),
    );
    await start(host, "main", "");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
      await host.flush();
      await vi.advanceTimersByTimeAsync(250 + 10);
      await host.flush();
    });
    expect(host.callsOf(["plugin:global-shortcut|unregister_all", "plugin:global-shortcut|register"]).map((c) => [c.name, c.args?.shortcuts])).toEqual([
      ["plugin:global-shortcut|unregister_all", undefined],
      ["plugin:global-shortcut|register", ["Control+Alt+N"]],
    ]);
    const handler = host.callsOf("plugin:global-shortcut|register")[0]?.args?.handler;
    host.emitTo("main", "global-shortcut:event", { id: handler, shortcut: "Control+Alt+N", state: "Pressed" });
    await act(() => host.flush());
    expect(host.emitsOf("system-next").map((e) => e.window)).toEqual(["main"]);
  });
});
