// The player store of one window: the playlist and current track, transport flags, volume,
// equalizer, view switches, themes, lyrics display, shortcuts, drag state and toast, with
// the actions that change them. Actions that change shared state broadcast "sync-settings"
// so every window shows the same; the playback policy (what plays next, queueing for the
// gapless hand-over, what happens at the end of a track) lives here too.
import { createStore, type StoreApi } from "zustand/vanilla";
import { persist } from "zustand/middleware";
import { errorText, type Bridge, type PlayArgs } from "../bridge";
import type { PlaylistEntry, PlaybackStatus, RepeatMode, SyncSettingsPayload, Track, TrackInput } from "../bridge/types";
import {
  EQ_PRESET_NAMES,
  EQ_PRESETS,
  THEME_CYCLE,
  dbToGain,
  defaultCustomThemes,
  getThemeName,
  isCustomThemeId,
} from "./tables";
import { LYRICS_DEFAULTS, initialData, type DropZone, type PlayerData } from "./state";
import {
  RECORD_VERSION,
  STORAGE_KEY,
  createPartialize,
  createRecordStorage,
  readStoredState,
  type PersistedState,
  type RecordStorage,
  type StorageLike,
} from "./persistence";
import { setWindowAlwaysOnTop, windowExists } from "./windowShell";

export type CustomThemeProperty = "card" | "border" | "foreground" | "accent";

export interface PlayerActions {
  setPlaylist(tracks: TrackInput[], startPath?: string | null): Promise<void>;
  appendPlaylist(tracks: TrackInput[]): void;
  reorderPlaylist(list: PlaylistEntry[]): void;
  setCurrentTrack(index: number, fromHistory?: boolean): Promise<void>;
  setPlaying(flag: boolean): Promise<void>;
  nextTrack(): void;
  prevTrack(): void;
  seekTo(seconds: number): Promise<void>;
  removeTrack(index: number): void;
  playNext(index: number): void;
  clearPlaylist(): void;
  syncWithBackend(): Promise<void>;
  updateTrackMetadata(track: Track): void;
  // The rules run on "track-ending-soon", "track-finished" and "playback-status".
  prequeueNext(): Promise<void>;
  finishTrack(): Promise<void>;
  applyPlaybackStatus(status: PlaybackStatus): void;

  setEqOpen(open: boolean): void;
  setPlaylistOpen(open: boolean): void;
  setPlaylistHeight(px: number): void;
  setLyricsOpen(open: boolean): void;
  setCompact(compact: boolean): void;
  setActiveTheme(id: string): void;
  setCustomPrimaryColor(hex: string): void;
  setCustomBackgroundColor(hex: string): void;
  setShowAdvancedTheme(flag: boolean): void;
  setCustomThemeProperty(key: CustomThemeProperty, value: string): void;
  resetCustomThemes(): void;
  setLyricsBlur(value: number): void;
  setLyricsOverlayOpacity(value: number): void;
  setLyricsFontSize(value: number): void;
  setLyricsFontFamily(value: string): void;
  setLyricsOutlineEnabled(value: boolean): void;
  setLyricsOutlineAlpha(value: number): void;
  setLyricsOutlineWidth(value: number): void;
  setLyricsInactiveScale(value: number): void;
  resetLyricsSettings(): void;
  showToast(message: string, iconType?: string): void;
  triggerToast(message: string, iconType?: string): void;
  setCustomShortcut(id: string, binding: string): void;
  setGlobalShortcut(id: string, binding: string | null): void;
  resetAppShortcuts(): void;
  setRepeatMode(mode: RepeatMode): void;
  setShuffle(flag: boolean): void;
  setDragState(dragging: boolean, valid?: boolean, zone?: DropZone | null): void;
  setAlwaysOnTop(flag: boolean): Promise<void>;
  setVolume(volume: number): Promise<void>;
  updateEqGain(band: number, gain: number): Promise<void>;
  setPreampGain(gain: number): Promise<void>;
  setEqEnabled(flag: boolean): Promise<void>;
  setEqPreset(name: string): Promise<void>;
  nextEqPreset(): Promise<void>;
  prevEqPreset(): Promise<void>;
  nextTheme(): void;
  prevTheme(): void;
  resetEq(): Promise<void>;
  setCurrentTime(seconds: number): void;
}

export type PlayerState = PlayerData & PlayerActions;
export type PlayerStore = StoreApi<PlayerState>;

// What a store holds outside its state: the record's writer, and the hold a row drag puts on
// the list's broadcast.
interface StoreSide {
  record: RecordStorage;
  holdList(): () => void;
}
const sides = new WeakMap<PlayerStore, StoreSide>();

// Writes the window's pending record now; for when the page goes away.
export function flushRecord(store: PlayerStore): void {
  sides.get(store)?.record.flush();
}

// A row drag: its reorder steps change the list in this window only; when the returned
// function is called the other windows get the final list and the record is written, once.
export function holdListEdit(store: PlayerStore): () => void {
  const side = sides.get(store);
  if (!side) return () => {};
  const releaseRecord = side.record.hold();
  const releaseList = side.holdList();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    releaseList();
    releaseRecord();
  };
}

export interface PlayerStoreDeps {
  bridge: Bridge;
  // The web view's local storage; null or absent keeps the state in memory only.
  storage?: StorageLike | null;
  // Random source for shuffle, in [0, 1).
  random?: () => number;
  // Fresh ids for playlist entries.
  uuid?: () => string;
}

const TOAST_MS = 3000;

export function entryAt(list: readonly PlaylistEntry[], index: number): PlaylistEntry | undefined {
  return Number.isInteger(index) && index >= 0 && index < list.length ? list[index] : undefined;
}

export function playArgs(entry: TrackInput): PlayArgs {
  return { path: entry.path, startTime: entry.startTime, endTime: entry.endTime };
}

// The file's metadata with every field the entry holds laid over it; cover and lyrics come
// from the entry only when it has them, and the entry keeps its id.
export function mergeMetadata(entry: PlaylistEntry, track: Track): PlaylistEntry {
  const merged: Record<string, unknown> = { ...track };
  for (const [k, v] of Object.entries(entry)) if (v !== undefined) merged[k] = v;
  merged.cover = entry.cover ? entry.cover : track.cover;
  merged.lyrics = entry.lyrics ? entry.lyrics : track.lyrics;
  merged.id = entry.id;
  return merged as unknown as PlaylistEntry;
}

// Whether an entry holds the same fields with the same values as one held (entries hold
// only plain values; a received one has no undefined fields).
export function sameEntry(x: unknown, y: object | null): boolean {
  if (x === y) return true;
  if (!x || typeof x !== "object" || !y) return false;
  const keys = Object.keys(x);
  return keys.length === Object.keys(y).length && keys.every((k) => Object.is((x as Record<string, unknown>)[k], (y as Record<string, unknown>)[k]));
}

// A CUE segment keeps its own title and bounds when the file's tags are saved.
function isSegment(e: TrackInput): boolean {
  return typeof e.startTime === "number" || typeof e.endTime === "number";
}

function takeSavedTags<T extends TrackInput & { id: string }>(entry: T, track: Track): T {
  if (!isSegment(entry)) return { ...entry, ...track, id: entry.id };
  const { name: _n, duration: _d, startTime: _s, endTime: _e, ...tags } = track;
  return { ...entry, ...tags, id: entry.id };
}

// A playlist entry keeps the track's tags but not its cover or lyrics: those can be large
// (a data URL each), and only the current track shows them, which gets them from the file
// through the metadata merge. A long list would otherwise hold every cover in the page and
// send them all with every broadcast of the list.
export function listEntry(track: TrackInput, id: string): PlaylistEntry {
  const { cover: _c, lyrics: _l, ...tags } = track as TrackInput & { id?: string };
  return { ...tags, id };
}

const comparablePath = (p: string) => p.normalize("NFC").toLowerCase();

function defaultUuid(): string {
  return globalThis.crypto.randomUUID();
}

export function createPlayerStore(deps: PlayerStoreDeps): PlayerStore {
  const { bridge } = deps;
  const random = deps.random ?? Math.random;
  const uuid = deps.uuid ?? defaultUuid;
  const recordStorage = createRecordStorage(deps.storage);
  const partialize = createPartialize();
  // While a row drag holds the list, its reorders are broadcast once, when it ends.
  let listHolds = 0;
  let listHeldChanged = false;
  let releaseListHold: () => void = () => {};

  const store = createStore<PlayerState>()(
    persist<PlayerState, [], [], PersistedState>(
      (set, get) => {
        const broadcast = (payload: SyncSettingsPayload) => {
          bridge.emit("sync-settings", payload).catch((e) => console.error("Failed to broadcast settings:", errorText(e)));
        };
        releaseListHold = () => {
          if (--listHolds > 0 || !listHeldChanged) return;
          listHeldChanged = false;
          const { playlist, currentIndex } = get();
          broadcast({ playlist, currentIndex });
        };

        // Track requests (setPlaylist, setCurrentTrack) take a stamp from this counter; an
        // earlier request that finds a newer stamp stops where it is.
        const newStamp = () => {
          const stamp = get().lastRequestId + 1;
          set({ lastRequestId: stamp });
          return stamp;
        };
        const isCurrent = (stamp: number) => get().lastRequestId === stamp;

        // The track request in flight: the entry it starts and whether its play or preload
        // command went out. It ends with that command's answer, or when a newer stamp makes it
        // stop at its next check.
        interface Request {
          stamp: number;
          id: string;
          sent: boolean;
        }
        let request: Request | undefined;
        const requestInFlight = () => (request && isCurrent(request.stamp) ? request : undefined);

        // Starting or preloading a track, and a seek while paused, drop whatever the native
        // player had queued behind the current track. A prequeue answered after such a drop
        // queued nothing that will play.
        let queueEpoch = 0;
        const dropQueue = () => {
          queueEpoch++;
          if (get().prequeuedId !== undefined) set({ prequeuedId: undefined });
        };

        const syncControls = (track: TrackInput, isPlaying: boolean) =>
          bridge
            .syncSystemControls({ track, isPlaying })
            .catch((e) => console.error("Failed to update media controls:", errorText(e)));

        const positionOf = (id: string) => {
          const i = get().playlist.findIndex((e) => e.id === id);
          return i >= 0 ? i : undefined;
        };

        // The entry that plays after the current one: itself under repeat one, a random one
        // under shuffle, else the following one; past the end the first one under repeat all
        // and none otherwise.
        const pickNext = (s: PlayerData): number | undefined => {
          const n = s.playlist.length;
          if (n === 0) return undefined;
          if (s.repeatMode === "one") return s.currentIndex;
          if (s.isShuffle) return Math.floor(random() * n);
          if (s.currentIndex + 1 < n) return s.currentIndex + 1;
          return s.repeatMode === "all" ? 0 : undefined;
        };

        // Whether the entry queued for the hand-over is still the one that plays next, after
        // the list may have been edited since it was queued (a random pick under shuffle
        // stays valid wherever it stands).
        const stillNext = (s: PlayerData, queuedAt: number): boolean => {
          const n = s.playlist.length;
          if (s.repeatMode === "one") return queuedAt === s.currentIndex;
          if (s.isShuffle) return true;
          if (s.currentIndex + 1 < n) return queuedAt === s.currentIndex + 1;
          return s.repeatMode === "all" && queuedAt === 0;
        };

        const withSlot = (
          themes: PlayerData["customThemes"],
          id: string,
          change: (slot: PlayerData["customThemes"][string]) => PlayerData["customThemes"][string],
        ) => (themes[id] ? { ...themes, [id]: change(themes[id]) } : undefined);

        const lyricsSetter =
          <K extends keyof typeof LYRICS_DEFAULTS>(key: K) =>
          (value: PlayerData[K]) => {
            set({ [key]: value } as Partial<PlayerData>);
            broadcast({ [key]: value });
          };

        const actions: PlayerActions = {
          // ----- playlist and playback policy -----

          async setPlaylist(tracks, startPath) {
            const stamp = newStamp();
            const list: PlaylistEntry[] = tracks.map((t) => listEntry(t, uuid()));
            let start = 0;
            if (typeof startPath === "string") {
              const wanted = comparablePath(startPath);
              const found = list.findIndex((e) => comparablePath(e.path) === wanted);
              if (found >= 0) start = found;
            }
            // The current track comes with its cover and lyrics as the scan read them.
            const entry: PlaylistEntry | null = list[start] ? { ...tracks[start], id: list[start].id } : null;
            set({
              playlist: list,
              currentIndex: start,
              currentTrack: entry,
              playbackHistory: [],
              isPlaying: entry !== null,
              currentTime: 0,
            });
            broadcast({ currentTrack: entry, currentIndex: start, playlist: list });
            if (!entry) return;
            dropQueue();
            const mine: Request = { stamp, id: entry.id, sent: true };
            request = mine;
            try {
              await bridge.playTrack(playArgs(entry));
            } catch (e) {
              console.error("Failed to play track:", errorText(e));
              return;
            } finally {
              if (request === mine) request = undefined;
            }
            if (isCurrent(stamp)) await syncControls(entry, true);
          },

          appendPlaylist(tracks) {
            const playlist = [...get().playlist, ...tracks.map((t) => listEntry(t, uuid()))];
            set({ playlist });
            broadcast({ playlist });
          },

          reorderPlaylist(list) {
            const { playlist, currentIndex } = get();
            const current = entryAt(playlist, currentIndex);
            const index = current ? list.findIndex((e) => e.id === current.id) : -1;
            set({ playlist: list, currentIndex: index });
            if (listHolds > 0) listHeldChanged = true;
            else broadcast({ playlist: list, currentIndex: index });
          },

          async setCurrentTrack(index, fromHistory = false) {
            const stamp = newStamp();
            const { playlist, currentIndex: old, playbackHistory } = get();
            const entry = entryAt(playlist, index);
            if (!entry) return;
            const mine: Request = { stamp, id: entry.id, sent: false };
            request = mine;
            if (index !== old) {
              set({ currentIndex: index });
              broadcast({ currentIndex: index });
            }
            if (!fromHistory && old !== -1 && old !== index) {
              const previous = entryAt(playlist, old);
              if (previous) set({ playbackHistory: [...playbackHistory, previous.id] });
            }
            let track: PlaylistEntry = entry;
            try {
              const meta = await bridge.getTrackMetadata({ path: entry.path });
              if (!isCurrent(stamp)) return;
              track = mergeMetadata(entry, meta);
            } catch (e) {
              console.error("Failed to fetch track metadata:", errorText(e));
              if (!isCurrent(stamp)) return;
            }
            // The entry may have moved while its metadata was read.
            const position = positionOf(entry.id) ?? index;
            set({ currentTrack: track, currentIndex: position, currentTime: 0 });
            broadcast({ currentTrack: track, currentIndex: position });
            const playing = get().isPlaying;
            dropQueue();
            mine.sent = true;
            try {
              if (playing) await bridge.playTrack(playArgs(entry));
              else await bridge.preloadTrack(playArgs(entry));
            } catch (e) {
              console.error("Failed to play track:", errorText(e));
              return;
            } finally {
              if (request === mine) request = undefined;
            }
            if (isCurrent(stamp)) await syncControls(track, playing);
          },

          async setPlaying(flag) {
            if (get().isPlaying === flag) return;
            set({ isPlaying: flag });
            try {
              await bridge.setPlaybackState({ play: flag });
            } catch (e) {
              console.error("Failed to set playback state:", errorText(e));
              return;
            }
            const track = get().currentTrack;
            if (track) await syncControls(track, flag);
          },

          nextTrack() {
            const { playlist, currentIndex, isShuffle } = get();
            if (playlist.length === 0) return;
            let index = currentIndex + 1;
            if (isShuffle) index = Math.floor(random() * playlist.length);
            else if (index >= playlist.length) index = 0;
            void get().setCurrentTrack(index);
          },

          prevTrack() {
            const { playlist, currentIndex, isShuffle, playbackHistory } = get();
            if (playlist.length === 0) return;
            if (isShuffle && playbackHistory.length > 0) {
              // Entries removed since they were played are passed over.
              const history = [...playbackHistory];
              while (history.length > 0) {
                const id = history.pop()!;
                const position = positionOf(id);
                if (position !== undefined) {
                  set({ playbackHistory: history });
                  void get().setCurrentTrack(position, true);
                  return;
                }
              }
              set({ playbackHistory: history });
            }
            let index = currentIndex - 1;
            if (index < 0) index = playlist.length - 1;
            void get().setCurrentTrack(index, true);
          },

          async seekTo(seconds) {
            const { currentTrack, isPlaying } = get();
            if (!currentTrack) return;
            // A seek while paused rebuilds the native track, dropping what was queued.
            if (!isPlaying) dropQueue();
            await bridge.seekTrack({ seconds });
            set({ currentTime: seconds });
          },

          removeTrack(index) {
            const { playlist, currentIndex } = get();
            if (!entryAt(playlist, index)) return;
            const copy = playlist.slice();
            copy.splice(index, 1);
            if (copy.length === 0) {
              set({ playlist: [], currentIndex: -1, currentTrack: null, isPlaying: false });
              broadcast({ playlist: [], currentIndex: -1, currentTrack: null });
              // The removed track must not go on sounding with nothing left in the list.
              bridge
                .setPlaybackState({ play: false })
                .catch((e) => console.error("Failed to set playback state:", errorText(e)));
              return;
            }
            if (index === currentIndex) {
              const next = index < copy.length ? index : copy.length - 1;
              set({ playlist: copy });
              broadcast({ playlist: copy });
              void get().setCurrentTrack(next);
              return;
            }
            const current = currentIndex > index ? currentIndex - 1 : currentIndex;
            set({ playlist: copy, currentIndex: current });
            broadcast({ playlist: copy, currentIndex: current });
          },

          playNext(index) {
            const { playlist, currentIndex } = get();
            if (!entryAt(playlist, index) || index === currentIndex) return;
            const copy = playlist.slice();
            const [entry] = copy.splice(index, 1);
            const current = index < currentIndex ? currentIndex - 1 : currentIndex;
            copy.splice(current + 1, 0, entry);
            set({ playlist: copy, currentIndex: current });
            broadcast({ playlist: copy, currentIndex: current });
          },

          clearPlaylist() {
            set({
              playlist: [],
              currentIndex: -1,
              currentTrack: null,
              isPlaying: false,
              currentTime: 0,
              playbackHistory: [],
              prequeuedId: undefined,
            });
            broadcast({ playlist: [], currentIndex: -1, currentTrack: null });
            bridge
              .setPlaybackState({ play: false })
              .catch((e) => console.error("Failed to set playback state:", errorText(e)));
          },

          async syncWithBackend() {
            const { volume, eqGains, isEqEnabled, preampGain, currentTrack, isAlwaysOnTop } = get();
            // A track chosen meanwhile wins over the restored one.
            const stamp = get().lastRequestId;
            try {
              await bridge.setVolume({ volume });
              await setWindowAlwaysOnTop(bridge, bridge.label, isAlwaysOnTop);
              for (let band = 0; band < 10; band++) await bridge.updateEq({ index: band, gain: eqGains[band] });
              await bridge.toggleEq({ enabled: isEqEnabled });
              await bridge.setPreamp({ gain: preampGain });
            } catch {
              return;
            }
            if (!currentTrack || !isCurrent(stamp)) return;
            try {
              const status = await bridge.getPlaybackStatus();
              if (!status.is_empty) return;
              const meta = await bridge.getTrackMetadata({ path: currentTrack.path });
              if (!isCurrent(stamp)) return;
              set({ currentTrack: mergeMetadata(currentTrack, meta) });
              dropQueue();
              await bridge.preloadTrack(playArgs(currentTrack));
            } catch (e) {
              console.error("Failed to preload track on startup:", errorText(e));
            }
          },

          updateTrackMetadata(track) {
            const { playlist, currentTrack } = get();
            const list = playlist.map((e) => (e.path === track.path ? listEntry(takeSavedTags(e, track), e.id) : e));
            const current = currentTrack && currentTrack.path === track.path ? takeSavedTags(currentTrack, track) : currentTrack;
            set({ playlist: list, currentTrack: current });
            broadcast({ playlist: list, currentTrack: current });
            if (current && current.path === track.path) void syncControls(current, get().isPlaying);
          },

          async prequeueNext() {
            const s = get();
            const next = pickNext(s);
            if (next === undefined) return;
            const entry = entryAt(s.playlist, next);
            const epoch = queueEpoch;
            try {
              if (!entry) throw `no playlist entry at ${next}`;
              await bridge.prequeueNextTrack(playArgs(entry));
              if (epoch === queueEpoch) set({ prequeuedId: entry.id });
            } catch (e) {
              console.error("Failed to prequeue next track:", errorText(e));
            }
          },

          async finishTrack() {
            const s = get();
            if (!s.isPlaying && s.prequeuedId === undefined && s.playlist.length > 0) return;
            const queuedAt = s.prequeuedId === undefined ? undefined : positionOf(s.prequeuedId);
            set({ prequeuedId: undefined });
            let next: number | undefined;
            // Whether the native player has already started the entry, without a gap.
            let started = false;
            const pending = requestInFlight();
            if (pending) {
              // A track request in flight decides what plays, unless the entry it is about to
              // start is the queued one the native player has just started: then it is not
              // started a second time.
              if (pending.sent || queuedAt === undefined || s.playlist[queuedAt].id !== pending.id) return;
              newStamp();
              next = queuedAt;
              started = true;
            } else if (queuedAt !== undefined && stillNext(s, queuedAt)) {
              next = queuedAt;
              started = true;
            } else {
              // Nothing valid was queued (the prequeue failed, did not come, or the list
              // changed under it): the entry the rules choose now.
              next = pickNext(s);
            }
            const entry = next === undefined ? undefined : entryAt(s.playlist, next);
            if (next === undefined || !entry) {
              await get().setPlaying(false);
              if (get().playlist.length > 0) await get().setCurrentTrack(0);
              return;
            }
            // The entry that just ended goes into the history, found by id (entries may have
            // moved or gone since); a request taken over has already put it there.
            const endedId = pending ? undefined : (s.currentTrack?.id ?? entryAt(s.playlist, s.currentIndex)?.id);
            const ended = endedId !== undefined && positionOf(endedId) !== undefined ? endedId : undefined;
            // The entry played again (repeat one, or shuffle choosing it again) keeps the
            // current track as held, cover and lyrics included: the view does not drop the
            // cover between two plays, and the windows are not sent what they hold.
            const again = s.currentTrack?.id === entry.id && s.currentIndex === next ? s.currentTrack : null;
            set({
              playbackHistory: ended !== undefined ? [...s.playbackHistory, ended] : s.playbackHistory,
              currentTrack: again ?? entry,
              currentIndex: next,
              currentTime: 0,
              isPlaying: true,
            });
            if (!again) broadcast({ currentTrack: entry, currentIndex: next });
            if (!started) {
              // The native player went quiet or is playing another entry: start this one.
              dropQueue();
              try {
                await bridge.playTrack(playArgs(entry));
              } catch (e) {
                console.error("Failed to play next track:", errorText(e));
              }
            }
            const stillCurrent = () => get().currentTrack?.id === entry.id;
            try {
              const meta = await bridge.getTrackMetadata({ path: entry.path });
              if (!stillCurrent()) return;
              const merged = mergeMetadata(entry, meta);
              if (!sameEntry(merged, get().currentTrack)) {
                set({ currentTrack: merged });
                broadcast({ currentTrack: merged });
              }
              void syncControls(merged, true);
            } catch {
              if (stillCurrent()) void syncControls(entry, true);
            }
          },

          applyPlaybackStatus(status) {
            const playing = !status.is_paused && !status.is_empty;
            if (playing !== get().isPlaying) set({ isPlaying: playing });
          },

          // ----- view switches and settings -----

          setEqOpen(open) {
            set({ isEqOpen: open });
            broadcast({ isEqOpen: open });
          },
          setPlaylistOpen(open) {
            set({ isPlaylistOpen: open });
            broadcast({ isPlaylistOpen: open });
          },
          setPlaylistHeight(px) {
            set({ playlistHeight: px });
            broadcast({ playlistHeight: px });
          },
          setLyricsOpen(open) {
            set({ isLyricsOpen: open });
            broadcast({ isLyricsOpen: open });
          },
          setCompact(compact) {
            set({ isCompact: compact });
            broadcast({ isCompact: compact });
          },

          setActiveTheme(id) {
            const { activeTheme, customThemes } = get();
            if (id === activeTheme) return;
            const slot = isCustomThemeId(id) ? customThemes[id] : undefined;
            if (slot) {
              set({ activeTheme: id, customPrimaryColor: slot.primary, customBackgroundColor: slot.bg });
              broadcast({
                theme: id,
                activeTheme: id,
                customPrimaryColor: slot.primary,
                customBackgroundColor: slot.bg,
              });
            } else {
              set({ activeTheme: id });
              broadcast({ theme: id, activeTheme: id });
            }
            get().triggerToast(`Theme: ${getThemeName(id)}`, "palette");
          },

          setCustomPrimaryColor(hex) {
            const { activeTheme, customThemes } = get();
            const themes = isCustomThemeId(activeTheme)
              ? withSlot(customThemes, activeTheme, (s) => ({ ...s, primary: hex }))
              : undefined;
            if (themes) {
              set({ customPrimaryColor: hex, customThemes: themes });
              broadcast({ customPrimaryColor: hex, customThemes: themes });
            } else {
              set({ customPrimaryColor: hex });
              broadcast({ customPrimaryColor: hex });
            }
          },

          setCustomBackgroundColor(hex) {
            const { activeTheme, customThemes } = get();
            const themes = isCustomThemeId(activeTheme)
              ? withSlot(customThemes, activeTheme, (s) => ({ ...s, bg: hex }))
              : undefined;
            if (themes) {
              set({ customBackgroundColor: hex, customThemes: themes });
              broadcast({ customBackgroundColor: hex, customThemes: themes });
            } else {
              set({ customBackgroundColor: hex });
              broadcast({ customBackgroundColor: hex });
            }
          },

          setShowAdvancedTheme(flag) {
            const { activeTheme, customThemes } = get();
            if (!isCustomThemeId(activeTheme)) return;
            const themes = withSlot(customThemes, activeTheme, (s) => ({ ...s, isAdvanced: flag }));
            if (!themes) return;
            set({ customThemes: themes });
            broadcast({ customThemes: themes });
          },

          setCustomThemeProperty(key, value) {
            const { activeTheme, customThemes } = get();
            if (!isCustomThemeId(activeTheme) || !["card", "border", "foreground", "accent"].includes(key)) return;
            const themes = withSlot(customThemes, activeTheme, (s) => ({ ...s, [key]: value }));
            if (!themes) return;
            set({ customThemes: themes });
            broadcast({ customThemes: themes });
          },

          resetCustomThemes() {
            const themes = defaultCustomThemes();
            const { activeTheme } = get();
            const slot = isCustomThemeId(activeTheme) ? themes[activeTheme] : undefined;
            if (slot) {
              set({ customThemes: themes, customPrimaryColor: slot.primary, customBackgroundColor: slot.bg });
              broadcast({ customThemes: themes, customPrimaryColor: slot.primary, customBackgroundColor: slot.bg });
            } else {
              set({ customThemes: themes });
              broadcast({ customThemes: themes });
            }
          },

          setLyricsBlur: lyricsSetter("lyricsBlur"),
          setLyricsOverlayOpacity: lyricsSetter("lyricsOverlayOpacity"),
          setLyricsFontSize: lyricsSetter("lyricsFontSize"),
          setLyricsFontFamily: lyricsSetter("lyricsFontFamily"),
          setLyricsOutlineEnabled: lyricsSetter("lyricsOutlineEnabled"),
          setLyricsOutlineAlpha: lyricsSetter("lyricsOutlineAlpha"),
          setLyricsOutlineWidth: lyricsSetter("lyricsOutlineWidth"),
          setLyricsInactiveScale: lyricsSetter("lyricsInactiveScale"),

          resetLyricsSettings() {
            set({ ...LYRICS_DEFAULTS });
            broadcast({ ...LYRICS_DEFAULTS });
          },

          showToast(message, iconType) {
            set({ toast: { message, iconType } });
            setTimeout(() => {
              if (get().toast?.message === message) set({ toast: null });
            }, TOAST_MS);
          },

          triggerToast(message, iconType) {
            bridge.emit("show-toast", { message, iconType }).catch((e) => console.error("Failed to show toast:", errorText(e)));
          },

          setCustomShortcut(id, binding) {
            const { customShortcuts } = get();
            if (customShortcuts[id] === binding) return;
            const shortcuts = { ...customShortcuts, [id]: binding };
            set({ customShortcuts: shortcuts });
            broadcast({ shortcuts });
          },

          setGlobalShortcut(id, binding) {
            const globalShortcuts = { ...get().globalShortcuts, [id]: binding };
            set({ globalShortcuts });
            broadcast({ globalShortcuts });
          },

          resetAppShortcuts() {
            if (Object.keys(get().customShortcuts).length === 0) return;
            set({ customShortcuts: {} });
            broadcast({ shortcuts: {} });
          },

          setRepeatMode(mode) {
            set({ repeatMode: mode });
            broadcast({ repeatMode: mode });
          },

          setShuffle(flag) {
            set({ isShuffle: flag });
            broadcast({ isShuffle: flag });
          },

          setDragState(dragging, valid = false, zone = null) {
            set({ isDragging: dragging, dragValid: valid, dragHoverZone: zone });
          },

          async setAlwaysOnTop(flag) {
            try {
              if (await windowExists(bridge, "main")) await setWindowAlwaysOnTop(bridge, "main", flag);
            } catch (e) {
              console.error("Failed to set always on top:", errorText(e));
              return;
            }
            set({ isAlwaysOnTop: flag });
            broadcast({ isAlwaysOnTop: flag });
          },

          async setVolume(volume) {
            await bridge.setVolume({ volume });
            set({ volume });
            broadcast({ volume });
          },

          async updateEqGain(band, gain) {
            // The list always holds ten bands.
            if (!Number.isInteger(band) || band < 0 || band >= 10) return;
            const eqGains = get().eqGains.slice();
            eqGains[band] = gain;
            set({ eqGains, activeEqPreset: "Custom", customEqGains: eqGains });
            await bridge.updateEq({ index: band, gain });
            broadcast({ eqGains, activeEqPreset: "Custom", customEqGains: eqGains });
          },

          async setPreampGain(gain) {
            set({ preampGain: gain });
            await bridge.setPreamp({ gain });
            broadcast({ preampGain: gain });
          },

          async setEqEnabled(flag) {
            set({ isEqEnabled: flag });
            await bridge.toggleEq({ enabled: flag });
            broadcast({ isEqEnabled: flag });
          },

          async setEqPreset(name) {
            let gains: number[];
            if (name === "Custom") gains = get().customEqGains.slice();
            else if (Object.hasOwn(EQ_PRESETS, name)) gains = EQ_PRESETS[name].map(dbToGain);
            else return;
            set({ eqGains: gains, activeEqPreset: name });
            get().showToast(`EQ: ${name}${get().isEqEnabled ? "" : " (OFF)"}`, "eq");
            broadcast({ eqGains: gains, activeEqPreset: name });
            for (let band = 0; band < 10; band++) await bridge.updateEq({ index: band, gain: gains[band] });
          },

          nextEqPreset() {
            const p = EQ_PRESET_NAMES.indexOf(get().activeEqPreset);
            return get().setEqPreset(EQ_PRESET_NAMES[(p + 1) % EQ_PRESET_NAMES.length]);
          },

          prevEqPreset() {
            const n = EQ_PRESET_NAMES.length;
            const p = EQ_PRESET_NAMES.indexOf(get().activeEqPreset);
            return get().setEqPreset(EQ_PRESET_NAMES[(p - 1 + n) % n]);
          },

          nextTheme() {
            const p = THEME_CYCLE.indexOf(get().activeTheme);
            get().setActiveTheme(THEME_CYCLE[(p + 1) % THEME_CYCLE.length]);
          },

          prevTheme() {
            const n = THEME_CYCLE.length;
            const p = THEME_CYCLE.indexOf(get().activeTheme);
            get().setActiveTheme(THEME_CYCLE[(p - 1 + n) % n]);
          },

          async resetEq() {
            set({ preampGain: 1 });
            await bridge.setPreamp({ gain: 1 });
            broadcast({ preampGain: 1 });
            await get().setEqPreset("Flat");
          },

          setCurrentTime(seconds) {
            set({ currentTime: seconds });
          },
        };

        return { ...initialData(), ...actions };
      },
      {
        name: STORAGE_KEY,
        version: RECORD_VERSION,
        storage: recordStorage,
        partialize,
        merge: (stored, current) => ({ ...current, ...readStoredState(stored) }),
      },
    ),
  );
  // The record is read at creation; it is written again only when a persisted field changes.
  recordStorage.markStored(partialize(store.getState()));
  sides.set(store, {
    record: recordStorage,
    holdList() {
      listHolds++;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        releaseListHold();
      };
    },
  });
  return store;
}
