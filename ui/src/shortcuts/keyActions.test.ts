import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, type FakeHost } from "../bridge/fake";
import { createPlayerStore, type PlayerStore } from "../store";
import { entry, track } from "../store/testSupport";
import type { ShortcutPlatform } from "./bindings";
import { handleShortcutKey, type KeyEventLike } from "./keyActions";

let host: FakeHost;
let store: PlayerStore;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = createFakeHost();
  store = createPlayerStore({ bridge: host.window("main").bridge });
});
afterEach(() => vi.restoreAllMocks());

interface Press extends KeyEventLike {
  prevented: boolean;
}

function press(k: string, code: string, mods = "", target: EventTarget | null = document.body): Press {
  const e: Press = {
    key: k,
    code,
    metaKey: mods.includes("m"),
    ctrlKey: mods.includes("c"),
    shiftKey: mods.includes("s"),
    altKey: mods.includes("a"),
    target,
    prevented: false,
    preventDefault() {
      e.prevented = true;
    },
  };
  return e;
}

interface Options {
  platform?: ShortcutPlatform;
  relative?: boolean;
  folder?: string | null;
}

async function run(e: Press, { platform = "windows", relative = false, folder = null }: Options = {}) {
  await handleShortcutKey(e, {
    store,
    bridge: host.window("main").bridge,
    platform,
    relativePlayerEvents: relative,
    pickFolder: async () => folder,
  });
  await host.flush();
  return e;
}

// Page events sent and program commands called, in order.
const sent = () => host.emitted.filter((x) => x.window !== null && x.event !== "sync-settings").map((x) => [x.event, x.payload]);
const commands = () => host.commands().map((c) => c.name);

describe("player keys send system events", () => {
  it.each<[string, Press, ShortcutPlatform, [string, unknown][]]>([
    ["Space", press(" ", "Space"), "windows", [["system-toggle", null]]],
    ["]", press("]", "BracketRight"), "windows", [["system-next", null]]],
    ["[", press("[", "BracketLeft"), "windows", [["system-prev", null]]],
    ["Ctrl+ArrowRight", press("ArrowRight", "ArrowRight", "cs"), "windows", [["system-next", null]]],
    ["Cmd+ArrowLeft on macOS", press("ArrowLeft", "ArrowLeft", "m"), "macos", [["system-prev", null]]],
    ["Ctrl+T on Windows", press("t", "KeyT", "c"), "windows", [["system-always-on-top", true]]],
    ["Win+T on Windows", press("t", "KeyT", "m"), "windows", []],
    ["Shift+] (next preset, not next track)", press("}", "BracketRight", "s"), "windows", [["system-next-eq", null]]],
    ["Shift+[", press("{", "BracketLeft", "s"), "windows", [["system-prev-eq", null]]],
    ["Shift+E", press("E", "KeyE", "s"), "windows", [["system-eq-toggle", false]]],
    ["R", press("r", "KeyR"), "windows", [["system-repeat-toggle", null]]],
    ["S", press("s", "KeyS"), "windows", [["system-shuffle-toggle", null]]],
  ])("%s", async (_, e, platform, events) => {
    await run(e, { platform });
    expect(sent()).toEqual(events);
    expect(e.prevented).toBe(events.length > 0);
  });
});

describe("volume and seek", () => {
  beforeEach(() => {
    store.setState({ volume: 0.98, currentTrack: entry("a", { duration: 200 }), currentTime: 198 });
  });

  it.each<[string, Press, boolean, [string, unknown][]]>([
    ["ArrowUp in the main window", press("ArrowUp", "ArrowUp"), false, [["system-volume", 1]]],
    ["ArrowUp in a secondary window", press("ArrowUp", "ArrowUp"), true, [["system-volume-relative", 0.05]]],
    ["ArrowDown in a secondary window", press("ArrowDown", "ArrowDown"), true, [["system-volume-relative", -0.05]]],
    ["ArrowRight in a secondary window", press("ArrowRight", "ArrowRight"), true, [["system-seek-relative", 5]]],
    ["Shift+ArrowLeft in a secondary window", press("ArrowLeft", "ArrowLeft", "s"), true, [["system-seek-relative", -30]]],
  ])("%s", async (_, e, relative, events) => {
    await run(e, { relative });
    expect(sent()).toEqual(events);
    expect(e.prevented).toBe(true);
  });

  it("ArrowDown in the main window lowers the volume and stops at 0", async () => {
    store.setState({ volume: 0.03 });
    await run(press("ArrowDown", "ArrowDown"));
    expect(sent()).toEqual([["system-volume", 0]]);
  });

  it("ArrowRight in the main window seeks directly, limited to the duration", async () => {
    await run(press("ArrowRight", "ArrowRight"));
    expect(host.callsOf("seek_track").map((c) => c.args)).toEqual([{ seconds: 200 }]);
    expect(store.getState().currentTime).toBe(200);
  });

  it.each([
    ["no current track", null],
    ["a track of duration 0", entry("a", { duration: 0 })],
    ["a track without a duration", entry("a", { duration: null })],
  ])("arrows with %s do nothing and keep the key", async (_, currentTrack) => {
    store.setState({ currentTrack });
    const e = await run(press("ArrowRight", "ArrowRight"), { relative: true });
    expect(e.prevented).toBe(false);
    expect(sent()).toEqual([]);
    expect(commands()).toEqual([]);
  });
});

describe("view keys change the store in every window", () => {
  type Fields = Partial<ReturnType<PlayerStore["getState"]>>;
  it.each<[string, Press, Fields, Fields]>([
    ["P", press("p", "KeyP"), {}, { isPlaylistOpen: false }],
    ["C", press("c", "KeyC"), {}, { isCompact: true }],
    ["L", press("l", "KeyL"), {}, { isLyricsOpen: true }],
    ["the backquote", press("`", "Backquote"), {}, { isLyricsOpen: true }],
    ["E", press("e", "KeyE"), { isEqOpen: true }, { isEqOpen: false }],
    ["1", press("1", "Digit1"), { isCompact: true, isPlaylistOpen: false, isEqOpen: true }, { isCompact: false, isPlaylistOpen: true, isEqOpen: false }],
    ["2", press("2", "Digit2"), { isCompact: true, isEqOpen: true }, { isCompact: false, isPlaylistOpen: false, isEqOpen: false }],
    ["3", press("3", "Digit3"), {}, { isCompact: true }],
    ["Ctrl+Shift+] (next theme)", press("}", "BracketRight", "cs"), {}, { activeTheme: "zest" }],
    ["Ctrl+Shift+[ (previous theme)", press("{", "BracketLeft", "cs"), {}, { activeTheme: "custom3" }],
  ])("%s", async (_, e, before, expected) => {
    store.setState(before);
    await run(e);
    expect(store.getState()).toMatchObject(expected);
    expect(e.prevented).toBe(true);
  });

  it("a key bound both to a view mode and to the equalizer panel does both", async () => {
    store.setState({ customShortcuts: { toggle_eq_ui: "1" }, isEqOpen: false, isPlaylistOpen: false });
    await run(press("1", "Digit1"));
    expect(store.getState()).toMatchObject({ isPlaylistOpen: true, isEqOpen: true });
  });

  it("a rebound shortcut replaces its default", async () => {
    store.setState({ customShortcuts: { play_pause: "Shift+Space" } });
    await run(press(" ", "Space"));
    expect(sent()).toEqual([]);
    await run(press(" ", "Space", "s"));
    expect(sent()).toEqual([["system-toggle", null]]);
  });

  it("a binding recorded as Ctrl+Shift+/ acts when Ctrl, Shift and the ? key are pressed", async () => {
    store.setState({ customShortcuts: { toggle_shuffle: "Ctrl+Shift+/" } });
    const e = await run(press("?", "Slash", "cs"));
    expect(sent()).toEqual([["system-shuffle-toggle", null]]);
    expect(e.prevented).toBe(true);
  });
});

describe("window commands", () => {
  it.each<[string, Press, string]>([
    ["Ctrl+` cycles the windows", press("`", "Backquote", "c"), "cycle_windows"],
    ["Ctrl+, opens the settings", press(",", "Comma", "c"), "open_settings_window"],
    ["Ctrl+Shift+, opens the settings too", press("<", "Comma", "cs"), "open_settings_window"],
  ])("%s", async (_, e, command) => {
    await run(e);
    expect(commands()).toEqual([command]);
    expect(e.prevented).toBe(true);
  });

  it("Ctrl+O scans the chosen folder and makes it the playlist", async () => {
    host.answer("scan_directory", [track("a"), track("b")]);
    await run(press("o", "KeyO", "c"), { folder: "/music" });
    expect(host.callsOf("scan_directory").map((c) => c.args)).toEqual([{ path: "/music" }]);
    expect(store.getState().playlist.map((e) => e.path)).toEqual(["/music/a.mp3", "/music/b.mp3"]);
  });

  it.each<[string, string | null, unknown]>([
    ["a cancelled dialog", null, []],
    ["an empty folder", "/empty", []],
    ["a failed scan", "/gone", () => {
      throw "Directory not found";
    }],
  ])("Ctrl+O with %s keeps the playlist", async (_, folder, answer) => {
    store.setState({ playlist: [entry("x")], currentIndex: 0 });
    host.answer("scan_directory", answer);
    await run(press("o", "KeyO", "c"), { folder });
    expect(store.getState().playlist.map((e) => e.id)).toEqual(["id-x"]);
    expect(host.commands().filter((c) => c.name !== "scan_directory")).toEqual([]);
  });
});

describe("fields keep their keys", () => {
  it.each(["input", "textarea"])("Space typed into a %s does nothing else", async (tag) => {
    const field = document.createElement(tag);
    const e = await run(press(" ", "Space", "", field));
    expect(e.prevented).toBe(false);
    expect(sent()).toEqual([]);
  });

  it("a focused range slider takes the arrow keys", async () => {
    const slider = document.createElement("input");
    slider.type = "range";
    store.setState({ volume: 0.5 });
    const e = await run(press("ArrowUp", "ArrowUp", "", slider));
    expect(e.prevented).toBe(false);
    expect(sent()).toEqual([]);
  });
});
