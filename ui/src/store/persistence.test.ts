import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost } from "../bridge/fake";
import { createPlayerStore, flushRecord, holdListEdit } from "./playerStore";
import {
  FRAME_WAIT_MS,
  PERSISTED_KEYS,
  STORAGE_KEY,
  WRITE_DELAY_MS,
  afterNextFrame,
  createPartialize,
  createRecordStorage,
  reduceState,
  type PersistedState,
} from "./persistence";
import { initialData, type PlayerData } from "./state";
import type { PlaylistEntry } from "../bridge/types";
import { defaultCustomThemes } from "./tables";
import { entry } from "./testSupport";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

function storeOn(host = createFakeHost(), label = "main") {
  const w = host.window(label);
  return { host, store: createPlayerStore({ bridge: w.bridge, storage: w.storage }) };
}

const stored = (host: ReturnType<typeof createFakeHost>) => host.store.get(STORAGE_KEY);

describe("the persisted record", () => {
  it("holds the thirty keys in order, entries without cover and lyrics", async () => {
    const { host, store } = storeOn();
    const a = entry("a", { cover: "data:image/png;base64,AAAA", lyrics: "[00:01.00]la", artist: "Ann" });
    const b = { id: "id-b", path: "/music/b.mp3", name: "B" }; // optional keys absent
    store.setState({ playlist: [a, b], currentIndex: 0, currentTrack: a, isShuffle: true, repeatMode: "all" });
    await store.getState().setVolume(0.5);

    const reducedA = { id: "id-a", path: "/music/a.mp3", name: "A", artist: "Ann", album: null, duration: 200, startTime: null, endTime: null };
    const expected = {
      state: {
        playlist: [reducedA, { id: "id-b", path: "/music/b.mp3", name: "B" }],
        currentIndex: 0,
        currentTrack: reducedA,
        volume: 0.5,
        eqGains: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
        isEqEnabled: true,
        preampGain: 1,
        isPlaylistOpen: true,
        playlistHeight: 350,
        isLyricsOpen: false,
        isCompact: false,
        isAlwaysOnTop: false,
        repeatMode: "all",
        isShuffle: true,
        activeTheme: "dark",
        customPrimaryColor: "#38bdf8",
        customBackgroundColor: "#0f172a",
        customThemes: {
          custom1: { primary: "#38bdf8", bg: "#0f172a" },
          custom2: { primary: "#E32400", bg: "#232323", accent: "#FFFFFF", isAdvanced: true },
          custom3: { primary: "#0ea5e9", bg: "#f0f9ff" },
        },
        lyricsBlur: 2,
        lyricsOverlayOpacity: 0.3,
        lyricsFontSize: 24,
        lyricsFontFamily: "Inter",
        lyricsOutlineEnabled: true,
        lyricsOutlineAlpha: 1,
        lyricsOutlineWidth: 1.5,
        lyricsInactiveScale: 0.75,
        customShortcuts: {},
        globalShortcuts: {},
        activeEqPreset: "Flat",
        customEqGains: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
      },
      version: 0,
    };
    // Byte for byte, so the key order counts too.
    flushRecord(store);
    expect(stored(host)).toBe(JSON.stringify(expected));
    expect(Object.keys(expected.state)).toEqual([...PERSISTED_KEYS]);
    expect(PERSISTED_KEYS).toHaveLength(30);
  });

  it("restores every persisted field in a new window and writes nothing back at once", async () => {
    const { host, store } = storeOn();
    const a = entry("a", { cover: "data:image/png;base64,AAAA" });
    store.setState({ playlist: [a], currentIndex: 0, currentTrack: a });
    store.getState().setActiveTheme("snow");
    store.getState().setGlobalShortcut("g_play_pause", null);
    await store.getState().updateEqGain(3, 2);
    flushRecord(store);
    const text = stored(host);

    const { store: again } = storeOn(host, "settings");
    flushRecord(again);
    expect(stored(host)).toBe(text);
    const s = again.getState();
    for (const key of PERSISTED_KEYS) {
      if (key === "playlist" || key === "currentTrack") continue;
      expect(s[key]).toEqual(store.getState()[key]);
    }
    const { cover: _cover, lyrics: _lyrics, ...withoutPictureAndText } = a;
    expect(s.playlist).toEqual([withoutPictureAndText]);
    expect(s.currentTrack?.cover).toBeUndefined();
    expect(s.globalShortcuts).toEqual({ g_play_pause: null });
    // Fields that are not persisted start at their defaults.
    expect(s.isPlaying).toBe(false);
    expect(s.playbackHistory).toEqual([]);
  });

  it.each([
    ["a record of version 1", JSON.stringify({ state: { volume: 0.2, activeTheme: "snow" }, version: 1 })],
    ["text that is not JSON", '{"state": {"volume": 0.2'],
    ["JSON that is not a record", "[1,2,3]"],
    ["a record whose state is not an object", JSON.stringify({ state: "volume=0.2", version: 0 })],
  ])("%s gives the defaults and is left as it is", (_, text) => {
    const host = createFakeHost();
    host.store.set(STORAGE_KEY, text);
    const { store } = storeOn(host);
    const defaults = initialData();
    for (const key of PERSISTED_KEYS) expect(store.getState()[key]).toEqual(defaults[key]);
    expect(stored(host)).toBe(text);
  });

  it.each([
    ["volume", "0.5", 0.7],
    ["volume", 1.5, 0.7],
    ["eqGains", [1, 1, 1, 1, 1, 1, 1, 1, 1], initialData().eqGains],
    ["eqGains", [1, 1, 1, 1, 1, 1, 1, 1, 1, "2"], initialData().eqGains],
    ["customEqGains", "flat", initialData().customEqGains],
    ["activeTheme", "ocean", "dark"],
    ["activeEqPreset", "Loud", "Flat"],
    ["customPrimaryColor", "red", "#38bdf8"],
    ["customBackgroundColor", "#12345", "#0f172a"],
    ["customThemes", [], defaultCustomThemes()],
    ["repeatMode", "twice", "off"],
    ["isShuffle", "yes", false],
    ["currentIndex", 1.5, -1],
    ["currentTrack", { name: "no path" }, null],
    ["playlist", { 0: "not a list" }, []],
    ["customShortcuts", "Space", {}],
    ["lyricsFontSize", null, 24],
  ])("a malformed %s (%j) falls back to its default alone", (key, value, fallback) => {
    const host = createFakeHost();
    host.store.set(STORAGE_KEY, JSON.stringify({ state: { isCompact: true, lyricsBlur: 5, [key]: value }, version: 0 }));
    const { store } = storeOn(host);
    expect(store.getState()[key as keyof ReturnType<typeof initialData>]).toEqual(fallback);
    expect(store.getState().isCompact).toBe(true);
    expect(store.getState().lyricsBlur).toBe(5);
  });

  it("keeps the readable parts of a damaged list and slot table", () => {
    const host = createFakeHost();
    host.store.set(
      STORAGE_KEY,
      JSON.stringify({
        state: {
          playlist: [{ id: "x", path: "/music/x.mp3", name: "X", duration: "long" }, 42, { id: "y", name: "no path" }],
          customThemes: { custom1: { primary: "#112233", bg: "#445566", card: "blue" }, custom2: { primary: 3 } },
          globalShortcuts: { g_next_track: "Ctrl+N", g_prev_track: null, g_show_hide: 5 },
          isPlaying: true,
        },
        version: 0,
      }),
    );
    const { store } = storeOn(host);
    const s = store.getState();
    expect(s.playlist).toEqual([{ id: "x", path: "/music/x.mp3", name: "X" }]);
    expect(s.customThemes).toEqual({ custom1: { primary: "#112233", bg: "#445566" } });
    expect(s.globalShortcuts).toEqual({ g_next_track: "Ctrl+N", g_prev_track: null });
    // Only persisted fields are taken from the record.
    expect(s.isPlaying).toBe(false);
  });

  const bad = { id: "id-bad", path: 7, name: "no path" };
  const ok = (x: string) => ({ id: `id-${x}`, path: `/music/${x}.mp3`, name: x.toUpperCase() });
  it.each<[string, unknown, unknown, string[], number]>([
    ["an unreadable entry before the current one", [bad, ok("a"), ok("b")], 1, ["a", "b"], 0],
    ["unreadable entries around the current one", [bad, ok("a"), bad, ok("b"), ok("c")], 3, ["a", "b", "c"], 1],
    ["an unreadable entry after the current one", [ok("a"), ok("b"), bad], 1, ["a", "b"], 1],
    ["the current entry unreadable itself", [ok("a"), bad, ok("b")], 1, ["a", "b"], -1],
    ["no current entry", [bad, ok("a")], -1, ["a"], -1],
    ["a list that cannot be read at all", "a, b", 1, [], -1],
  ])("the current index follows the current entry past %s", (_, playlist, currentIndex, letters, index) => {
    const host = createFakeHost();
    host.store.set(STORAGE_KEY, JSON.stringify({ state: { playlist, currentIndex }, version: 0 }));
    const { store } = storeOn(host);
    expect(store.getState().playlist.map((e) => e.id)).toEqual(letters.map((x) => `id-${x}`));
    expect(store.getState().currentIndex).toBe(index);
  });

  it("writes when a persisted field changes, not on position updates", async () => {
    const { host, store } = storeOn();
    const writes: string[] = [];
    const original = host.store.set.bind(host.store);
    host.store.set = (k: string, v: string) => {
      writes.push(v);
      return original(k, v);
    };
    for (let t = 0; t < 10; t++) store.getState().setCurrentTime(t);
    store.getState().setDragState(true, true, "top");
    flushRecord(store);
    expect(writes).toEqual([]);
    store.getState().setShuffle(true);
    flushRecord(store);
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0]).state.isShuffle).toBe(true);
  });

  it("works in memory when local storage cannot be used", async () => {
    const host = createFakeHost();
    host.storageBroken = true;
    const { store } = storeOn(host);
    store.getState().setShuffle(true);
    await store.getState().setVolume(0.2);
    expect(store.getState()).toMatchObject({ isShuffle: true, volume: 0.2 });
    host.storageBroken = false;
    expect(stored(host)).toBeUndefined();
  });
});

describe("record writes come together", () => {
  const list = (n: number) => Array.from({ length: n }, (_, i) => entry(`t${i}`));
  const ids = (text: string | undefined) => (JSON.parse(text!).state.playlist as { id: string }[]).map((e) => e.id);

  function counted(host = createFakeHost()) {
    const writes: string[] = [];
    const original = host.store.set.bind(host.store);
    host.store.set = (k: string, v: string) => {
      writes.push(v);
      return original(k, v);
    };
    return { host, writes };
  }

  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("a row drag of many steps writes the record once, when it ends, with its last order, and broadcasts once", () => {
    const { host, writes } = counted();
    const { store } = storeOn(host);
    store.setState({ playlist: list(50), currentIndex: 3, currentTrack: null });
    vi.runAllTimers();
    writes.length = 0;
    const sent = () => host.emitsOf("sync-settings").length;
    const before = sent();

    const release = holdListEdit(store);
    // A drag over two seconds, a step per frame: the dragged entry moves one place each step.
    for (let step = 0; step < 120; step++) {
      const l = [...store.getState().playlist];
      const from = step % 49;
      [l[from], l[from + 1]] = [l[from + 1], l[from]];
      store.getState().reorderPlaylist(l);
      vi.advanceTimersByTime(16);
    }
    vi.advanceTimersByTime(5000);
    expect(writes).toEqual([]);
    expect(sent()).toBe(before);

    release();
    // The release is a pointer's: its frame is drawn first.
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(writes).toHaveLength(1);
    expect(ids(writes[0])).toEqual(store.getState().playlist.map((e) => e.id));
    const last = host.emitsOf("sync-settings").slice(before);
    expect(last).toHaveLength(1);
    expect(last[0].payload).toEqual({ playlist: store.getState().playlist, currentIndex: store.getState().currentIndex });
    vi.runAllTimers();
    expect(writes).toHaveLength(1);
  });

  it.each([
    ["changes within the delay", 10],
    ["changes a frame apart", 16],
    ["changes spread over two seconds", 100],
  ])("%s are written at most once per delay, ending with the last state", (_, every) => {
    const { host, writes } = counted();
    const { store } = storeOn(host);
    store.setState({ playlist: list(20) });
    const steps = 20;
    for (let i = 0; i < steps; i++) {
      store.setState({ currentIndex: i, volume: i / steps });
      vi.advanceTimersByTime(every);
    }
    vi.runAllTimers();
    expect(writes.length).toBeLessThanOrEqual(Math.ceil((steps * every) / WRITE_DELAY_MS) + 1);
    expect(JSON.parse(writes.at(-1)!).state).toMatchObject({ currentIndex: steps - 1, volume: (steps - 1) / steps });
  });

  it("nothing waits once the page goes away: a pending change and a drag held mid-way are both stored", () => {
    const { host, writes } = counted();
    const { store } = storeOn(host);
    // A change after a quiet moment waits for the next frame only; the next one waits for the
    // interval. The page going away takes both, wherever they wait.
    store.getState().setShuffle(true);
    expect(writes).toHaveLength(0);
    flushRecord(store);
    expect(writes).toHaveLength(1);
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(writes).toHaveLength(1);
    store.getState().setRepeatMode("all");
    vi.advanceTimersByTime(FRAME_WAIT_MS);
    expect(writes).toHaveLength(2);
    store.getState().setShuffle(false);
    store.getState().setRepeatMode("one");
    expect(writes).toHaveLength(2);
    flushRecord(store);
    expect(JSON.parse(writes[2]).state).toMatchObject({ isShuffle: false, repeatMode: "one" });
    vi.runAllTimers();
    expect(writes).toHaveLength(3);
    writes.length = 0;

    store.setState({ playlist: list(5), currentIndex: 0 });
    const release = holdListEdit(store);
    const reversed = [...store.getState().playlist].reverse();
    store.getState().reorderPlaylist(reversed);
    flushRecord(store);
    expect(writes).toHaveLength(1);
    expect(ids(writes[0])).toEqual(reversed.map((e) => e.id));
    // The drag's end finds the record written already.
    release();
    vi.runAllTimers();
    expect(writes).toHaveLength(1);
  });

  it("a record written after changes that keep the list is the same text as the whole record turned into text", () => {
    const { host, writes } = counted();
    const { store } = storeOn(host);
    const l = [entry("a", { cover: "data:x", lyrics: "la" }), { id: "id-b", path: "/b.mp3", name: "B" }, entry("c")];
    const whole = () => JSON.stringify({ state: reduceState(createPartialize()(store.getState())), version: 0 });
    const steps: (() => void)[] = [
      () => store.setState({ playlist: l, currentIndex: 0, currentTrack: l[0] }),
      () => store.setState({ currentIndex: 1, currentTrack: l[1] }),
      () => store.setState({ currentIndex: -1, currentTrack: null, volume: 0.25 }),
      () => store.setState({ playlist: [l[2], l[0]], currentIndex: 1 }),
      () => store.setState({ playlist: [] }),
    ];
    for (const step of steps) {
      step();
      flushRecord(store);
      expect(writes.at(-1)).toBe(whole());
    }
  });

  // Entries whose text needs care: quotes, backslashes, control characters, lone and paired
  // surrogates, characters past Latin-1, fields absent, undefined or null, numbers JSON has
  // no form for, and fields the record leaves out.
  const odd: [string, PlaylistEntry][] = [
    ["quotes and backslashes", { id: 'id-"q"', path: 'C:\\music\\"x".mp3', name: 'say "hi" \\o/', artist: "\\", album: '"' }],
    ["control characters", { id: "id-ctl", path: "/m/\u0000\u0001\u001f.mp3", name: "tab\tnew\nline\r\b\f", artist: "\u007f\u0085" }],
    ["lone surrogates", { id: "id-sur", path: "/m/\ud800.mp3", name: "\udfff end", artist: "a\ud83d", album: "\ude00b" }],
    ["past Latin-1", { id: "id-uni", path: "/m/\u00e9\u0100.mp3", name: "\u65e5\u672c\u8a9e \ud83c\udfb5", artist: "\u2028\u2029", album: "\u0410\u043b\u044c\u0431\u043e\u043c" }],
    ["fields absent, undefined or null", { id: "id-opt", path: "/m/o.mp3", name: "", artist: undefined, album: null, startTime: undefined, endTime: null }],
    ["numbers without a JSON form", { id: "id-num", path: "/m/n.mp3", name: "N", duration: NaN, startTime: -0, endTime: Infinity }],
    ["large and small numbers", { id: "id-big", path: "/m/b.mp3", name: "B", duration: 1e21, startTime: 5e-324, endTime: -1.5 }],
    ["fields the record leaves out", { ...entry("x", { cover: "data:image/png;base64,QUJD", lyrics: "[00:01.00]\\la\"" }), genre: "Jazz" } as PlaylistEntry],
  ];
  it.each(odd)("an entry with %s: the record is the text JSON.stringify gives for it, in the list and as the current track", (_, odd) => {
    const { host, writes } = counted();
    const { store } = storeOn(host);
    const whole = () => JSON.stringify({ state: reduceState(createPartialize()(store.getState())), version: 0 });
    const list = [entry("a"), odd, entry("b")];
    const steps: Partial<PlayerData>[] = [
      { playlist: list, currentIndex: 1, currentTrack: odd },
      { currentIndex: 0, currentTrack: list[0] },
      { currentIndex: 1, currentTrack: { ...odd, lyrics: "new" }, lyricsFontFamily: odd.name },
      { playlist: [odd], currentIndex: 0, currentTrack: null },
    ];
    for (const step of steps) {
      store.setState(step);
      flushRecord(store);
      expect(writes.at(-1)).toBe(whole());
      expect(stored(host)).toBe(whole());
    }
  });

  const reversedList = (text: string) => {
    const record = JSON.parse(text);
    record.state.playlist.reverse();
    return JSON.stringify(record);
  };
  it.each<[string, (host: ReturnType<typeof createFakeHost>, text: string) => void, boolean]>([
    ["nobody wrote since", () => {}, false],
    ["another window wrote the same record", (host, text) => host.store.set(STORAGE_KEY, `${text}`), false],
    ["another window wrote its own record", (host) => host.store.set(STORAGE_KEY, JSON.stringify({ state: { volume: 0.1 }, version: 0 })), true],
    ["another window wrote a record of the same length", (host, text) => host.store.set(STORAGE_KEY, text.replace('"volume":0.7', '"volume":0.6')), true],
    ["another window wrote the list in another order", (host, text) => host.store.set(STORAGE_KEY, reversedList(text)), true],
    ["the record was damaged at its start", (host, text) => host.store.set(STORAGE_KEY, text.replace('{"state":', '{"stats":')), true],
    ["another window wrote a record with a field more", (host, text) => host.store.set(STORAGE_KEY, text.replace('],"currentIndex"', '],"extra":1,"currentIndex"')), true],
    ["the record was removed", (host) => host.store.delete(STORAGE_KEY), true],
  ])("a state with the record this window last wrote is written again only when the storage no longer holds it: %s", (_, meanwhile, again) => {
    const { host, writes } = counted();
    const { store } = storeOn(host);
    const l = [entry("a"), entry("b")];
    store.setState({ playlist: l, currentIndex: 1, currentTrack: l[1] });
    flushRecord(store);
    const text = stored(host)!;
    meanwhile(host, text);
    expect(stored(host) !== text).toBe(again);
    writes.length = 0;
    // The same track again, as the echo of this window's own broadcast brings it.
    store.setState({ currentTrack: { ...l[1], cover: "data:image/png;base64,QQ==" } });
    flushRecord(store);
    expect(writes).toEqual(again ? [text] : []);
    expect(stored(host)).toBe(text);
  });

  it("a change another window has already written is not written again; the next one of this window is", () => {
    const { host, writes } = counted();
    const a = storeOn(host, "main").store;
    const b = storeOn(host, "settings").store;
    const l = [entry("a"), entry("b"), entry("c")];
    a.setState({ playlist: l, currentIndex: 0, currentTrack: l[0] });
    flushRecord(a);
    b.setState({ playlist: l, currentIndex: 0, currentTrack: l[0] });
    flushRecord(b);
    expect(writes).toHaveLength(1);
    // Both windows take the next track; the first to write stores it for both.
    for (const s of [b, a]) {
      s.setState({ currentIndex: 1, currentTrack: l[1] });
      flushRecord(s);
    }
    expect(writes).toHaveLength(2);
    // The window that did not write has the record's parts of its own now: a change it
    // alone makes is written, and a state back to the stored record is not.
    a.setState({ currentIndex: 2, currentTrack: l[2] });
    flushRecord(a);
    expect(writes).toHaveLength(3);
    expect(JSON.parse(stored(host)!).state.currentIndex).toBe(2);
    b.setState({ currentIndex: 2, currentTrack: { ...l[2] } });
    flushRecord(b);
    expect(writes).toHaveLength(3);
  });

  it("a state that makes the record the storage already holds is not written again; one another window replaced is", () => {
    const { host, writes } = counted();
    const { store } = storeOn(host);
    const l = [entry("a", { cover: "data:x", lyrics: "la" }), entry("b")];
    store.setState({ playlist: l, currentIndex: 0, currentTrack: l[0] });
    flushRecord(store);
    expect(writes).toHaveLength(1);
    // The same track played again: a new current track and list, the same record.
    store.setState({ playlist: [...l], currentTrack: { ...l[0], cover: "data:y" } });
    flushRecord(store);
    expect(writes).toHaveLength(1);
    // Another window wrote its own record meanwhile: this window's state is written back.
    host.store.set(STORAGE_KEY, JSON.stringify({ state: { volume: 0.1 }, version: 0 }));
    store.setState({ currentTrack: { ...l[0] } });
    flushRecord(store);
    expect(writes).toHaveLength(3);
    expect(JSON.parse(stored(host)!).state.currentTrack.path).toBe(l[0].path);
  });

  it("a write that fails is reported and the next change is written again", () => {
    const { host } = counted();
    const { store } = storeOn(host);
    const log = vi.mocked(console.error);
    const set = host.store.set;
    host.store.set = () => {
      throw new Error("quota");
    };
    store.getState().setShuffle(true);
    vi.runAllTimers();
    expect(log).toHaveBeenCalledWith("Failed to save the player state:", expect.any(Error));
    host.store.set = set;
    store.getState().setRepeatMode("all");
    vi.runAllTimers();
    expect(JSON.parse(stored(host)!).state).toMatchObject({ isShuffle: true, repeatMode: "all" });
  });
});

describe("a write waits for the frame that answers the change", () => {
  const state = (over: Partial<PersistedState>) => ({ ...reduceState(createPartialize()(initialData())), ...over });

  it("is not done in the task of the change, and is done with the latest state once the frame has been drawn", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const writes: string[] = [];
    const frames: (() => void)[] = [];
    const storage = { getItem: () => null, setItem: (_k: string, v: string) => void writes.push(v), removeItem() {} };
    const record = createRecordStorage(storage, {
      later: (fn) => {
        frames.push(fn);
        return () => frames.splice(frames.indexOf(fn), 1);
      },
    });
    record.setItem(STORAGE_KEY, { state: state({ isShuffle: true }), version: 0 });
    record.setItem(STORAGE_KEY, { state: state({ isShuffle: true, repeatMode: "all" }), version: 0 });
    expect(writes).toEqual([]);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(writes.map((w) => JSON.parse(w).state.repeatMode)).toEqual(["all"]);

    // A flush before the frame writes now, and the frame finds nothing left to write.
    try {
      vi.advanceTimersByTime(WRITE_DELAY_MS);
      record.setItem(STORAGE_KEY, { state: state({ volume: 0.5 }), version: 0 });
      expect(frames).toHaveLength(1);
      record.flush();
      expect(frames).toHaveLength(0);
      expect(JSON.parse(writes[1]).state.volume).toBe(0.5);
      vi.runAllTimers();
      expect(writes).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("afterNextFrame runs in the task after the frame's callbacks, or after a wait when no frame comes, and not when cancelled", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    try {
      const order: string[] = [];
      afterNextFrame(() => order.push("write"));
      requestAnimationFrame(() => order.push("frame"));
      vi.advanceTimersToNextTimer();
      expect(order).toEqual(["frame"]);
      vi.advanceTimersByTime(1);
      expect(order).toEqual(["frame", "write"]);

      const cancel = afterNextFrame(() => order.push("cancelled"));
      cancel();
      vi.advanceTimersByTime(FRAME_WAIT_MS * 2);
      expect(order).toEqual(["frame", "write"]);
    } finally {
      vi.useRealTimers();
    }
    // A page that draws no frames (hidden): the wait ends it.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const raf = globalThis.requestAnimationFrame;
    try {
      globalThis.requestAnimationFrame = () => 0;
      const ran = vi.fn();
      afterNextFrame(ran);
      vi.advanceTimersByTime(FRAME_WAIT_MS - 1);
      expect(ran).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(ran).toHaveBeenCalledTimes(1);
    } finally {
      globalThis.requestAnimationFrame = raf;
      vi.useRealTimers();
    }
  });
});
