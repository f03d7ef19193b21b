// Playlist entries carry tags only: covers and lyrics live in the current track alone, which
// gets them from the scan that started it or from the file through the metadata merge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlaylistEntry, Track } from "../bridge/types";
import { registerPlaybackListeners, registerWindowReceivers } from "./listeners";
import { STORAGE_KEY } from "./persistence";
import { harness, track } from "./testSupport";
import { flushRecord } from "./playerStore";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

const scanned = (x: string, extra: Partial<Track> = {}) =>
  track(x, { artist: `Artist ${x}`, album: `Album ${x}`, cover: `data:image/jpeg;base64,scan-${x}`, lyrics: `scan lyrics ${x}`, ...extra });

const heavy = (e: PlaylistEntry) => "cover" in e || "lyrics" in e;

const TAG_KEYS = ["path", "name", "artist", "album", "duration", "startTime", "endTime", "id"];

describe("entries hold no cover or lyrics", () => {
  it("a new playlist: tags in every entry, the cover and lyrics only in the current track, its broadcast and the media controls", async () => {
    const h = harness();
    const store = h.store();
    const tracks = ["a", "b", "c"].map((x) => scanned(x));
    await store.getState().setPlaylist(tracks, "/music/b.mp3");

    const { playlist, currentTrack, currentIndex } = store.getState();
    expect(playlist.map((e) => Object.keys(e))).toEqual([TAG_KEYS, TAG_KEYS, TAG_KEYS]);
    expect(playlist.map((e) => [e.name, e.artist, e.album, e.duration])).toEqual([
      ["A", "Artist a", "Album a", 200],
      ["B", "Artist b", "Album b", 200],
      ["C", "Artist c", "Album c", 200],
    ]);
    expect(currentIndex).toBe(1);
    expect(currentTrack).toEqual({ ...tracks[1], id: playlist[1].id });

    const [sent] = h.host.emitsOf("sync-settings").map((e) => e.payload as { playlist: PlaylistEntry[]; currentTrack: PlaylistEntry });
    expect(sent.playlist.some(heavy)).toBe(false);
    expect(sent.currentTrack.cover).toBe("data:image/jpeg;base64,scan-b");
    const controls = h.host.callsOf("sync_system_controls").map((c) => (c.args as { track: Track }).track.cover);
    expect(controls).toEqual(["data:image/jpeg;base64,scan-b"]);
  });

  it("the stored record keeps its shape: eight keys per entry, in order", async () => {
    const h = harness();
    const store = h.store();
    await store.getState().setPlaylist([scanned("a", { startTime: 1.5, endTime: 9 }), scanned("b")]);
    flushRecord(store);
    const record = JSON.parse(h.host.window("main").storage.getItem(STORAGE_KEY)!);
    const STORED = ["id", "path", "name", "artist", "album", "duration", "startTime", "endTime"];
    expect(record.state.playlist.map((e: object) => Object.keys(e))).toEqual([STORED, STORED]);
    expect(Object.keys(record.state.currentTrack)).toEqual(STORED);
    expect(record.state.playlist[0]).toMatchObject({ startTime: 1.5, endTime: 9, artist: "Artist a" });
  });

  it("appended tracks hold none either, and the current track keeps its own", async () => {
    const h = harness();
    const store = h.store();
    await store.getState().setPlaylist([scanned("a")]);
    store.getState().appendPlaylist([scanned("b"), scanned("c")]);
    const { playlist, currentTrack } = store.getState();
    expect(playlist.map((e) => e.name)).toEqual(["A", "B", "C"]);
    expect(playlist.some(heavy)).toBe(false);
    expect(currentTrack?.cover).toBe("data:image/jpeg;base64,scan-a");
  });

  // The current track gets the file's cover and lyrics however it became current; the
  // entries stay light, the one left behind included.
  it.each([
    ["a row chosen", async (s: ReturnType<ReturnType<typeof harness>["store"]>) => s.getState().setCurrentTrack(2)],
    [
      "the track before it ended with the next one queued",
      async (s: ReturnType<ReturnType<typeof harness>["store"]>) => {
        await s.getState().prequeueNext();
        await s.getState().finishTrack();
      },
    ],
  ])("%s: the current track gets the file's cover and lyrics", async (_, change) => {
    const h = harness();
    const store = h.store();
    await store.getState().setPlaylist(["a", "b", "c"].map((x) => scanned(x)), "/music/b.mp3");
    await change(store);
    await h.host.flush();
    const { playlist, currentTrack, currentIndex } = store.getState();
    expect(currentIndex).toBe(2);
    expect(currentTrack).toMatchObject({ id: playlist[2].id, name: "C", cover: "data:image/png;base64,c", lyrics: "lyrics of c" });
    expect(playlist.some(heavy)).toBe(false);
  });

  it("a saved tag edit: the current track takes the new cover and lyrics, entries of the same file only the tags", async () => {
    const h = harness();
    const store = h.store();
    registerPlaybackListeners(store, h.host.window("main").bridge);
    await h.host.flush();
    // "a" twice: the second copy is not the current entry.
    await store.getState().setPlaylist([scanned("a"), scanned("b"), scanned("a")]);
    const saved = scanned("a", { name: "New A", cover: "data:image/png;base64,new", lyrics: "new words" });
    h.host.emitNative("metadata-updated", saved);
    await h.host.flush();
    const { playlist, currentTrack } = store.getState();
    expect(playlist.map((e) => e.name)).toEqual(["New A", "B", "New A"]);
    expect(playlist.some(heavy)).toBe(false);
    expect(currentTrack).toMatchObject({ id: playlist[0].id, name: "New A", cover: "data:image/png;base64,new", lyrics: "new words" });
  });
});

describe("a window's own broadcast of the list", () => {
  it.each([
    ["an equal list keeps the one held and writes no record", (l: PlaylistEntry[]) => l.map((e) => ({ ...e })), true],
    ["a changed entry is taken", (l: PlaylistEntry[]) => l.map((e, i) => (i === 1 ? { ...e, name: "Renamed" } : { ...e })), false],
    ["a changed order is taken", (l: PlaylistEntry[]) => [l[1], l[0], l[2]].map((e) => ({ ...e })), false],
    ["an entry with another album is taken", (l: PlaylistEntry[]) => l.map((e) => ({ ...e, album: "X" })), false],
  ])("%s", async (_, received, kept) => {
    const h = harness();
    const store = h.store();
    registerWindowReceivers(store, h.host.window("main").bridge);
    await store.getState().setPlaylist(["a", "b", "c"].map((x) => track(x)));
    await h.host.flush();
    const held = store.getState().playlist;
    const storage = h.host.window("main").storage;
    flushRecord(store);
    const write = vi.spyOn(storage, "setItem");
    const payload = received(held);
    h.host.emitNative("sync-settings", { playlist: payload, currentIndex: 0 });
    await h.host.flush();
    flushRecord(store);
    if (kept) {
      expect(store.getState().playlist).toBe(held);
      expect(write).not.toHaveBeenCalled();
    } else {
      expect(store.getState().playlist).toEqual(payload);
      expect(write).toHaveBeenCalled();
    }
  });
});
