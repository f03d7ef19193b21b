import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEY } from "./persistence";
import { dbToGain } from "./tables";
import { entry, harness } from "./testSupport";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const broadcasts = (h: ReturnType<typeof harness>) => h.host.emitsOf("sync-settings").map((e) => e.payload);

describe("syncWithBackend", () => {
  function restored(state: Record<string, unknown>) {
    const h = harness();
    h.host.store.set(STORAGE_KEY, JSON.stringify({ state, version: 0 }));
    return { h, store: h.store() };
  }
  const gains = [1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2];
  const eqCalls = gains.map((gain, index) => ({ name: "update_eq", args: { index, gain } }));
  const calls = (h: ReturnType<typeof harness>) =>
    h.host.calls.filter((c) => c.name !== "plugin:event|emit").map(({ name, args }) => ({ name, args }));
  const b = { id: "id-b", path: "/music/b.mp3", name: "B", startTime: 30, endTime: 90 };

  it("sends the restored settings in order and preloads the restored track into an empty player", async () => {
    const { h, store } = restored({
      volume: 0.4,
      eqGains: gains,
      isEqEnabled: false,
      preampGain: 0.8,
      isAlwaysOnTop: true,
      currentTrack: b,
      currentIndex: 1,
      playlist: [entry("a"), b],
    });
    await store.getState().syncWithBackend();
    expect(calls(h)).toEqual([
      { name: "set_volume", args: { volume: 0.4 } },
      { name: "plugin:window|set_always_on_top", args: { label: "main", value: true } },
      ...eqCalls,
      { name: "toggle_eq", args: { enabled: false } },
      { name: "set_preamp", args: { gain: 0.8 } },
      { name: "get_playback_status", args: undefined },
      { name: "get_track_metadata", args: { path: "/music/b.mp3" } },
      { name: "preload_track", args: { path: "/music/b.mp3", startTime: 30, endTime: 90 } },
    ]);
    // The restored entry gets its cover and lyrics from the file, without a broadcast.
    expect(store.getState().currentTrack).toMatchObject({ id: "id-b", name: "B", cover: "data:image/png;base64,b" });
    expect(store.getState().currentIndex).toBe(1);
    expect(broadcasts(h)).toEqual([]);
  });

  it("does not preload when the native player already holds a track", async () => {
    const { h, store } = restored({ currentTrack: b });
    h.host.answer("get_playback_status", { is_empty: false, is_paused: true, volume: 1 });
    await store.getState().syncWithBackend();
    expect(h.host.commands().map((c) => c.name).slice(-2)).toEqual(["set_preamp", "get_playback_status"]);
  });

  it("without a restored track stops after the preamp", async () => {
    const { h, store } = restored({});
    await store.getState().syncWithBackend();
    expect(h.host.commands().at(-1)?.name).toBe("set_preamp");
  });

  it("a failing step ends the routine without a message", async () => {
    const { h, store } = restored({ currentTrack: b });
    h.host.answer("plugin:window|set_always_on_top", () => {
      throw "Window not found";
    });
    await store.getState().syncWithBackend();
    expect(h.host.calls.map((c) => c.name)).toEqual(["set_volume", "plugin:window|set_always_on_top"]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it("a failure while restoring the track is logged", async () => {
    const { h, store } = restored({ currentTrack: b });
    h.host.answer("get_track_metadata", () => {
      throw "File not found";
    });
    await store.getState().syncWithBackend();
    expect(console.error).toHaveBeenCalledWith("Failed to preload track on startup:", "File not found");
    expect(h.host.callsOf("preload_track")).toEqual([]);
  });

  it("a broken record still sends all ten bands", async () => {
    const { h, store } = restored({ eqGains: [2, 2, 2], currentTrack: b });
    await store.getState().syncWithBackend();
    expect(h.host.callsOf("update_eq").map((c) => c.args)).toEqual(Array.from({ length: 10 }, (_, index) => ({ index, gain: 1 })));
    expect(h.host.callsOf("preload_track")).toHaveLength(1);
  });

  it("a track chosen while it runs is not replaced by the restored one", async () => {
    const { h, store } = restored({ currentTrack: b, playlist: [entry("a"), b], currentIndex: 1 });
    const sync = store.getState().syncWithBackend();
    await store.getState().setCurrentTrack(0);
    await sync;
    await h.host.flush();
    expect(store.getState().currentTrack?.id).toBe("id-a");
    expect(h.host.callsOf("preload_track").map((c) => c.args?.path)).toEqual(["/music/a.mp3"]);
  });
});

describe("theme actions", () => {
  it("choosing the active theme again shows nothing and sends nothing", async () => {
    const h = harness();
    const store = h.store();
    store.getState().setActiveTheme("dark");
    await h.host.flush();
    expect(h.host.emitted).toEqual([]);
  });

  it("choosing a custom slot copies its colours and tells every window", async () => {
    const h = harness();
    const store = h.store();
    store.getState().setActiveTheme("custom2");
    await h.host.flush();
    expect(store.getState()).toMatchObject({
      activeTheme: "custom2",
      customPrimaryColor: "#E32400",
      customBackgroundColor: "#232323",
    });
    expect(broadcasts(h)).toEqual([
      { theme: "custom2", activeTheme: "custom2", customPrimaryColor: "#E32400", customBackgroundColor: "#232323" },
    ]);
    expect(h.host.emitsOf("show-toast").map((e) => e.payload)).toEqual([
      { message: "Theme: Custom Second", iconType: "palette" },
    ]);
  });

  it("a built-in theme leaves the custom colours as they were", async () => {
    const h = harness();
    const store = h.store();
    store.getState().setActiveTheme("mica");
    await h.host.flush();
    expect(store.getState().customPrimaryColor).toBe("#38bdf8");
    expect(broadcasts(h)).toEqual([{ theme: "mica", activeTheme: "mica" }]);
  });

  it.each([
    ["nextTheme", "custom3", "dark"],
    ["prevTheme", "dark", "custom3"],
    ["nextTheme", "ocean", "dark"],
    ["prevTheme", "ocean", "custom2"],
    ["nextTheme", "parchment", "custom1"],
  ] as const)("%s from %s gives %s", (action, from, to) => {
    const h = harness();
    const store = h.store();
    store.setState({ activeTheme: from });
    store.getState()[action]();
    expect(store.getState().activeTheme).toBe(to);
  });

  it("editing colours while a custom slot is active writes them into the slot", async () => {
    const h = harness();
    const store = h.store();
    store.setState({ activeTheme: "custom1" });
    store.getState().setCustomPrimaryColor("#ff0000");
    store.getState().setCustomBackgroundColor("#001122");
    store.getState().setShowAdvancedTheme(true);
    store.getState().setCustomThemeProperty("card", "#222222");
    expect(store.getState().customThemes.custom1).toEqual({
      primary: "#ff0000",
      bg: "#001122",
      isAdvanced: true,
      card: "#222222",
    });
    expect(store.getState().customThemes.custom2.primary).toBe("#E32400");
    expect(broadcasts(h).at(-1)).toEqual({ customThemes: store.getState().customThemes });
  });

  it("editing colours under a built-in theme changes only the two colours", async () => {
    const h = harness();
    const store = h.store();
    store.getState().setCustomPrimaryColor("#ff0000");
    store.getState().setShowAdvancedTheme(true);
    await h.host.flush();
    expect(store.getState().customThemes.custom1.primary).toBe("#38bdf8");
    expect(broadcasts(h)).toEqual([{ customPrimaryColor: "#ff0000" }]);
  });

  it("resetting the custom themes restores the slots and the active slot's colours", async () => {
    const h = harness();
    const store = h.store();
    store.setState({ activeTheme: "custom3" });
    store.getState().setCustomPrimaryColor("#123456");
    store.getState().resetCustomThemes();
    expect(store.getState().customThemes.custom3).toEqual({ primary: "#0ea5e9", bg: "#f0f9ff" });
    expect(store.getState()).toMatchObject({ customPrimaryColor: "#0ea5e9", customBackgroundColor: "#f0f9ff" });
  });
});

describe("equalizer actions", () => {
  it("a preset sets its gains, shows the toast in this window and sends every band in turn", async () => {
    const h = harness();
    const store = h.store();
    store.setState({ isEqEnabled: false });
    await store.getState().setEqPreset("Bass Boost");
    const expected = [6, 5, 4, 2, 0, 0, 0, 0, 0, 0].map(dbToGain);
    expect(store.getState().eqGains).toEqual(expected);
    expect(store.getState().toast).toEqual({ message: "EQ: Bass Boost (OFF)", iconType: "eq" });
    expect(h.host.callsOf("update_eq").map((c) => c.args)).toEqual(expected.map((gain, index) => ({ index, gain })));
    expect(broadcasts(h)).toEqual([{ eqGains: expected, activeEqPreset: "Bass Boost" }]);
  });

  it("Custom restores the user's own curve unconverted; an unknown name changes nothing", async () => {
    const h = harness();
    const store = h.store();
    const mine = [2, 1, 1, 1, 1, 1, 1, 1, 1, 0.5];
    store.setState({ customEqGains: mine });
    await store.getState().setEqPreset("Custom");
    expect(store.getState().eqGains).toEqual(mine);
    h.host.clearRecords();
    await store.getState().setEqPreset("Loudness");
    expect(store.getState().activeEqPreset).toBe("Custom");
    expect(h.host.calls).toEqual([]);
  });

  it.each([
    ["prevEqPreset", "Flat", "Custom"],
    ["nextEqPreset", "Custom", "Flat"],
    ["nextEqPreset", "Jazz", "Classical"],
    ["nextEqPreset", "Nonexistent", "Flat"],
    ["prevEqPreset", "Nonexistent", "Vocal Boost"],
  ] as const)("%s from %s gives %s", async (action, from, to) => {
    const h = harness();
    const store = h.store();
    store.setState({ activeEqPreset: from });
    await store.getState()[action]();
    expect(store.getState().activeEqPreset).toBe(to);
  });

  it("moving a band makes the preset Custom and broadcasts after the command", async () => {
    const h = harness();
    const store = h.store();
    await store.getState().setEqPreset("Rock");
    h.host.clearRecords();
    await store.getState().updateEqGain(0, 2);
    const rock = [5, 3, 2, 0, -1, -1, 1, 2, 4, 5].map(dbToGain);
    rock[0] = 2;
    expect(store.getState()).toMatchObject({ activeEqPreset: "Custom", eqGains: rock, customEqGains: rock });
    expect(h.host.calls.map((c) => c.name)).toEqual(["update_eq", "plugin:event|emit"]);
  });

  it("resetEq sets the preamp back to 1, tells the other windows, then applies Flat", async () => {
    const h = harness();
    const store = h.store();
    store.setState({ preampGain: 0.5, activeEqPreset: "Pop" });
    await store.getState().resetEq();
    expect(store.getState()).toMatchObject({ preampGain: 1, activeEqPreset: "Flat" });
    expect(h.host.commands().map((c) => c.name)).toEqual(["set_preamp", ...Array(10).fill("update_eq")]);
    expect(broadcasts(h)[0]).toEqual({ preampGain: 1 });
  });

  it("a volume change is sent before the store takes it", async () => {
    const h = harness();
    const store = h.store();
    h.host.answerOnce("set_volume", () => {
      throw "no device";
    });
    await expect(store.getState().setVolume(0.1)).rejects.toBe("no device");
    expect(store.getState().volume).toBe(0.7);
    expect(broadcasts(h)).toEqual([]);
  });
});

describe("always on top", () => {
  it.each([
    ["with the main window open", ["main"], ["plugin:window|get_all_windows", "plugin:window|set_always_on_top"], true],
    ["without a main window", ["settings"], ["plugin:window|get_all_windows"], true],
  ])("%s", async (_, windows, calls, written) => {
    const h = harness();
    for (const w of windows) h.host.window(w);
    const store = h.store(windows[0]);
    await store.getState().setAlwaysOnTop(true);
    expect(h.host.calls.filter((c) => c.name.startsWith("plugin:window")).map((c) => c.name)).toEqual(calls);
    expect(store.getState().isAlwaysOnTop).toBe(written);
    expect(broadcasts(h)).toEqual([{ isAlwaysOnTop: true }]);
  });

  it("a failed window call leaves the state and sends nothing", async () => {
    const h = harness();
    h.host.answer("plugin:window|set_always_on_top", () => {
      throw "window error";
    });
    const store = h.store();
    await store.getState().setAlwaysOnTop(true);
    expect(store.getState().isAlwaysOnTop).toBe(false);
    expect(broadcasts(h)).toEqual([]);
  });
});

describe("shortcuts", () => {
  it("rebinding to the stored binding, and resetting nothing, send nothing", async () => {
    const h = harness();
    const store = h.store();
    store.getState().setCustomShortcut("next_track", "N");
    store.getState().setCustomShortcut("next_track", "N");
    store.getState().resetAppShortcuts();
    store.getState().resetAppShortcuts();
    await h.host.flush();
    expect(broadcasts(h)).toEqual([{ shortcuts: { next_track: "N" } }, { shortcuts: {} }]);
  });

  it("a disabled global shortcut is stored as null, unlike one never set", () => {
    const h = harness();
    const store = h.store();
    store.getState().setGlobalShortcut("g_show_hide", null);
    expect(store.getState().globalShortcuts).toEqual({ g_show_hide: null });
    expect("g_play_pause" in store.getState().globalShortcuts).toBe(false);
  });
});

describe("toast", () => {
  it("the same message shown twice 2 s apart disappears 3 s after the first", () => {
    vi.useFakeTimers();
    const h = harness();
    const store = h.store();
    store.getState().showToast("Shuffle Enabled", "shuffle");
    vi.advanceTimersByTime(2000);
    store.getState().showToast("Shuffle Enabled", "shuffle");
    vi.advanceTimersByTime(999);
    expect(store.getState().toast).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(store.getState().toast).toBeNull();
  });

  it("a newer message is not cleared by the older one's timer", () => {
    vi.useFakeTimers();
    const h = harness();
    const store = h.store();
    store.getState().showToast("EQ: Rock", "eq");
    vi.advanceTimersByTime(2000);
    store.getState().showToast("EQ: Pop", "eq");
    vi.advanceTimersByTime(1000);
    expect(store.getState().toast).toEqual({ message: "EQ: Pop", iconType: "eq" });
  });
});

describe("lyrics display settings", () => {
  it("reset restores the eight defaults and broadcasts them", async () => {
    const h = harness();
    const store = h.store();
    store.getState().setLyricsBlur(9);
    store.getState().setLyricsFontFamily("Nunito");
    store.getState().resetLyricsSettings();
    expect(store.getState()).toMatchObject({
      lyricsBlur: 2,
      lyricsOverlayOpacity: 0.3,
      lyricsFontSize: 24,
      lyricsFontFamily: "Inter",
      lyricsOutlineEnabled: true,
      lyricsOutlineAlpha: 1,
      lyricsOutlineWidth: 1.5,
      lyricsInactiveScale: 0.75,
    });
    await h.host.flush();
    expect(broadcasts(h).slice(0, 2)).toEqual([{ lyricsBlur: 9 }, { lyricsFontFamily: "Nunito" }]);
    expect(Object.keys(broadcasts(h)[2] as object)).toHaveLength(8);
  });
});

describe("appending and reordering", () => {
  it("appended tracks get fresh ids and nothing else changes", () => {
    const h = harness();
    const store = h.store();
    store.setState({ playlist: [entry("a")], currentIndex: 0 });
    store.getState().appendPlaylist([entry("a"), entry("b")]);
    const ids = store.getState().playlist.map((e) => e.id);
    expect(ids[0]).toBe("id-a");
    expect(new Set(ids).size).toBe(3);
    expect(store.getState().currentIndex).toBe(0);
  });

  it("reordering follows the current entry by its id", () => {
    const h = harness();
    const store = h.store();
    const list = ["a", "b", "c"].map((x) => entry(x));
    store.setState({ playlist: list, currentIndex: 0 });
    store.getState().reorderPlaylist([list[1], list[2], list[0]]);
    expect(store.getState().currentIndex).toBe(2);
    store.getState().reorderPlaylist([list[1], list[2]]);
    expect(store.getState().currentIndex).toBe(-1);
  });
});
