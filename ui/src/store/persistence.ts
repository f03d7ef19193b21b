// The persisted record under "melodrift-storage": {"state": <reduced state>, "version": 0}.
// Every window reads it when its store is created and writes it after a change of a
// persisted field: a change after a quiet moment right after the next frame (so that the
// frame answering the click or key that made the change does not wait for a write of a long
// list), changes that follow it closely (quick track changes, a slider moved) together with
// the last state a moment later, the steps of a row drag once when it ends; a pending write
// is done at once when the page goes away or the host asks for it before a close. The last
// write wins.
import type { PersistStorage, StorageValue } from "zustand/middleware";
import type { CustomThemeSlot, CustomThemes, PlaylistEntry } from "../bridge/types";
import { EQ_PRESETS, THEME_CYCLE } from "./tables";
import type { PlayerData } from "./state";

export const STORAGE_KEY = "melodrift-storage";
export const RECORD_VERSION = 0;

// The persisted fields, in the order they are written.
export const PERSISTED_KEYS = [
  "playlist",
  "currentIndex",
  "currentTrack",
  "volume",
  "eqGains",
  "isEqEnabled",
  "preampGain",
  "isPlaylistOpen",
  "playlistHeight",
  "isLyricsOpen",
  "isCompact",
  "isAlwaysOnTop",
  "repeatMode",
  "isShuffle",
  "activeTheme",
  "customPrimaryColor",
  "customBackgroundColor",
  "customThemes",
  "lyricsBlur",
  "lyricsOverlayOpacity",
  "lyricsFontSize",
  "lyricsFontFamily",
  "lyricsOutlineEnabled",
  "lyricsOutlineAlpha",
  "lyricsOutlineWidth",
  "lyricsInactiveScale",
  "customShortcuts",
  "globalShortcuts",
  "activeEqPreset",
  "customEqGains",
] as const satisfies readonly (keyof PlayerData)[];

export type PersistedKey = (typeof PERSISTED_KEYS)[number];
export type PersistedState = Pick<PlayerData, PersistedKey>;

// A stored entry: the track without cover and lyrics, which can be large.
export type StoredEntry = Pick<
  PlaylistEntry,
  "id" | "path" | "name" | "artist" | "album" | "duration" | "startTime" | "endTime"
>;

export function reduceEntry(e: PlaylistEntry): StoredEntry {
  return {
    id: e.id,
    path: e.path,
    name: e.name,
    artist: e.artist,
    album: e.album,
    duration: e.duration,
    startTime: e.startTime,
    endTime: e.endTime,
  };
}

// Picks the persisted fields. Called after every change of the store, so it hands back the
// same object while no persisted field changed; the storage then skips the write. The
// entries are reduced only when the record is written (see reduceState).
export function createPartialize(): (state: PlayerData) => PersistedState {
  let lastOutput: PersistedState | null = null;
  return (state) => {
    if (lastOutput && PERSISTED_KEYS.every((k) => state[k] === lastOutput![k])) return lastOutput;
    const out = {} as Record<PersistedKey, unknown>;
    for (const k of PERSISTED_KEYS) out[k] = state[k];
    lastOutput = out as PersistedState;
    return lastOutput;
  };
}

// The state as the record holds it: the list and the current track without cover and lyrics.
export function reduceState(state: PersistedState): PersistedState {
  const out = {} as Record<PersistedKey, unknown>;
  for (const k of PERSISTED_KEYS) {
    if (k === "playlist") out.playlist = state.playlist.map(reduceEntry);
    else if (k === "currentTrack") out.currentTrack = state.currentTrack ? reduceEntry(state.currentTrack) : null;
    else out[k] = state[k];
  }
  return out as PersistedState;
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// The record's reader and writer over the web view's local storage. Storage that cannot be
// used leaves the store working in memory; a record that cannot be read gives the defaults.
export interface RecordStorage extends PersistStorage<PersistedState> {
  // Takes a state as already stored, so it is written only once a field changes.
  markStored(state: PersistedState): void;
  // Writes the pending record now (the page is going away), held or not.
  flush(): void;
  // Holds writes back until the returned function is called (a drag writes once, when it
  // ends). Holds nest; a pending record is written when the last one is released.
  hold(): () => void;
}

// The record is written at most once in this interval, and at its end when it changed.
export const WRITE_DELAY_MS = 300;

// A frame can be late: a page that is hidden draws none. A write waits at most this long
// for one.
export const FRAME_WAIT_MS = 100;

// Runs fn once the next frame has been drawn: in the task after the frame's callbacks, or
// after FRAME_WAIT_MS when no frame comes. Answers a function that cancels it.
export function afterNextFrame(fn: () => void): () => void {
  let done = false;
  let frame: number | null = null;
  let soon: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(backup);
    fn();
  };
  const backup = setTimeout(run, FRAME_WAIT_MS);
  if (typeof requestAnimationFrame === "function") {
    frame = requestAnimationFrame(() => {
      frame = null;
      soon = setTimeout(run, 0);
    });
  }
  return () => {
    done = true;
    clearTimeout(backup);
    if (soon !== null) clearTimeout(soon);
    if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
  };
}

export interface RecordStorageOptions {
  log?: (message: string, error: unknown) => void;
  delayMs?: number;
  // Where a write waits to be done: after the next frame unless given.
  later?: (fn: () => void) => () => void;
}

interface RecordParts {
  // The list's text, or null when the state holds no list and `rest` is the whole record.
  list: string | null;
  rest: string;
}

const RECORD_START = '{"state":{"playlist":';

function joinParts({ list, rest }: RecordParts): string {
  return list === null ? rest : RECORD_START + list + rest;
}

// Whether text is the record the parts make, without joining them.
function holdsRecord(text: string | null, { list, rest }: RecordParts): boolean {
  if (text === null || list === null) return text === rest;
  return (
    text.length === RECORD_START.length + list.length + rest.length &&
    text.startsWith(RECORD_START) &&
    text.endsWith(rest) &&
    text.startsWith(list, RECORD_START.length)
  );
}

export function createRecordStorage(storage: StorageLike | null | undefined, options: RecordStorageOptions = {}): RecordStorage {
  const log = options.log ?? ((m, e) => console.error(m, e));
  const delayMs = options.delayMs ?? WRITE_DELAY_MS;
  const later = options.later ?? afterNextFrame;
  let lastWritten: unknown = undefined;
  let usable = !!storage;
  // The latest record not yet written, the timer that ends the current interval, and the
  // holds in force.
  let pending: { name: string; value: StorageValue<PersistedState> } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let holds = 0;
  // Cancels the write that waits for the next frame, while one waits.
  let queued: (() => void) | null = null;

  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const cancelQueued = () => {
    queued?.();
    queued = null;
  };
  // The list's text from the last write: most writes (a track change, a setting) keep the
  // list, and a long one takes the most time to turn into text.
  let listText: { list: PlaylistEntry[]; text: string } | null = null;
  // The record's text in two parts: the list's, and the rest (the other fields and the
  // version). The list is the record's first field, so the two joined are the same text
  // JSON.stringify gives for the whole record.
  const recordParts = ({ state, version }: StorageValue<PersistedState>): RecordParts => {
    if (!Array.isArray(state.playlist)) return { list: null, rest: JSON.stringify({ state: reduceState(state), version }) };
    const { playlist: _empty, ...others } = reduceState({ ...state, playlist: [] });
    if (listText?.list !== state.playlist) listText = { list: state.playlist, text: JSON.stringify(state.playlist.map(reduceEntry)) };
    const fields = JSON.stringify(others).slice(1, -1);
    return { list: listText.text, rest: `${fields ? "," + fields : ""}},"version":${JSON.stringify(version)}}` };
  };
  const write = () => {
    const p = pending;
    pending = null;
    if (!p || !usable || !storage || p.value.state === lastWritten) return;
    lastWritten = p.value.state;
    try {
      const parts = recordParts(p.value);
      // A track played again, or the same track given anew, makes a new state with the
      // same record: the storage already holds it, and a long list is not sent again. The
      // stored text is compared with the parts, so that the whole text is made only for a
      // write (it is as long as the list's).
      if (holdsRecord(storage.getItem(p.name), parts)) return;
      storage.setItem(p.name, joinParts(parts));
    } catch (e) {
      log("Failed to save the player state:", e);
    }
  };
  // A change after a quiet interval is written as soon as the frame that shows it is drawn:
  // the input that made it is answered first, and the record is not left waiting long (a
  // close takes what is pending: see flush). The changes that follow within the interval are
  // written together when it ends, also after a frame.
  const intervalEnded = () => {
    timer = null;
    if (pending && holds === 0) writeAfterFrame();
  };
  const writeAndWait = () => {
    write();
    timer = setTimeout(intervalEnded, delayMs);
  };
  const writeAfterFrame = () => {
    if (queued) return;
    queued = later(() => {
      queued = null;
      if (pending && holds === 0 && timer === null) writeAndWait();
    });
  };
  const schedule = () => {
    if (pending && holds === 0 && timer === null) writeAfterFrame();
  };

  return {
    markStored(state) {
      lastWritten = state;
    },
    flush() {
      cancelQueued();
      write();
    },
    hold() {
      holds++;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        holds--;
        if (holds === 0 && pending) {
          cancelTimer();
          writeAfterFrame();
        }
      };
    },
    getItem(name): StorageValue<PersistedState> | null {
      if (!usable || !storage) return null;
      let text: string | null;
      try {
        text = storage.getItem(name);
      } catch (e) {
        usable = false;
        log("Local storage is not available:", e);
        return null;
      }
      if (text === null) return null;
      let record: unknown;
      try {
        record = JSON.parse(text);
      } catch (e) {
        log("Stored player state is not valid JSON:", e);
        return null;
      }
      if (!isPlainObject(record)) return null;
      if (typeof record.version === "number" && record.version !== RECORD_VERSION) return null;
      // The fields are checked one by one when they are merged into the defaults.
      return { state: record.state as PersistedState, version: RECORD_VERSION };
    },
    setItem(name, value) {
      if (!usable || !storage) return;
      if (value.state === lastWritten) {
        // Back to what is stored: nothing is left to write.
        pending = null;
        return;
      }
      pending = { name, value };
      schedule();
    },
    removeItem(name) {
      pending = null;
      cancelTimer();
      cancelQueued();
      if (!usable || !storage) return;
      try {
        storage.removeItem(name);
      } catch (e) {
        log("Failed to remove the player state:", e);
      }
    },
  };
}

// --- hydration: every stored field is checked and replaced by its default when it is not
// of the field's type and shape ---

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isString = (v: unknown): v is string => typeof v === "string";
const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
const isColour = (v: unknown): v is string => isString(v) && HEX_COLOUR.test(v);
const isGainList = (v: unknown): v is number[] =>
  Array.isArray(v) && v.length === 10 && v.every((g) => isFiniteNumber(g) && g >= 0);

// An entry keeps its optional fields only when they have their type; an entry without a
// text path and name, or without an id, cannot be used and is left out.
function readEntry(v: unknown): PlaylistEntry | null {
  if (!isPlainObject(v) || !isString(v.id) || !isString(v.path) || !isString(v.name)) return null;
  const entry: PlaylistEntry = { id: v.id, path: v.path, name: v.name };
  const fields: [keyof PlaylistEntry, (x: unknown) => boolean][] = [
    ["artist", isString],
    ["album", isString],
    ["duration", (x) => isFiniteNumber(x) && x >= 0 && Number.isInteger(x)],
    ["startTime", isFiniteNumber],
    ["endTime", isFiniteNumber],
    ["cover", isString],
    ["lyrics", isString],
  ];
  for (const [key, check] of fields) {
    const value = v[key];
    if (value === null || check(value)) (entry as unknown as Record<string, unknown>)[key] = value;
  }
  return entry;
}

function readSlot(v: unknown): CustomThemeSlot | null {
  if (!isPlainObject(v) || !isColour(v.primary) || !isColour(v.bg)) return null;
  const slot: CustomThemeSlot = { primary: v.primary, bg: v.bg };
  for (const key of ["accent", "card", "border", "foreground"] as const) {
    const value = v[key];
    if (value === "" || isColour(value)) slot[key] = value;
  }
  if (isBool(v.isAdvanced)) slot.isAdvanced = v.isAdvanced;
  return slot;
}

type Reader = (v: unknown) => unknown;

const READERS: Record<PersistedKey, Reader> = {
  playlist: (v) => {
    if (!Array.isArray(v)) return undefined;
    return v.map(readEntry).filter((e): e is PlaylistEntry => e !== null);
  },
  currentIndex: (v) => (Number.isInteger(v) && (v as number) >= -1 ? v : undefined),
  currentTrack: (v) => (v === null ? null : (readEntry(v) ?? undefined)),
  volume: (v) => (isFiniteNumber(v) && v >= 0 && v <= 1 ? v : undefined),
  eqGains: (v) => (isGainList(v) ? [...v] : undefined),
  isEqEnabled: (v) => (isBool(v) ? v : undefined),
  preampGain: (v) => (isFiniteNumber(v) && v >= 0 ? v : undefined),
  isPlaylistOpen: (v) => (isBool(v) ? v : undefined),
  playlistHeight: (v) => (isFiniteNumber(v) && v >= 0 ? v : undefined),
  isLyricsOpen: (v) => (isBool(v) ? v : undefined),
  isCompact: (v) => (isBool(v) ? v : undefined),
  isAlwaysOnTop: (v) => (isBool(v) ? v : undefined),
  repeatMode: (v) => (v === "off" || v === "all" || v === "one" ? v : undefined),
  isShuffle: (v) => (isBool(v) ? v : undefined),
  activeTheme: (v) => (isString(v) && THEME_CYCLE.includes(v) ? v : undefined),
  customPrimaryColor: (v) => (isColour(v) ? v : undefined),
  customBackgroundColor: (v) => (isColour(v) ? v : undefined),
  // Replaces the default slots whole; a slot that cannot be read is left out.
  customThemes: (v) => {
    if (!isPlainObject(v)) return undefined;
    const slots: CustomThemes = {};
    for (const [id, raw] of Object.entries(v)) {
      const slot = readSlot(raw);
      if (slot) slots[id] = slot;
    }
    return slots;
  },
  lyricsBlur: (v) => (isFiniteNumber(v) ? v : undefined),
  lyricsOverlayOpacity: (v) => (isFiniteNumber(v) ? v : undefined),
  lyricsFontSize: (v) => (isFiniteNumber(v) ? v : undefined),
  lyricsFontFamily: (v) => (isString(v) ? v : undefined),
  lyricsOutlineEnabled: (v) => (isBool(v) ? v : undefined),
  lyricsOutlineAlpha: (v) => (isFiniteNumber(v) ? v : undefined),
  lyricsOutlineWidth: (v) => (isFiniteNumber(v) ? v : undefined),
  lyricsInactiveScale: (v) => (isFiniteNumber(v) ? v : undefined),
  customShortcuts: (v) => {
    if (!isPlainObject(v)) return undefined;
    return Object.fromEntries(Object.entries(v).filter(([, b]) => isString(b)));
  },
  globalShortcuts: (v) => {
    if (!isPlainObject(v)) return undefined;
    return Object.fromEntries(Object.entries(v).filter(([, b]) => b === null || isString(b)));
  },
  activeEqPreset: (v) => (isString(v) && Object.hasOwn(EQ_PRESETS, v) ? v : undefined),
  customEqGains: (v) => (isGainList(v) ? [...v] : undefined),
};

// The stored fields that can be used, each checked on its own; fields the record lacks or
// that are malformed keep their defaults. Keys other than the persisted fields are ignored.
export function readStoredState(stored: unknown): Partial<PlayerData> {
  if (!isPlainObject(stored)) return {};
  const out: Partial<Record<PersistedKey, unknown>> = {};
  for (const key of PERSISTED_KEYS) {
    if (!Object.hasOwn(stored, key)) continue;
    const value = READERS[key](stored[key]);
    if (value !== undefined) out[key] = value;
  }
  if (Object.hasOwn(stored, "playlist")) {
    const raw = stored.playlist;
    if (!Array.isArray(raw)) {
      // The list falls back to its default, and the index into it with it.
      delete out.currentIndex;
    } else if (typeof out.currentIndex === "number" && (out.playlist as PlaylistEntry[]).length !== raw.length) {
      out.currentIndex = indexAfterDrops(raw, out.currentIndex, out.playlist as PlaylistEntry[]);
    }
  }
  return out as Partial<PlayerData>;
}

// The saved index names a position in the saved list; with unreadable entries left out the
// current entry is found again by its id. -1 (no current entry) when it was left out itself.
function indexAfterDrops(raw: unknown[], index: number, kept: PlaylistEntry[]): number {
  const saved = index >= 0 ? raw[index] : undefined;
  const id = isPlainObject(saved) && isString(saved.id) ? saved.id : undefined;
  return id === undefined ? -1 : kept.findIndex((e) => e.id === id);
}
