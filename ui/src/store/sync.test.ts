import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applySyncSettings, registerMenuListeners, registerPlaybackListeners, registerWindowReceivers } from "./listeners";
import { PERSISTED_KEYS, STORAGE_KEY } from "./persistence";
import { initialData } from "./state";
import { entry, harness } from "./testSupport";
import { flushRecord } from "./playerStore";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("the sync-settings receiver", () => {
  const b = entry("b");
  it.each([
    ["theme sets the active theme", { theme: "snow" }, { activeTheme: "snow" }],
    ["activeTheme alone changes nothing", { activeTheme: "snow" }, {}],
    ["shortcuts sets the rebound shortcuts", { shortcuts: { play_pause: "K" } }, { customShortcuts: { play_pause: "K" } }],
    ["a null current track is written", { currentTrack: null }, { currentTrack: null }],
    ["a current track is written", { currentTrack: b }, { currentTrack: b }],
    ["several fields at once", { volume: 0.3, isShuffle: true, repeatMode: "one" }, { volume: 0.3, isShuffle: true, repeatMode: "one" }],
    ["the playlist height", { playlistHeight: 420 }, { playlistHeight: 420 }],
    ["the preamp", { preampGain: 1 }, { preampGain: 1 }],
    ["lyrics settings", { lyricsFontFamily: "Lexend", lyricsBlur: 0 }, { lyricsFontFamily: "Lexend", lyricsBlur: 0 }],
    ["unknown keys are ignored", { isPlaying: true, currentTime: 50, toast: { message: "x" } }, {}],
    ["a payload that is not an object", "volume", {}],
    ["an array payload", [1, 2], {}],
    ["null", null, {}],
  ])("%s", async (_, payload, changes) => {
    const h = harness();
    const store = h.store();
    store.setState({ currentTrack: entry("a"), preampGain: 0.5 });
    const before = store.getState();
    registerWindowReceivers(store, h.host.window("main").bridge);
    await h.host.flush();
    h.host.clearRecords();

    h.host.emitNative("sync-settings", payload);
    await h.host.flush();

    const after = store.getState();
    for (const key of Object.keys(initialData()) as (keyof typeof before)[]) {
      const expected = key in changes ? (changes as Record<string, unknown>)[key] : before[key];
      expect(after[key], key).toEqual(expected);
    }
    // Applying a broadcast sends nothing of its own.
    expect(h.host.calls.filter((c) => c.name !== "plugin:event|listen")).toEqual([]);
  });

  it("a show-toast event shows the toast in this window", async () => {
    const h = harness();
    const store = h.store();
    registerWindowReceivers(store, h.host.window("main").bridge);
    await h.host.flush();
    h.host.emitNative("show-toast", { message: "Melodrift Focused", iconType: "shuffle" });
    await h.host.flush();
    expect(store.getState().toast).toEqual({ message: "Melodrift Focused", iconType: "shuffle" });
  });

  it("menu-always-on-top is written in every window without a command or broadcast", async () => {
    const h = harness();
    const main = h.store("main");
    const settings = h.store("settings");
    registerWindowReceivers(main, h.host.window("main").bridge);
    registerWindowReceivers(settings, h.host.window("settings").bridge);
    await h.host.flush();
    h.host.clearRecords();
    h.host.emitNative("menu-always-on-top", true);
    await h.host.flush();
    expect(main.getState().isAlwaysOnTop).toBe(true);
    expect(settings.getState().isAlwaysOnTop).toBe(true);
    expect(h.host.calls).toEqual([]);
  });
});

describe("two windows on one bus", () => {
  async function twoWindows() {
    const h = harness();
    const main = h.store("main");
    const settings = h.store("settings");
    registerWindowReceivers(main, h.host.window("main").bridge);
    registerWindowReceivers(settings, h.host.window("settings").bridge);
    registerPlaybackListeners(main, h.host.window("main").bridge);
    await h.host.flush();
    return { h, main, settings };
  }

  const persisted = (s: { getState(): object }) =>
    Object.fromEntries(PERSISTED_KEYS.map((k) => [k, (s.getState() as Record<string, unknown>)[k]]));

  it("converge after changes in either window, and the shared record matches both", async () => {
    const { h, main, settings } = await twoWindows();
    await main.getState().setPlaylist(["a", "b", "c", "d"].map((x) => entry(x)), "/music/c.mp3");
    await h.host.flush();

    settings.getState().setActiveTheme("custom2");
    settings.getState().setCustomPrimaryColor("#00ff00");
    await settings.getState().setVolume(0.25);
    settings.getState().setCustomShortcut("play_pause", "K");
    settings.getState().setGlobalShortcut("g_next_track", "Ctrl+Alt+N");
    await settings.getState().updateEqGain(2, 1.5);
    settings.getState().setLyricsFontSize(30);
    main.getState().setCompact(true);
    main.getState().setPlaylistHeight(480);
    main.getState().reorderPlaylist([...main.getState().playlist].reverse());
    main.getState().playNext(0);
    await main.getState().setPreampGain(0.5);
    await main.getState().resetEq();
    await h.host.flush();

    expect(persisted(settings)).toEqual(persisted(main));
    expect(main.getState()).toMatchObject({
      activeTheme: "custom2",
      customPrimaryColor: "#00ff00",
      volume: 0.25,
      customShortcuts: { play_pause: "K" },
      globalShortcuts: { g_next_track: "Ctrl+Alt+N" },
      activeEqPreset: "Flat",
      preampGain: 1,
      isCompact: true,
      playlistHeight: 480,
      lyricsFontSize: 30,
    });
    expect(main.getState().customThemes.custom2.primary).toBe("#00ff00");
    expect(main.getState().currentTrack?.path).toBe("/music/c.mp3");
    expect(settings.getState().playlist[settings.getState().currentIndex].path).toBe("/music/c.mp3");
    // Whichever window wrote last, the record holds the state both windows show.
    flushRecord(main);
    flushRecord(settings);
    const record = JSON.parse(h.host.store.get(STORAGE_KEY)!);
    expect(record.state.playlist.map((e: { id: string }) => e.id)).toEqual(main.getState().playlist.map((e) => e.id));
    expect(record.state.playlistHeight).toBe(480);
    expect(record.state.preampGain).toBe(1);
  });

  it("an EQ band moved in one window makes the preset Custom in both", async () => {
    const { h, main, settings } = await twoWindows();
    await main.getState().setEqPreset("Rock");
    await main.getState().updateEqGain(0, 2);
    await h.host.flush();
    const rock = [5, 3, 2, 0, -1, -1, 1, 2, 4, 5].map((db) => Math.pow(10, db / 20));
    for (const s of [main, settings]) {
      expect(s.getState().activeEqPreset).toBe("Custom");
      expect(s.getState().customEqGains[0]).toBe(2);
      for (let band = 1; band < 10; band++) expect(s.getState().customEqGains[band]).toBeCloseTo(rock[band], 12);
    }
  });

  it("the theme toast shows in every window, the preset toast only in the sender", async () => {
    const { h, main, settings } = await twoWindows();
    main.getState().setActiveTheme("snow");
    await h.host.flush();
    await main.getState().setEqPreset("Jazz");
    await h.host.flush();
    expect(settings.getState().toast).toEqual({ message: "Theme: Snow White", iconType: "palette" });
    expect(main.getState().toast).toEqual({ message: "EQ: Jazz", iconType: "eq" });
  });
});

describe("menu listeners of the main window", () => {
  it.each([
    ["track-action-edit", 2, [{ name: "open_tag_editor", args: { path: "/music/c.mp3" } }]],
    ["track-action-edit", 7, []],
    ["menu-settings", null, [{ name: "open_settings_window", args: undefined }]],
  ])("%s %j", async (event, payload, calls) => {
    const h = harness();
    const store = h.store();
    store.setState({ playlist: ["a", "b", "c", "d", "e"].map((x) => entry(x)) });
    registerMenuListeners(store, h.host.window("main").bridge);
    await h.host.flush();
    h.host.clearRecords();
    h.host.emitNative(event, payload);
    await h.host.flush();
    expect(h.host.commands().map(({ name, args }) => ({ name, args }))).toEqual(calls);
  });

  it("menu-compact-mode toggles compact mode and broadcasts it", async () => {
    const h = harness();
    const store = h.store();
    registerMenuListeners(store, h.host.window("main").bridge);
    await h.host.flush();
    h.host.emitNative("menu-compact-mode");
    await h.host.flush();
    expect(store.getState().isCompact).toBe(true);
    expect(h.host.emitsOf("sync-settings").map((e) => e.payload)).toEqual([{ isCompact: true }]);
  });

  const held = entry("a", { cover: "data:image/png;base64,QUJD", artist: "Ann" });
  const copy = () => JSON.parse(JSON.stringify(held));
  const list = [entry("x"), held, entry("y")];
  const listCopy = () => JSON.parse(JSON.stringify(list));
  it.each<[string, Record<string, unknown>, "currentTrack" | "playlist", boolean]>([
    ["an equal current track (its own broadcast come back)", { currentTrack: copy() }, "currentTrack", true],
    ["a current track with another cover", { currentTrack: { ...copy(), cover: "data:image/png;base64,QQ==" } }, "currentTrack", false],
    ["a current track with a field more", { currentTrack: { ...copy(), lyrics: "la" } }, "currentTrack", false],
    ["a current track with a field less", { currentTrack: (({ artist: _a, ...rest }) => rest)(copy()) }, "currentTrack", false],
    ["no current track", { currentTrack: null }, "currentTrack", false],
    ["an equal list", { playlist: listCopy() }, "playlist", true],
    ["a list with one entry changed", { playlist: listCopy().map((e: typeof held, i: number) => (i === 2 ? { ...e, name: "Y2" } : e)) }, "playlist", false],
    ["a list with an entry more", { playlist: [...listCopy(), entry("z")] }, "playlist", false],
  ])("applySyncSettings keeps the value held only when it receives an equal one: %s", (_, payload, field, kept) => {
    const h = harness();
    const store = h.store();
    store.setState({ playlist: list, currentIndex: 1, currentTrack: held });
    const before = store.getState()[field];
    applySyncSettings(store, payload);
    const after = store.getState()[field];
    if (kept) expect(after).toBe(before);
    else expect(after).toEqual(payload[field]);
  });

  it("applySyncSettings with nothing usable leaves the state object untouched", () => {
    const h = harness();
    const store = h.store();
    const before = store.getState();
    applySyncSettings(store, { unknown: 1 });
    expect(store.getState()).toBe(before);
  });
});
