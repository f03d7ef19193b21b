// Shared set-up of the store tests: windows of a fake host, each with its own store.
import { createFakeHost, seededRandom, type FakeCall, type FakeHost } from "../bridge/fake";
import type { PlaylistEntry, Track } from "../bridge/types";
import { createPlayerStore, type PlayerStore } from "./playerStore";

export function track(name: string, extra: Partial<Track> = {}): Track {
  return {
    path: `/music/${name}.mp3`,
    name: name.toUpperCase(),
    artist: null,
    album: null,
    duration: 200,
    cover: null,
    lyrics: null,
    startTime: null,
    endTime: null,
    ...extra,
  };
}

export function entry(name: string, extra: Partial<PlaylistEntry> = {}): PlaylistEntry {
  return { ...track(name), id: `id-${name}`, ...extra };
}

// The letter of a fixture path ("/music/b.mp3" -> "b").
export function letter(path: unknown): string {
  return typeof path === "string" ? path.replace(/^.*\//, "").replace(/\.mp3$/, "") : "?";
}

// A compact form of one call: the name, the track's letter and a flag where the call has
// one ("play_track b", "sync_system_controls b true", "set_playback_state false").
export function describeCall(c: FakeCall): string {
  const a = (c.args ?? {}) as Record<string, unknown>;
  const parts = [c.name];
  const path = a.path ?? (a.track as { path?: unknown } | undefined)?.path;
  if (path !== undefined) parts.push(letter(path));
  if (typeof a.isPlaying === "boolean") parts.push(String(a.isPlaying));
  if (typeof a.play === "boolean") parts.push(String(a.play));
  if (c.name === "seek_track") parts.push(String(a.seconds));
  return parts.join(" ");
}

export interface Harness {
  host: FakeHost;
  store(label?: string): PlayerStore;
  // The program commands a window called since the last clearRecords, in compact form.
  commands(label?: string): string[];
}

export function harness(options: { seed?: number; answerMetadata?: boolean } = {}): Harness {
  const host = createFakeHost();
  if (options.answerMetadata !== false) {
    host.answer("get_track_metadata", (args: Record<string, unknown> | undefined) => {
      const name = letter(args?.path);
      return track(name, { cover: `data:image/png;base64,${name}`, lyrics: `lyrics of ${name}`, album: "From File" });
    });
  }
  const stores = new Map<string, PlayerStore>();
  let ids = 0;
  return {
    host,
    store(label = "main") {
      let s = stores.get(label);
      if (!s) {
        const w = host.window(label);
        s = createPlayerStore({
          bridge: w.bridge,
          storage: w.storage,
          random: seededRandom(options.seed ?? 1),
          uuid: () => `uuid-${++ids}`,
        });
        stores.set(label, s);
      }
      return s;
    },
    commands(label = "main") {
      return host.commands(label).map(describeCall);
    },
  };
}
