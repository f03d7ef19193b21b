import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { CUSTOM_THEME_STYLE_ID } from "../store/customThemeStyle";
import { STORAGE_KEY } from "../store/persistence";
import { entry } from "../store/testSupport";
import { BEFORE_CLOSE_HOOK, startWindow, type StartedWindow } from "./startWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let started: StartedWindow[] = [];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  for (const a of ["windowType", "platform", "theme", "windowFocused", "appFocused", "backdropBlur", "pageHidden"]) delete document.documentElement.dataset[a];
  document.getElementById(CUSTOM_THEME_STYLE_ID)?.remove();
});
afterEach(() => {
  act(() => started.forEach((w) => w.unmount()));
  started = [];
  vi.restoreAllMocks();
});

async function start(host: FakeHost, label: string, search: string) {
  const w = host.window(label);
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

const attrs = () => ({ ...document.documentElement.dataset });

describe("page entry", () => {
  it.each([
    ["", "main", "main"],
    ["?window=settings", "settings", "settings"],
    ["?window=tag_editor&path=%2Fmusic%2Fa.mp3", "tag_editor", "tag-editor"],
    ["?window=other", "main", "main"],
  ])("the address %j gives the role %s", async (search, role, windowType) => {
    const host = createFakeHost();
    const w = await start(host, role, search);
    expect(w.role).toBe(role);
    expect(attrs()).toMatchObject({ windowType, theme: "dark", windowFocused: "true", appFocused: "true", platform: "windows" });
    expect(document.querySelector(`[data-view="${role}"]`)).not.toBeNull();
  });

  it.each([
    ["linux", "windows"],
    ["windows", "windows"],
    ["macos", "macos"],
  ])("an OS type %s is shown as the platform %s", async (osType, platform) => {
    const host = createFakeHost().answer("plugin:os|os_type", osType);
    await start(host, "main", "");
    expect(attrs().platform).toBe(platform);
  });

  it("a failing OS query never falls back to macos", async () => {
    const host = createFakeHost();
    host.answer("plugin:os|os_type", () => {
      throw "not allowed";
    });
    host.answer("plugin:os|platform", () => {
      throw "not allowed";
    });
    await start(host, "main", "");
    expect(attrs().platform).toBe("windows");
  });

  it("marks the document before the views are put in it; the views' effects set none of those marks again", async () => {
    const host = createFakeHost();
    host.store.set(STORAGE_KEY, JSON.stringify({ state: { activeTheme: "custom1" }, version: 0 }));
    const w = host.window("main");
    const container = document.createElement("div");
    document.body.appendChild(container);
    // Every change to the document in order: a mark set, the theme rule written, the views put in.
    const changes: string[] = [];
    const seen = new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "attributes" && r.target === document.documentElement) changes.push(`mark ${r.attributeName}`);
        else if (r.target === container && r.type === "childList") changes.push("views");
        else if (r.target.parentNode === document.head || r.target === document.head) changes.push("theme rule");
        else if (r.target instanceof Element && r.target.id === CUSTOM_THEME_STYLE_ID) changes.push("theme rule");
      }
    });
    seen.observe(document, { attributes: true, childList: true, characterData: true, subtree: true });
    await act(async () => {
      started.push(startWindow({ search: "", bridge: w.bridge, storage: w.storage, container }));
      await host.flush();
    });
    seen.disconnect();
    const views = changes.indexOf("views");
    expect(views).toBeGreaterThan(0);
    const before = changes.slice(0, views);
    for (const m of ["data-window-type", "data-theme", "data-backdrop-blur", "data-window-focused", "data-app-focused", "data-page-hidden"])
      expect(before).toContain(`mark ${m}`);
    expect(before).toContain("theme rule");
    // Only the platform, which the host answers later, is marked after the views.
    expect(changes.slice(views + 1).filter((c) => c !== "views")).toEqual(["mark data-platform"]);
    expect(attrs()).toMatchObject({ theme: "custom1", windowFocused: "true", appFocused: "true", backdropBlur: "true", pageHidden: "false" });
  });

  it("follows the theme and keeps the custom theme style", async () => {
    const host = createFakeHost();
    const w = await start(host, "main", "");
    await act(async () => {
      w.store.getState().setActiveTheme("custom2");
      await host.flush();
    });
    expect(attrs().theme).toBe("custom2");
    const css = document.getElementById(CUSTOM_THEME_STYLE_ID)?.textContent ?? "";
    expect(css).toContain('--background: #232323;');
    expect(css).toContain("--accent: #FFFFFF;");
    expect(css).toContain("--accent-foreground: #0f172a;");
  });

  it("follows this window's focus and the program's focus", async () => {
    const host = createFakeHost();
    await start(host, "settings", "?window=settings");
    await act(async () => {
      host.emitTo("settings", "window:focus-changed", false);
      await host.flush();
    });
    expect(attrs()).toMatchObject({ windowFocused: "false", appFocused: "true" });
    await act(async () => {
      host.emitNative("app-focus-changed", false);
      await host.flush();
    });
    expect(attrs().appFocused).toBe("false");
  });

  it.each([
    ["the page goes away", () => window.dispatchEvent(new Event("pagehide"))],
    ["the page is about to unload", () => window.dispatchEvent(new Event("beforeunload"))],
    ["the host asks before it closes the window", () => (window as unknown as Record<string, () => void>)[BEFORE_CLOSE_HOOK]()],
  ])("a record write still waiting is done when %s", async (_, leave) => {
    const host = createFakeHost();
    const w = await start(host, "main", "");
    // The first change waits for the next frame, the one right after it a moment longer.
    act(() => w.store.getState().setShuffle(true));
    act(() => w.store.getState().setRepeatMode("one"));
    const before = host.store.get(STORAGE_KEY);
    expect(before === undefined ? undefined : JSON.parse(before).state.repeatMode).not.toBe("one");
    leave();
    expect(JSON.parse(host.store.get(STORAGE_KEY)!).state).toMatchObject({ isShuffle: true, repeatMode: "one" });
  });
});

describe("the main window's menu", () => {
  it("a right-click opens it with the store's flags and suppresses the web view's menu", async () => {
    const host = createFakeHost();
    const w = await start(host, "main", "");
    w.store.setState({ isAlwaysOnTop: true });
    const view = document.querySelector('[data-view="main"]')!;
    const click = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    await act(async () => {
      view.dispatchEvent(click);
      await host.flush();
    });
    expect(click.defaultPrevented).toBe(true);
    expect(host.callsOf("show_context_menu").map((c) => c.args)).toEqual([{ isAlwaysOnTop: true, isCompact: false }]);
  });
});

describe("which window acts on the player", () => {
  async function threeWindows() {
    const host = createFakeHost();
    host.answer("get_track_metadata", (args: Record<string, unknown> | undefined) => entry(String(args?.path).slice(7, 8)));
    const main = await start(host, "main", "");
    const settings = await start(host, "settings", "?window=settings");
    const editor = await start(host, "tag_editor", "?window=tag_editor&path=x");
    await act(async () => {
      await main.store.getState().setPlaylist(["a", "b", "c"].map((x) => entry(x)));
      await host.flush();
    });
    host.clearRecords();
    return { host, main, settings, editor };
  }

  it("only the main window aligns the native player at start, once", async () => {
    const host = createFakeHost();
    await start(host, "main", "");
    await start(host, "tag_editor", "?window=tag_editor");
    await start(host, "settings", "?window=settings");
    expect(host.callsOf("set_volume").map((c) => c.window)).toEqual(["main"]);
  });

  it.each([
    ["track-ending-soon", null, "prequeue_next_track"],
    ["system-next", null, "play_track"],
    ["track-action-play", 2, "play_track"],
    ["track-action-edit", 1, "open_tag_editor"],
    ["menu-settings", null, "open_settings_window"],
    ["playlist-action-clear", null, "set_playback_state"],
  ])("%s is acted on by the main window alone", async (event, payload, command) => {
    const { host } = await threeWindows();
    await act(async () => {
      host.emitNative(event, payload);
      await host.flush();
    });
    expect(host.callsOf(command).map((c) => c.window)).toEqual(["main"]);
  });

  it("every window shows the same state after the main window advances", async () => {
    const { host, main, settings, editor } = await threeWindows();
    await act(async () => {
      host.emitNative("track-ending-soon");
      await host.flush();
      host.emitNative("track-finished");
      await host.flush();
    });
    for (const w of [main, settings, editor]) {
      expect(w.store.getState().currentIndex).toBe(1);
      expect(w.store.getState().currentTrack?.path).toBe("/music/b.mp3");
    }
  });
});

describe("files handed to the program", () => {
  it("replace the playlist once, in the main window; the other windows follow its broadcast", async () => {
    const host = createFakeHost();
    host.answer("scan_directory", () => [
      { path: "/music/a.mp3", name: "A", artist: null, album: null, duration: 1, cover: null, lyrics: null, startTime: null, endTime: null },
    ]);
    const main = await start(host, "main", "");
    const editor = await start(host, "tag_editor", "?window=tag_editor&path=%2Fx.mp3");
    host.clearRecords();
    await act(async () => {
      host.emitNative("file-opened", ["/music"]);
      await host.flush();
    });
    expect(host.callsOf("scan_directory").map((c) => c.window)).toEqual(["main"]);
    expect(host.callsOf("play_track").map((c) => c.window)).toEqual(["main"]);
    for (const w of [main, editor]) expect(w.store.getState().playlist.map((e) => e.path)).toEqual(["/music/a.mp3"]);
  });
});
