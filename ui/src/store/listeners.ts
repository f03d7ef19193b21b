// Listeners that tie a window's store to the native events and to the other windows.
import { errorText, listenAll, type Bridge, type Unlisten } from "../bridge";
import type { PlaybackStatus, SyncSettingsPayload, Track } from "../bridge/types";
import type { PlayerData } from "./state";
import { entryAt, sameEntry, type PlayerStore } from "./playerStore";

const isIndex = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 0;
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// Index payloads of the native menus name a row of the playlist as it was when the menu
// opened; one that names no row now is ignored.
function rowIndex(store: PlayerStore, payload: unknown): number | undefined {
  return isIndex(payload) && entryAt(store.getState().playlist, payload) ? payload : undefined;
}

function volumeToast(store: PlayerStore, volume: number) {
  store.getState().showToast(`Volume: ${Math.round(volume * 100)}%`, "volume");
}

// The playback policy's listeners. Only the main window registers them: the native side
// acts on every command it gets, so a second window acting on the same events would queue
// the next track twice and make the windows drift apart.
export function registerPlaybackListeners(store: PlayerStore, bridge: Bridge): Unlisten {
  const state = () => store.getState();
  const report = (prefix: string) => (e: unknown) => console.error(prefix, errorText(e));
  return listenAll([
    bridge.listen("track-ending-soon", () => void state().prequeueNext()),
    bridge.listen("track-finished", () => void state().finishTrack()),
    bridge.listen("system-play", () => void state().setPlaying(true)),
    bridge.listen("system-pause", () => void state().setPlaying(false)),
    bridge.listen("system-toggle", () => void state().setPlaying(!state().isPlaying)),
    bridge.listen("system-next", () => state().nextTrack()),
    bridge.listen("system-prev", () => state().prevTrack()),
    bridge.listen("system-next-eq", () => void state().nextEqPreset().catch(report("Failed to change EQ preset:"))),
    bridge.listen("system-prev-eq", () => void state().prevEqPreset().catch(report("Failed to change EQ preset:"))),
    bridge.listen("time-update", (seconds) => {
      if (isNumber(seconds)) state().setCurrentTime(seconds);
    }),
    bridge.listen("playback-status", (status: PlaybackStatus) => {
      if (status && typeof status === "object") state().applyPlaybackStatus(status);
    }),
    bridge.listen("system-volume", (volume) => {
      if (!isNumber(volume)) return;
      state()
        .setVolume(volume)
        .catch(report("Failed to set volume:"));
      volumeToast(store, volume);
    }),
    bridge.listen("system-volume-relative", (change) => {
      if (!isNumber(change)) return;
      const volume = clamp(state().volume + change, 0, 1);
      state()
        .setVolume(volume)
        .catch(report("Failed to set volume:"));
      volumeToast(store, volume);
    }),
    bridge.listen("system-seek-relative", (change) => {
      const { currentTrack, currentTime } = state();
      const duration = currentTrack?.duration;
      if (!isNumber(change) || !duration) return;
      state()
        .seekTo(clamp(currentTime + change, 0, duration))
        .catch(report("Failed to seek:"));
    }),
    bridge.listen("system-shuffle-toggle", () => {
      const flag = !state().isShuffle;
      state().setShuffle(flag);
      state().showToast(flag ? "Shuffle Enabled" : "Shuffle Disabled", "shuffle");
    }),
    bridge.listen("system-repeat-toggle", () => {
      const current = state().repeatMode;
      const mode = current === "off" ? "all" : current === "all" ? "one" : "off";
      state().setRepeatMode(mode);
      state().showToast(`Repeat: ${mode.toUpperCase()}`, mode === "one" ? "repeat1" : "repeat");
    }),
    bridge.listen("system-eq-toggle", (flag) => {
      if (typeof flag !== "boolean") return;
      state()
        .setEqEnabled(flag)
        .catch(report("Failed to toggle EQ:"));
      state().showToast(flag ? "EQ Enabled" : "EQ Disabled", "eq");
    }),
    bridge.listen("system-always-on-top", (flag) => {
      if (typeof flag !== "boolean") return;
      void state().setAlwaysOnTop(flag);
      state().showToast(flag ? "Always on Top: ON" : "Always on Top: OFF");
    }),
    bridge.listen("track-action-play", async (payload) => {
      const index = rowIndex(store, payload);
      if (index === undefined) return;
      await state().setCurrentTrack(index);
      await state().setPlaying(true);
    }),
    bridge.listen("track-action-play-next", (payload) => {
      const index = rowIndex(store, payload);
      if (index !== undefined) state().playNext(index);
    }),
    bridge.listen("track-action-remove", (payload) => {
      const index = rowIndex(store, payload);
      if (index !== undefined) state().removeTrack(index);
    }),
    bridge.listen("track-action-reveal", (payload) => {
      const index = rowIndex(store, payload);
      if (index === undefined) return;
      const entry = state().playlist[index];
      bridge.revealInFileManager({ path: entry.path }).catch(report("Failed to reveal file:"));
    }),
    bridge.listen("playlist-action-clear", () => state().clearPlaylist()),
    bridge.listen("metadata-updated", (track: Track) => {
      if (track && typeof track === "object" && typeof track.path === "string") state().updateTrackMetadata(track);
    }),
  ]);
}

// Payload key of "sync-settings" to the store field it sets.
const RECEIVED_FIELDS: Record<string, keyof PlayerData> = {
  theme: "activeTheme",
  shortcuts: "customShortcuts",
  customPrimaryColor: "customPrimaryColor",
  customBackgroundColor: "customBackgroundColor",
  isPlaylistOpen: "isPlaylistOpen",
  playlistHeight: "playlistHeight",
  isCompact: "isCompact",
  isLyricsOpen: "isLyricsOpen",
  isEqOpen: "isEqOpen",
  isAlwaysOnTop: "isAlwaysOnTop",
  isEqEnabled: "isEqEnabled",
  activeEqPreset: "activeEqPreset",
  eqGains: "eqGains",
  customEqGains: "customEqGains",
  preampGain: "preampGain",
  lyricsBlur: "lyricsBlur",
  lyricsOverlayOpacity: "lyricsOverlayOpacity",
  lyricsFontSize: "lyricsFontSize",
  lyricsFontFamily: "lyricsFontFamily",
  lyricsOutlineEnabled: "lyricsOutlineEnabled",
  lyricsOutlineAlpha: "lyricsOutlineAlpha",
  lyricsOutlineWidth: "lyricsOutlineWidth",
  lyricsInactiveScale: "lyricsInactiveScale",
  currentTrack: "currentTrack",
  volume: "volume",
  repeatMode: "repeatMode",
  isShuffle: "isShuffle",
  globalShortcuts: "globalShortcuts",
  customThemes: "customThemes",
  currentIndex: "currentIndex",
  playlist: "playlist",
};

// Whether two lists hold equal entries in the same order.
function sameEntries(a: unknown, b: readonly object[]): boolean {
  return Array.isArray(a) && a.length === b.length && a.every((x, i) => sameEntry(x, b[i]));
}

// Writes a broadcast into the store as it is: no command, no window call and no broadcast
// of its own, so a broadcast never echoes on. Keys not in the table are ignored. A list or
// current track equal to the one held (a window receives its own broadcasts, one or two on
// every track change) is kept as it is, so it is not drawn and stored again for nothing.
export function applySyncSettings(store: PlayerStore, payload: SyncSettingsPayload | unknown): void {
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) return;
  const partial: Partial<Record<keyof PlayerData, unknown>> = {};
  let any = false;
  for (const [key, field] of Object.entries(RECEIVED_FIELDS)) {
    const value = (payload as Record<string, unknown>)[key];
    if (value === undefined) continue;
    any = true;
    if (field === "playlist" && sameEntries(value, store.getState().playlist)) continue;
    if (field === "currentTrack" && sameEntry(value, store.getState().currentTrack)) continue;
    partial[field] = value;
  }
  if (any) store.setState(partial as Partial<PlayerData>);
}

// The receivers every window registers when its root view mounts: settings broadcast by
// the other windows, toasts sent to every window, and the main window's always-on-top
// state changed from its native menu (written directly: the native side already changed
// the window, and each window receives the event).
export function registerWindowReceivers(store: PlayerStore, bridge: Bridge): Unlisten {
  return listenAll([
    bridge.listen("sync-settings", (payload) => applySyncSettings(store, payload)),
    bridge.listen("show-toast", (payload) => {
      if (payload && typeof payload === "object" && typeof payload.message === "string") {
        store.getState().showToast(payload.message, payload.iconType);
      }
    }),
    bridge.listen("menu-always-on-top", (flag) => {
      if (typeof flag === "boolean") store.setState({ isAlwaysOnTop: flag });
    }),
  ]);
}

// The main window's answers to its native menu.
export function registerMenuListeners(store: PlayerStore, bridge: Bridge): Unlisten {
  const report = (prefix: string) => (e: unknown) => console.error(prefix, errorText(e));
  return listenAll([
    bridge.listen("menu-compact-mode", () => store.getState().setCompact(!store.getState().isCompact)),
    bridge.listen("menu-settings", () => void bridge.openSettingsWindow().catch(report("Failed to open settings:"))),
    bridge.listen("track-action-edit", (payload) => {
      const index = rowIndex(store, payload);
      if (index === undefined) return;
      const entry = store.getState().playlist[index];
      bridge.openTagEditor({ path: entry.path }).catch(report("Failed to open tag editor:"));
    }),
  ]);
}
