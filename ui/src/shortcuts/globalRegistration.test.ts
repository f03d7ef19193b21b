import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost } from "../bridge/fake";
import { createPlayerStore } from "../store";
import type { WindowRole } from "../app/role";
import { registerGlobalShortcuts, type GlobalShortcutService } from "./globalRegistration";
import { useGlobalShortcuts } from "./hooks";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A service that records what it is asked and keeps the handlers it was given.
function fakeService(
  options: { registered?: string[]; refuse?: Record<string, string>; failUnregister?: boolean; registerMs?: number } = {},
) {
  const log: string[] = [];
  const handlers = new Map<string, (e: { state: string }) => void>();
  const service: GlobalShortcutService = {
    async unregisterAll() {
      log.push("unregisterAll");
      if (options.failUnregister) throw "service unavailable";
      handlers.clear();
    },
    async isRegistered(acc) {
      return handlers.has(acc) || (options.registered ?? []).includes(acc);
    },
    async register(acc, handler) {
      log.push(`register ${acc}`);
      const refusal = options.refuse?.[acc];
      if (refusal) throw refusal;
      if (options.registerMs) await new Promise((r) => setTimeout(r, options.registerMs));
      handlers.set(acc, handler);
    },
  };
  return { service, log, handlers };
}

const noSleep = () => Promise.resolve();

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("a registration run", () => {
  it("drops all shortcuts, then registers the bound ones in table order; presses act, releases do not", async () => {
    const { service, log, handlers } = fakeService();
    const pressed: string[] = [];
    await registerGlobalShortcuts(
      { g_show_hide: "Cmd+Shift+K", g_next_track: null, g_play_pause: "Ctrl+Alt+P" },
      {
        load: async () => service,
        sleep: noSleep,
        triggerToast: () => {},
        actions: { g_play_pause: () => pressed.push("play"), g_show_hide: () => pressed.push("show") },
      },
    );
    expect(log).toEqual(["unregisterAll", "register Control+Alt+P", "register Command+Shift+K"]);
    handlers.get("Command+Shift+K")!({ state: "Released" });
    handlers.get("Command+Shift+K")!({ state: "Pressed" });
    handlers.get("Control+Alt+P")!({ state: "Pressed" });
    expect(pressed).toEqual(["show", "play"]);
  });

  it("skips an accelerator already registered, so the second of two equal bindings is left out", async () => {
    const { service, log } = fakeService();
    await registerGlobalShortcuts(
      { g_play_pause: "Ctrl+Alt+P", g_next_track: "Ctrl+Alt+P" },
      { load: async () => service, sleep: noSleep, triggerToast: () => {}, actions: {} },
    );
    expect(log).toEqual(["unregisterAll", "register Control+Alt+P"]);
    expect(console.log).toHaveBeenCalledWith("[GlobalShortcuts] Skipping Control+Alt+P, already registered.");
  });

  it.each([
    ["a refusal shows a toast in every window", "Invalid key name", ["Global Shortcut Error: Invalid key name"]],
    ["a key held by another program shows none", "Control+Alt+P is Already Registered by another client", []],
  ])("%s; the remaining ids are still tried", async (_, refusal, toasts) => {
    const { service, log } = fakeService({ refuse: { "Control+Alt+P": refusal } });
    const shown: string[] = [];
    await registerGlobalShortcuts(
      { g_play_pause: "Ctrl+Alt+P", g_prev_track: "Ctrl+Alt+B" },
      { load: async () => service, sleep: noSleep, triggerToast: (m) => shown.push(m), actions: {} },
    );
    expect(log).toEqual(["unregisterAll", "register Control+Alt+P", "register Control+Alt+B"]);
    expect(shown).toEqual(toasts);
    expect(console.error).toHaveBeenCalledWith("!!!! [GlobalShortcuts] FAILED to register g_play_pause (Control+Alt+P)", refusal);
  });

  it.each([
    ["the service cannot be loaded", { load: () => Promise.reject("chunk missing") }],
    ["unregistering fails", { failUnregister: true }],
  ])("ends quietly when %s", async (_, how) => {
    const { service, log } = fakeService({ failUnregister: "failUnregister" in how });
    const load = "load" in how ? how.load : async () => service;
    await registerGlobalShortcuts({ g_play_pause: "Ctrl+Alt+P" }, { load, sleep: noSleep, triggerToast: () => {}, actions: {} });
    expect(log.filter((l) => l.startsWith("register"))).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Failed to register global shortcuts:", expect.any(String));
  });
});

describe("the global-shortcut hook", () => {
  function mount(role: WindowRole, registerMs = 0) {
    const host = createFakeHost();
    const bridge = host.window(role).bridge;
    const store = createPlayerStore({ bridge });
    const { service, log, handlers } = fakeService({ registerMs });
    const load = vi.fn(async () => service);
    function Probe() {
      useGlobalShortcuts(role, store, bridge, load);
      return null;
    }
    const root = createRoot(document.createElement("div"));
    act(() => root.render(createElement(Probe)));
    return { host, store, log, handlers, load, root };
  }

  it("registers 300 ms after the last of a burst of changes, once", async () => {
    vi.useFakeTimers();
    const { store, log, load, root } = mount("main");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
      store.getState().setGlobalShortcut("g_play_pause", "Ctrl+Alt+P");
      await vi.advanceTimersByTimeAsync(200);
      store.getState().setGlobalShortcut("g_next_track", "Ctrl+Alt+N");
      await vi.advanceTimersByTimeAsync(299);
    });
    expect(load).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1 + 250);
    });
    expect(load).toHaveBeenCalledTimes(1);
    expect(log).toEqual(["unregisterAll", "register Control+Alt+P", "register Control+Alt+N"]);
    act(() => root.unmount());
  });

  it("a run that starts while the previous one is still registering waits for it", async () => {
    vi.useFakeTimers();
    // Registering takes the service 400 ms, longer than the wait between two runs.
    const { store, log, root, handlers } = mount("main", 400);
    store.setState({ globalShortcuts: { g_play_pause: "Ctrl+Alt+P" } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    // The first run has just begun when the binding is disabled again.
    store.getState().setGlobalShortcut("g_play_pause", null);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(log).toEqual(["unregisterAll", "register Control+Alt+P", "unregisterAll"]);
    expect([...handlers.keys()]).toEqual([]);
    act(() => root.unmount());
  });

  it("a press of Show / Hide asks the program to toggle its focus", async () => {
    vi.useFakeTimers();
    const { host, store, handlers, root } = mount("main");
    store.setState({ globalShortcuts: { g_show_hide: "Ctrl+Alt+H", g_prev_track: "Ctrl+Alt+B" } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    handlers.get("Control+Alt+H")!({ state: "Pressed" });
    handlers.get("Control+Alt+B")!({ state: "Pressed" });
    await host.flush();
    expect(host.commands().map((c) => c.name)).toEqual(["toggle_app_focus"]);
    expect(host.emitsOf("system-prev")).toHaveLength(1);
    act(() => root.unmount());
  });

  it.each<WindowRole>(["settings", "tag_editor"])("the %s window registers nothing", async (role) => {
    vi.useFakeTimers();
    const { store, load, root } = mount(role);
    store.getState().setGlobalShortcut("g_play_pause", "Ctrl+Alt+P");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(load).not.toHaveBeenCalled();
    act(() => root.unmount());
  });

  it("a pending run is cancelled when the view goes away", async () => {
    vi.useFakeTimers();
    const { load, root } = mount("main");
    act(() => root.unmount());
    await vi.advanceTimersByTimeAsync(1000);
    expect(load).not.toHaveBeenCalled();
  });
});
