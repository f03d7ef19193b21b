import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, seededRandom } from "../bridge/fake";
import type { RepeatMode, Track } from "../bridge/types";
import { registerPlaybackListeners } from "./listeners";
import { STORAGE_KEY } from "./persistence";
import type { PlayerStore } from "./playerStore";
import type { PlayerData } from "./state";
import { entry, harness, letter, track } from "./testSupport";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const LETTERS = ["a", "b", "c", "d", "e", "f"];
const POSITIONS = { first: 0, middle: 2, last: 5, empty: -1 } as const;
type Position = keyof typeof POSITIONS;

// With seed 2 the first shuffle pick over six entries is 4 ("e"), an entry that no rule
// without shuffle picks from these positions.
const SEED = 2;
it("the seeded pick used below is entry 4", () => {
  expect(Math.floor(seededRandom(SEED)() * 6)).toBe(4);
});

const played = (x: string) => [`get_track_metadata ${x}`, `play_track ${x}`, `sync_system_controls ${x} true`];
const queued = (x: string) => [`prequeue_next_track ${x}`];
const advanced = (x: string) => [...queued(x), `get_track_metadata ${x}`, `sync_system_controls ${x} true`];
// The end of the list without repeat: pause, then load the first entry paused.
const stoppedAtEnd = [
  "set_playback_state false",
  "sync_system_controls f false",
  "get_track_metadata a",
  "preload_track a",
  "sync_system_controls a false",
];

type Op = "next" | "prev" | "prequeue" | "end";
type Row = [Op, RepeatMode, boolean, Position, number, string[]];

// Operation, repeat mode, shuffle, starting position, current index afterwards, commands sent.
const OUTCOMES: Row[] = [
  ["next", "off", false, "first", 1, played("b")],
  ["next", "off", false, "middle", 3, played("d")],
  ["next", "off", false, "last", 0, played("a")],
  ["next", "off", false, "empty", -1, []],
  ["next", "all", false, "first", 1, played("b")],
  ["next", "all", false, "middle", 3, played("d")],
  ["next", "all", false, "last", 0, played("a")],
  ["next", "all", false, "empty", -1, []],
  ["next", "one", false, "first", 1, played("b")],
  ["next", "one", false, "middle", 3, played("d")],
  ["next", "one", false, "last", 0, played("a")],
  ["next", "one", false, "empty", -1, []],
  ["next", "off", true, "first", 4, played("e")],
  ["next", "off", true, "middle", 4, played("e")],
  ["next", "off", true, "last", 4, played("e")],
  ["next", "off", true, "empty", -1, []],
  ["next", "all", true, "first", 4, played("e")],
  ["next", "all", true, "middle", 4, played("e")],
  ["next", "all", true, "last", 4, played("e")],
  ["next", "all", true, "empty", -1, []],
  ["next", "one", true, "first", 4, played("e")],
  ["next", "one", true, "middle", 4, played("e")],
  ["next", "one", true, "last", 4, played("e")],
  ["next", "one", true, "empty", -1, []],

  // Without history, previous steps back (wrapping to the last entry) with shuffle on too.
  ["prev", "off", false, "first", 5, played("f")],
  ["prev", "off", false, "middle", 1, played("b")],
  ["prev", "off", false, "last", 4, played("e")],
  ["prev", "off", false, "empty", -1, []],
  ["prev", "all", false, "first", 5, played("f")],
  ["prev", "all", false, "middle", 1, played("b")],
  ["prev", "all", false, "last", 4, played("e")],
  ["prev", "all", false, "empty", -1, []],
  ["prev", "one", false, "first", 5, played("f")],
  ["prev", "one", false, "middle", 1, played("b")],
  ["prev", "one", false, "last", 4, played("e")],
  ["prev", "one", false, "empty", -1, []],
  ["prev", "off", true, "first", 5, played("f")],
  ["prev", "off", true, "middle", 1, played("b")],
  ["prev", "off", true, "last", 4, played("e")],
  ["prev", "off", true, "empty", -1, []],
  ["prev", "all", true, "first", 5, played("f")],
  ["prev", "all", true, "middle", 1, played("b")],
  ["prev", "all", true, "last", 4, played("e")],
  ["prev", "all", true, "empty", -1, []],
  ["prev", "one", true, "first", 5, played("f")],
  ["prev", "one", true, "middle", 1, played("b")],
  ["prev", "one", true, "last", 4, played("e")],
  ["prev", "one", true, "empty", -1, []],

  // The prequeue leaves the current entry alone.
  ["prequeue", "off", false, "first", 0, queued("b")],
  ["prequeue", "off", false, "middle", 2, queued("d")],
  ["prequeue", "off", false, "last", 5, []],
  ["prequeue", "off", false, "empty", -1, []],
  ["prequeue", "all", false, "first", 0, queued("b")],
  ["prequeue", "all", false, "middle", 2, queued("d")],
  ["prequeue", "all", false, "last", 5, queued("a")],
  ["prequeue", "all", false, "empty", -1, []],
  ["prequeue", "one", false, "first", 0, queued("a")],
  ["prequeue", "one", false, "middle", 2, queued("c")],
  ["prequeue", "one", false, "last", 5, queued("f")],
  ["prequeue", "one", false, "empty", -1, []],
  ["prequeue", "off", true, "first", 0, queued("e")],
  ["prequeue", "off", true, "middle", 2, queued("e")],
  ["prequeue", "off", true, "last", 5, queued("e")],
  ["prequeue", "off", true, "empty", -1, []],
  ["prequeue", "all", true, "first", 0, queued("e")],
  ["prequeue", "all", true, "middle", 2, queued("e")],
  ["prequeue", "all", true, "last", 5, queued("e")],
  ["prequeue", "all", true, "empty", -1, []],
  ["prequeue", "one", true, "first", 0, queued("a")],
  ["prequeue", "one", true, "middle", 2, queued("c")],
  ["prequeue", "one", true, "last", 5, queued("f")],
  ["prequeue", "one", true, "empty", -1, []],

  // A track's whole end: "track-ending-soon", then "track-finished". The queued entry
  // starts without a play command; at the end of the list without repeat the player stops.
  ["end", "off", false, "first", 1, advanced("b")],
  ["end", "off", false, "middle", 3, advanced("d")],
  ["end", "off", false, "last", 0, stoppedAtEnd],
  ["end", "off", false, "empty", -1, ["set_playback_state false"]],
  ["end", "all", false, "first", 1, advanced("b")],
  ["end", "all", false, "middle", 3, advanced("d")],
  ["end", "all", false, "last", 0, advanced("a")],
  ["end", "all", false, "empty", -1, ["set_playback_state false"]],
  ["end", "one", false, "first", 0, advanced("a")],
  ["end", "one", false, "middle", 2, advanced("c")],
  ["end", "one", false, "last", 5, advanced("f")],
  ["end", "one", false, "empty", -1, ["set_playback_state false"]],
  ["end", "off", true, "first", 4, advanced("e")],
  ["end", "off", true, "middle", 4, advanced("e")],
  ["end", "off", true, "last", 4, advanced("e")],
  ["end", "off", true, "empty", -1, ["set_playback_state false"]],
  ["end", "all", true, "first", 4, advanced("e")],
  ["end", "all", true, "middle", 4, advanced("e")],
  ["end", "all", true, "last", 4, advanced("e")],
  ["end", "all", true, "empty", -1, ["set_playback_state false"]],
  ["end", "one", true, "first", 0, advanced("a")],
  ["end", "one", true, "middle", 2, advanced("c")],
  ["end", "one", true, "last", 5, advanced("f")],
  ["end", "one", true, "empty", -1, ["set_playback_state false"]],
];

describe("outcomes of next, previous, prequeue and end of track", () => {
  it.each(OUTCOMES)("%s with repeat %s, shuffle %s, at %s -> current %i", async (op, repeatMode, isShuffle, pos, index, commands) => {
    const h = harness({ seed: SEED });
    const store = h.store();
    registerPlaybackListeners(store, h.host.window("main").bridge);
    await h.host.flush();
    const start = POSITIONS[pos];
    const playlist = pos === "empty" ? [] : LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: start, currentTrack: playlist[start] ?? null, isPlaying: true, repeatMode, isShuffle });
    h.host.clearRecords();

    if (op === "next") store.getState().nextTrack();
    if (op === "prev") store.getState().prevTrack();
    if (op === "prequeue" || op === "end") h.host.emitNative("track-ending-soon");
    await h.host.flush();
    if (op === "end") {
      h.host.emitNative("track-finished");
      await h.host.flush();
    }

    expect(h.commands()).toEqual(commands);
    const s = store.getState();
    expect(s.currentIndex).toBe(index);
    if (index >= 0) expect(s.currentTrack?.id).toBe(`id-${LETTERS[index]}`);
    if (op === "end") expect(s.isPlaying).toBe(commands !== stoppedAtEnd && pos !== "empty");
  });
});

// Cases where the entry the user chose, or the one the rules choose, used to be skipped,
// restarted or not played: the native commands sent and what plays.
describe("the entry that plays is the one chosen", () => {
  type Setup = (h: ReturnType<typeof harness>) => Promise<PlayerStore>;
  const listening = async (h: ReturnType<typeof harness>, fields: Partial<PlayerData>) => {
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentTrack: playlist[fields.currentIndex ?? 1], isPlaying: true, ...fields });
    registerPlaybackListeners(store, h.host.window("main").bridge);
    await h.host.flush();
    h.host.clearRecords();
    return store;
  };
  const emit = async (h: ReturnType<typeof harness>, event: string, payload?: unknown) => {
    h.host.emitNative(event, payload);
    await h.host.flush();
  };
  const failPrequeue = (h: ReturnType<typeof harness>) =>
    h.host.answerOnce("prequeue_next_track", () => {
      throw "No supported audio track found";
    });

  // Case, commands sent, the entry playing (or loaded) at the end, its index, the history.
  it.each<[string, Setup, string[], string, number, string[]]>([
    [
      "Play Next after the hand-over was queued: the chosen entry plays, then the one queued before",
      async (h) => {
        const store = await listening(h, { currentIndex: 1 }); // b plays
        await emit(h, "track-ending-soon"); // c queued
        await emit(h, "track-action-play-next", 4); // e between b and c
        await emit(h, "track-finished");
        await emit(h, "track-ending-soon");
        await emit(h, "track-finished");
        return store;
      },
      [
        "prequeue_next_track c",
        "play_track e",
        "get_track_metadata e",
        "sync_system_controls e true",
        "prequeue_next_track c",
        "get_track_metadata c",
        "sync_system_controls c true",
      ],
      "c",
      3,
      ["b", "e"],
    ],
    [
      "removing the current entry, the track ending before the new one's metadata came: the queued entry is not restarted",
      async (h) => {
        const store = await listening(h, { currentIndex: 1 });
        await emit(h, "track-ending-soon"); // c queued
        const late = deferred<Track>();
        h.host.answerOnce("get_track_metadata", () => late.promise);
        await emit(h, "track-action-remove", 1); // c now stands where b was
        await emit(h, "track-finished");
        late.resolve(track("c"));
        await h.host.flush();
        return store;
      },
      ["prequeue_next_track c", "get_track_metadata c", "get_track_metadata c", "sync_system_controls c true"],
      "c",
      1,
      [],
    ],
    [
      "repeat all, the last entry ending after its queue failed: the first entry plays",
      async (h) => {
        const store = await listening(h, { currentIndex: 5, repeatMode: "all" });
        failPrequeue(h);
        await emit(h, "track-ending-soon");
        await emit(h, "track-finished");
        return store;
      },
      ["prequeue_next_track a", "play_track a", "get_track_metadata a", "sync_system_controls a true"],
      "a",
      0,
      ["f"],
    ],
    [
      "shuffle, the last entry ending with nothing queued: a shuffled pick plays",
      async (h) => {
        const store = await listening(h, { currentIndex: 5, isShuffle: true });
        await emit(h, "track-finished");
        return store;
      },
      ["play_track e", "get_track_metadata e", "sync_system_controls e true"],
      "e",
      4,
      ["f"],
    ],
    [
      "repeat off, the last entry ending with nothing queued: the player stops with the first entry loaded",
      async (h) => {
        const store = await listening(h, { currentIndex: 5 });
        await emit(h, "track-finished");
        return store;
      },
      stoppedAtEnd,
      "a",
      0,
      ["f"],
    ],
    [
      "a restored playlist that lost an unreadable entry: Next goes to the entry after the restored one",
      async (h) => {
        const saved = [{ id: "id-bad", path: null, name: "?" }, ...["a", "b", "c"].map((x) => entry(x))];
        h.host.store.set(STORAGE_KEY, JSON.stringify({ state: { playlist: saved, currentIndex: 1, currentTrack: entry("a") }, version: 0 }));
        const store = h.store();
        registerPlaybackListeners(store, h.host.window("main").bridge);
        await h.host.flush();
        expect(store.getState()).toMatchObject({ currentIndex: 0, currentTrack: { id: "id-a" } });
        h.host.clearRecords();
        await emit(h, "system-next");
        return store;
      },
      ["get_track_metadata b", "preload_track b", "sync_system_controls b false"],
      "b",
      1,
      ["a"],
    ],
  ])("%s", async (_, setup, commands, playing, index, history) => {
    const h = harness({ seed: SEED });
    const store = await setup(h);
    expect(h.commands()).toEqual(commands);
    const s = store.getState();
    expect(s.currentTrack?.id).toBe(`id-${playing}`);
    expect(s.currentIndex).toBe(index);
    expect(letter(s.playlist[index].path)).toBe(playing);
    expect(s.playbackHistory).toEqual(history.map((x) => `id-${x}`));
  });
});

describe("end of track", () => {
  it("while paused with nothing queued changes nothing", async () => {
    const h = harness();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 1, currentTrack: playlist[1], isPlaying: false });
    h.host.clearRecords();
    await store.getState().finishTrack();
    expect(h.commands()).toEqual([]);
    expect(store.getState().currentIndex).toBe(1);
  });

  it("while playing with nothing queued starts the next entry instead of going quiet", async () => {
    const h = harness();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 1, currentTrack: playlist[1], isPlaying: true });
    h.host.clearRecords();
    await store.getState().finishTrack();
    expect(h.commands()).toEqual(["play_track c", "get_track_metadata c", "sync_system_controls c true"]);
    expect(store.getState()).toMatchObject({ currentIndex: 2, isPlaying: true, playbackHistory: ["id-b"] });
  });

  it("a failed prequeue is logged and the end still advances by its own rule", async () => {
    const h = harness();
    h.host.answerOnce("prequeue_next_track", () => {
      throw "No supported audio track found";
    });
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 0, currentTrack: playlist[0], isPlaying: true });
    await store.getState().prequeueNext();
    expect(console.error).toHaveBeenCalledWith("Failed to prequeue next track:", "No supported audio track found");
    expect(store.getState().prequeuedId).toBeUndefined();
    h.host.clearRecords();
    await store.getState().finishTrack();
    expect(h.commands()[0]).toBe("play_track b");
    expect(store.getState().currentIndex).toBe(1);
  });

  it("a prequeue answered after a new track started marks nothing as queued", async () => {
    const h = harness();
    const late = deferred<null>();
    h.host.answerOnce("prequeue_next_track", () => late.promise);
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 0, currentTrack: playlist[0], isPlaying: true });
    const prequeue = store.getState().prequeueNext();
    await store.getState().setCurrentTrack(3);
    late.resolve(null);
    await prequeue;
    expect(store.getState().prequeuedId).toBeUndefined();
  });

  it("with a track chosen and still waiting for its metadata, the end of the old one leaves the choice to that request", async () => {
    const h = harness();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 1, currentTrack: playlist[1], isPlaying: true });
    await store.getState().prequeueNext(); // c
    const slow = deferred<Track>();
    h.host.answerOnce("get_track_metadata", () => slow.promise);
    h.host.clearRecords();
    const choosing = store.getState().setCurrentTrack(4);
    await h.host.flush();
    await store.getState().finishTrack();
    expect(store.getState()).toMatchObject({ currentIndex: 4, currentTrack: { id: "id-b" }, playbackHistory: ["id-b"] });
    slow.resolve(track("e"));
    await choosing;
    expect(h.commands()).toEqual(["get_track_metadata e", "play_track e", "sync_system_controls e true"]);
    expect(store.getState()).toMatchObject({ currentIndex: 4, currentTrack: { id: "id-e" }, playbackHistory: ["id-b"] });
  });

  // Replaying the same entry, and going on to another, from a current track that holds its
  // cover: the covers the view is given in between, the broadcasts, and the commands.
  const COVER = (x: string) => `data:image/png;base64,${x}`;
  it.each([
    ["the same entry under repeat one keeps the held track throughout", "one", "b", COVER("b"), [], [], true],
    ["the same entry whose file has a new cover takes it", "one", "b", COVER("b2"), [COVER("b2")], ["b"], false],
    ["another entry shows its own cover once its metadata comes", "all", "c", COVER("c"), [null, COVER("c")], ["c", "c"], false],
  ] as const)("%s", async (_, repeatMode, next, fileCover, covers, broadcasts, sameObject) => {
    const h = harness();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 1, currentTrack: playlist[1], isPlaying: true, repeatMode });
    // The current track as a play leaves it: merged with its file's metadata.
    await store.getState().setCurrentTrack(1);
    const held = store.getState().currentTrack;
    expect(held?.cover).toBe(COVER("b"));
    await store.getState().prequeueNext();
    h.host.answerOnce("get_track_metadata", () => track(next, { cover: fileCover, lyrics: `lyrics of ${next}`, album: "From File" }));
    h.host.clearRecords();
    const seen: (string | null)[] = [];
    const stop = store.subscribe((st, before) => {
      if (st.currentTrack !== before.currentTrack) seen.push(st.currentTrack?.cover ?? null);
    });
    await store.getState().finishTrack();
    await h.host.flush();
    stop();
    expect(h.commands()).toEqual([`get_track_metadata ${next}`, `sync_system_controls ${next} true`]);
    expect(seen).toEqual(covers);
    const sent = h.host.emitsOf("sync-settings").map((e) => letter((e.payload as { currentTrack?: { path?: string } }).currentTrack?.path));
    expect(sent).toEqual(broadcasts);
    const s = store.getState();
    expect(s.currentTrack === held).toBe(sameObject);
    expect(s.currentTrack).toMatchObject({ id: `id-${next}`, cover: fileCover });
    expect(s.currentIndex).toBe(next === "b" ? 1 : 2);
    expect(s.playbackHistory.at(-1)).toBe("id-b");
  });

  it("the merged metadata of an advance does not overwrite a track chosen meanwhile", async () => {
    const h = harness();
    const slow = deferred<Track>();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 0, currentTrack: playlist[0], isPlaying: true, prequeuedId: "id-b" });
    h.host.answerOnce("get_track_metadata", () => slow.promise);
    const finishing = store.getState().finishTrack();
    await h.host.flush();
    await store.getState().setCurrentTrack(4);
    slow.resolve(track("b"));
    await finishing;
    expect(store.getState().currentTrack?.id).toBe("id-e");
    expect(store.getState().currentIndex).toBe(4);
  });
});

describe("request cancellation", () => {
  it("only the latest request writes its track and sends its play command, even within one millisecond", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_000);
    const h = harness();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 0, currentTrack: playlist[0], isPlaying: true });
    const late = deferred<Track>();
    h.host.answerOnce("get_track_metadata", () => late.promise);
    h.host.clearRecords();

    const first = store.getState().setCurrentTrack(1);
    const second = store.getState().setCurrentTrack(2);
    await second;
    late.resolve(track("b", { name: "LATE B" }));
    await first;
    await h.host.flush();

    expect(h.commands()).toEqual(["get_track_metadata b", "get_track_metadata c", "play_track c", "sync_system_controls c true"]);
    expect(store.getState().currentTrack).toMatchObject({ id: "id-c", cover: "data:image/png;base64,c" });
    expect(store.getState().currentIndex).toBe(2);
  });

  it("a request for an index past the end changes nothing but still cancels the one in flight", async () => {
    const h = harness();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 0, currentTrack: playlist[0], isPlaying: false });
    const late = deferred<Track>();
    h.host.answerOnce("get_track_metadata", () => late.promise);
    const first = store.getState().setCurrentTrack(3);
    await store.getState().setCurrentTrack(9);
    late.resolve(track("d"));
    await first;
    expect(h.commands().filter((c) => c.startsWith("preload") || c.startsWith("play"))).toEqual([]);
    // The first request had already made its entry current before it asked for metadata.
    expect(store.getState().currentIndex).toBe(3);
    expect(store.getState().currentTrack?.id).toBe("id-a");
  });

  it("a failed metadata request plays the entry as it is", async () => {
    const h = harness({ answerMetadata: false });
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 0, isPlaying: false });
    await store.getState().setCurrentTrack(1);
    expect(console.error).toHaveBeenCalledWith("Failed to fetch track metadata:", "File not found");
    expect(h.commands().slice(-2)).toEqual(["preload_track b", "sync_system_controls b false"]);
    expect(store.getState().currentTrack).toEqual(playlist[1]);
  });
});

describe("the queued entry and the history follow entries, not positions", () => {
  function playing(h: ReturnType<typeof harness>, current: number) {
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: current, currentTrack: playlist[current], isPlaying: true });
    return store;
  }

  type Edit = (s: ReturnType<typeof playing>) => void;
  const letters = (s: ReturnType<typeof playing>) => s.getState().playlist.map((e) => letter(e.path));
  // Edit, entry that plays at the end of b, its index, whether the native player's queued c is
  // kept (no play command) or another entry now stands next and is started.
  it.each<[string, Edit, string, number, boolean]>([
    ["removing an entry before the current one", (s) => s.getState().removeTrack(0), "c", 1, true],
    ["removing an entry after the queued one", (s) => s.getState().removeTrack(4), "c", 2, true],
    ["moving the first entry to the end", (s) => s.getState().reorderPlaylist([...s.getState().playlist.slice(1), s.getState().playlist[0]]), "c", 1, true],
    ["moving an entry in front of the queued one", (s) => s.getState().playNext(5), "f", 2, false],
    ["reversing the list", (s) => s.getState().reorderPlaylist([...s.getState().playlist].reverse()), "a", 5, false],
    [
      "moving the queued entry away and back",
      (s) => {
        const [a, b, c, ...rest] = s.getState().playlist;
        s.getState().reorderPlaylist([a, b, ...rest, c]);
        s.getState().reorderPlaylist([a, b, c, ...rest]);
      },
      "c",
      2,
      true,
    ],
  ])("%s after the prequeue plays the entry that then stands next", async (_, change, expectedLetter, expectedIndex, kept) => {
    const h = harness();
    const store = playing(h, 1); // b plays, c gets queued
    await store.getState().prequeueNext();
    change(store);
    h.host.clearRecords();
    await store.getState().finishTrack();
    const start = kept ? [] : [`play_track ${expectedLetter}`];
    expect(h.commands()).toEqual([...start, `get_track_metadata ${expectedLetter}`, `sync_system_controls ${expectedLetter} true`]);
    expect(store.getState().currentTrack?.id).toBe(`id-${expectedLetter}`);
    expect(store.getState().currentIndex).toBe(expectedIndex);
    expect(letters(store)[expectedIndex]).toBe(expectedLetter);
    expect(store.getState().playbackHistory).toEqual(["id-b"]);
  });

  it("removing the queued entry plays the next entry by the rules", async () => {
    const h = harness();
    const store = playing(h, 1);
    await store.getState().prequeueNext(); // c
    store.getState().removeTrack(2);
    h.host.clearRecords();
    await store.getState().finishTrack();
    expect(h.commands()).toEqual(["play_track d", "get_track_metadata d", "sync_system_controls d true"]);
    expect(store.getState().currentIndex).toBe(2);
  });

  it("a paused seek drops the queued mark", async () => {
    const h = harness();
    const store = playing(h, 1);
    await store.getState().prequeueNext();
    store.setState({ isPlaying: false });
    await store.getState().seekTo(30);
    expect(store.getState().prequeuedId).toBeUndefined();
  });

  it("going back under shuffle returns to the entries played, past removals and moves", async () => {
    const h = harness({ seed: SEED });
    const store = playing(h, 0);
    store.setState({ isShuffle: true });
    await store.getState().setCurrentTrack(3); // a -> d
    await store.getState().setCurrentTrack(5); // d -> f
    await store.getState().setCurrentTrack(1); // f -> b
    expect(store.getState().playbackHistory).toEqual(["id-a", "id-d", "id-f"]);
    store.getState().removeTrack(5); // f is gone
    store.getState().playNext(0); // a moves behind b: [b, a, c, d, e]
    expect(store.getState().playlist.map((e) => letter(e.path))).toEqual(["b", "a", "c", "d", "e"]);

    store.getState().prevTrack();
    await h.host.flush();
    expect(store.getState().currentTrack?.id).toBe("id-d");
    store.getState().prevTrack();
    await h.host.flush();
    expect(store.getState().currentTrack?.id).toBe("id-a");
    expect(store.getState().currentIndex).toBe(1);
    expect(store.getState().playbackHistory).toEqual([]);
  });
});

describe("list edits", () => {
  const list = (h: ReturnType<typeof harness>, current: number, n = 5) => {
    const store = h.store();
    const playlist = LETTERS.slice(0, n).map((x) => entry(x));
    store.setState({ playlist, currentIndex: current, currentTrack: playlist[current] ?? null, isPlaying: false });
    h.host.clearRecords();
    return store;
  };
  const letters = (s: ReturnType<typeof list>) => s.getState().playlist.map((e) => letter(e.path)).join("");

  it.each([
    // removed, current before, playlist after, current after, commands
    [1, 3, "acde", 2, []],
    [4, 3, "abcd", 3, []],
    [2, 2, "abde", 2, ["get_track_metadata d", "preload_track d", "sync_system_controls d false"]],
    [4, 4, "abcd", 3, ["get_track_metadata d", "preload_track d", "sync_system_controls d false"]],
  ])("removeTrack(%i) with current %i", async (index, current, after, currentAfter, commands) => {
    const h = harness();
    const store = list(h, current);
    store.getState().removeTrack(index);
    await h.host.flush();
    expect(letters(store)).toBe(after);
    expect(store.getState().currentIndex).toBe(currentAfter);
    expect(h.commands()).toEqual(commands);
  });

  it("removing the only entry empties the list and stops the native player", async () => {
    const h = harness();
    const store = list(h, 0, 1);
    store.setState({ isPlaying: true });
    store.getState().removeTrack(0);
    await h.host.flush();
    expect(store.getState()).toMatchObject({ playlist: [], currentIndex: -1, currentTrack: null, isPlaying: false });
    expect(h.commands()).toEqual(["set_playback_state false"]);
  });

  it.each([
    [5, 2, "abcfde", 2],
    [0, 2, "bcadef", 1],
    [3, -1, "dabcef", -1],
    [2, 2, "abcdef", 2],
  ])("playNext(%i) with current %i", (index, current, after, currentAfter) => {
    const h = harness();
    const store = list(h, current, 6);
    store.getState().playNext(index);
    expect(letters(store)).toBe(after);
    expect(store.getState().currentIndex).toBe(currentAfter);
  });

  it.each([
    ["track-action-play", 7],
    ["track-action-play", -1],
    ["track-action-play", 1.5],
    ["track-action-play-next", 5],
    ["track-action-remove", 5],
    ["track-action-remove", -1],
    ["track-action-reveal", 9],
  ])("%s with index %s outside the playlist is ignored", async (event, index) => {
    const h = harness();
    const store = list(h, 1);
    registerPlaybackListeners(store, h.host.window("main").bridge);
    await h.host.flush();
    h.host.emitNative(event, index);
    await h.host.flush();
    expect(letters(store)).toBe("abcde");
    expect(store.getState()).toMatchObject({ currentIndex: 1, isPlaying: false });
    expect(h.commands()).toEqual([]);
  });

  it("clearPlaylist empties the list and pauses the native player", async () => {
    const h = harness();
    const store = list(h, 2);
    store.setState({ isPlaying: true, currentTime: 12 });
    store.getState().clearPlaylist();
    await h.host.flush();
    expect(store.getState()).toMatchObject({
      playlist: [],
      currentIndex: -1,
      currentTrack: null,
      isPlaying: false,
      currentTime: 0,
      playbackHistory: [],
    });
    expect(h.commands()).toEqual(["set_playback_state false"]);
  });
});

describe("setPlaylist", () => {
  it.each([
    ["letter case", "/MUSIC/C.MP3", 2],
    ["Unicode normal form", "/music/Cafe\u0301.mp3", 3],
    ["no match", "/elsewhere/x.mp3", 0],
  ])("a start path that differs by %s starts at %i", async (_, startPath, start) => {
    const h = harness();
    const store = h.store();
    const tracks = [track("a"), track("b"), track("c"), track("Caf\u00e9"), track("d")];
    await store.getState().setPlaylist(tracks, startPath);
    const s = store.getState();
    expect(s.currentIndex).toBe(start);
    expect(s.currentTrack?.path).toBe(tracks[start].path);
    expect(s.isPlaying).toBe(true);
    expect(new Set(s.playlist.map((e) => e.id)).size).toBe(5);
    expect(h.commands()).toEqual([`play_track ${letter(tracks[start].path)}`, `sync_system_controls ${letter(tracks[start].path)} true`]);
  });

  it("an empty list plays nothing and leaves index 0 naming no entry", async () => {
    const h = harness();
    const store = h.store();
    await store.getState().setPlaylist([]);
    expect(store.getState()).toMatchObject({ playlist: [], currentIndex: 0, currentTrack: null, isPlaying: false });
    expect(h.commands()).toEqual([]);
  });
});

describe("listeners", () => {
  async function listening(setup: Record<string, unknown> = {}) {
    const h = harness();
    const store = h.store();
    const playlist = LETTERS.map((x) => entry(x));
    store.setState({ playlist, currentIndex: 1, currentTrack: playlist[1], ...setup });
    registerPlaybackListeners(store, h.host.window("main").bridge);
    await h.host.flush();
    h.host.clearRecords();
    return { h, store };
  }

  it.each([
    [{ is_empty: true, is_paused: false, volume: 1 }, true, false],
    [{ is_empty: false, is_paused: false, volume: 1 }, false, true],
    [{ is_empty: false, is_paused: true, volume: 1 }, true, false],
  ])("playback-status %j turns isPlaying %s into %s without a command", async (status, before, after) => {
    const { h, store } = await listening({ isPlaying: before });
    h.host.emitNative("playback-status", status);
    await h.host.flush();
    expect(store.getState().isPlaying).toBe(after);
    expect(h.commands()).toEqual([]);
  });

  it.each([
    ["system-volume", 0.25, 0.98, 0.25, "Volume: 25%"],
    ["system-volume-relative", 0.05, 0.98, 1, "Volume: 100%"],
    ["system-volume-relative", -0.05, 0.02, 0, "Volume: 0%"],
  ])("%s %d at volume %d sets %d and shows %s", async (event, payload, before, after, message) => {
    const { h, store } = await listening({ volume: before });
    h.host.emitNative(event, payload);
    await h.host.flush();
    expect(store.getState().volume).toBe(after);
    expect(store.getState().toast).toEqual({ message, iconType: "volume" });
    expect(h.host.callsOf("set_volume").map((c) => c.args)).toEqual([{ volume: after }]);
  });

  it.each([
    ["off", "all", "Repeat: ALL", "repeat"],
    ["all", "one", "Repeat: ONE", "repeat1"],
    ["one", "off", "Repeat: OFF", "repeat"],
  ])("system-repeat-toggle from %s gives %s", async (before, after, message, iconType) => {
    const { h, store } = await listening({ repeatMode: before });
    h.host.emitNative("system-repeat-toggle");
    await h.host.flush();
    expect(store.getState().repeatMode).toBe(after);
    expect(store.getState().toast).toEqual({ message, iconType });
  });

  it.each([
    [30, 200, 10, 40],
    [-30, 200, 10, 0],
    [30, 200, 190, 200],
  ])("system-seek-relative %d on a %d s track at %d s seeks to %d", async (change, duration, at, target) => {
    const { h, store } = await listening({ currentTime: at, isPlaying: true });
    store.setState({ currentTrack: entry("b", { duration }) });
    h.host.emitNative("system-seek-relative", change);
    await h.host.flush();
    expect(h.commands()).toEqual([`seek_track ${target}`]);
    expect(store.getState().currentTime).toBe(target);
  });

  it("system-seek-relative does nothing without a duration", async () => {
    const { h, store } = await listening();
    store.setState({ currentTrack: entry("b", { duration: 0 }) });
    h.host.emitNative("system-seek-relative", 5);
    await h.host.flush();
    expect(h.commands()).toEqual([]);
  });

  it("track-action-play for the current entry while paused reloads it and then plays", async () => {
    const { h, store } = await listening({ isPlaying: false });
    h.host.emitNative("track-action-play", 1);
    await h.host.flush();
    expect(h.commands()).toEqual([
      "get_track_metadata b",
      "preload_track b",
      "sync_system_controls b false",
      "set_playback_state true",
      "sync_system_controls b true",
    ]);
  });

  it("track-action-reveal asks the file manager for that row's path and logs a failure", async () => {
    const { h } = await listening();
    h.host.answer("reveal_in_file_manager", () => {
      throw "No such file";
    });
    h.host.emitNative("track-action-reveal", 3);
    await h.host.flush();
    expect(h.host.callsOf("reveal_in_file_manager").map((c) => c.args)).toEqual([{ path: "/music/d.mp3" }]);
    expect(console.error).toHaveBeenCalledWith("Failed to reveal file:", "No such file");
  });

  it.each([
    ["system-shuffle-toggle", null, { isShuffle: true }, { message: "Shuffle Enabled", iconType: "shuffle" }],
    ["system-eq-toggle", false, { isEqEnabled: false }, { message: "EQ Disabled", iconType: "eq" }],
    ["system-always-on-top", true, { isAlwaysOnTop: true }, { message: "Always on Top: ON", iconType: undefined }],
  ])("%s %j", async (event, payload, fields, toast) => {
    const { h, store } = await listening();
    h.host.window("main");
    h.host.emitNative(event, payload);
    await h.host.flush();
    expect(store.getState()).toMatchObject(fields);
    expect(store.getState().toast).toEqual(toast);
  });

  it("metadata-updated refreshes matching entries and the current track", async () => {
    const { h, store } = await listening({ isPlaying: true });
    h.host.emitNative("metadata-updated", track("b", { name: "New Title", artist: "Someone" }));
    await h.host.flush();
    expect(store.getState().playlist[1]).toMatchObject({ id: "id-b", name: "New Title", artist: "Someone" });
    expect(store.getState().currentTrack).toMatchObject({ id: "id-b", name: "New Title" });
    expect(h.commands()).toEqual(["sync_system_controls b true"]);
    expect(h.host.emitsOf("sync-settings").at(-1)?.payload).toMatchObject({ currentTrack: { name: "New Title" } });
  });

  it("metadata-updated keeps a CUE segment's own title and bounds", async () => {
    const { h, store } = await listening();
    store.setState({
      playlist: [entry("b", { id: "seg", name: "Part 2", startTime: 60, endTime: 120, duration: 60 })],
      currentIndex: -1,
      currentTrack: null,
    });
    h.host.emitNative("metadata-updated", track("b", { name: "Whole File", artist: "Someone" }));
    await h.host.flush();
    expect(store.getState().playlist[0]).toMatchObject({
      id: "seg",
      name: "Part 2",
      startTime: 60,
      endTime: 120,
      duration: 60,
      artist: "Someone",
    });
  });
});
