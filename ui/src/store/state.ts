// The player store's fields and their defaults.
import type { CustomThemes, PlaylistEntry, RepeatMode, ToastPayload } from "../bridge/types";
import { defaultCustomThemes } from "./tables";

export type DropZone = "top" | "bottom";
export type Toast = ToastPayload;

export interface PlayerData {
  // The play queue in display order.
  playlist: PlaylistEntry[];
  // Index of the current entry; -1 = none. May name no entry (0 after an empty playlist).
  currentIndex: number;
  // The native player is playing; follows "playback-status".
  isPlaying: boolean;
  // Linear output volume 0..1.
  volume: number;
  // The current entry, with cover and lyrics once the file's metadata was merged in.
  currentTrack: PlaylistEntry | null;
  isEqOpen: boolean;
  isPlaylistOpen: boolean;
  // Height of the playlist area in logical pixels.
  playlistHeight: number;
  // Playback position in seconds.
  currentTime: number;
  // Linear gains of the ten bands, 32 Hz to 16 kHz.
  eqGains: number[];
  isEqEnabled: boolean;
  preampGain: number;
  isLyricsOpen: boolean;
  isCompact: boolean;
  isAlwaysOnTop: boolean;
  // A built-in theme id or "custom1", "custom2", "custom3".
  activeTheme: string;
  customPrimaryColor: string;
  customBackgroundColor: string;
  customThemes: CustomThemes;
  lyricsBlur: number;
  lyricsOverlayOpacity: number;
  lyricsFontSize: number;
  lyricsFontFamily: string;
  lyricsOutlineEnabled: boolean;
  lyricsOutlineAlpha: number;
  lyricsOutlineWidth: number;
  lyricsInactiveScale: number;
  // Rebound in-window shortcuts: shortcut id to binding string.
  customShortcuts: Record<string, string>;
  // System-wide shortcuts: id to binding string, null = disabled.
  globalShortcuts: Record<string, string | null>;
  activeEqPreset: string;
  // Linear gains of the preset "Custom".
  customEqGains: number[];
  isDragging: boolean;
  dragValid: boolean;
  dragHoverZone: DropZone | null;
  repeatMode: RepeatMode;
  isShuffle: boolean;
  // Id of the entry handed to prequeue_next_track and not yet started.
  prequeuedId?: string;
  // Ids of the entries played before, newest last.
  playbackHistory: string[];
  toast: Toast | null;
  // Stamp of the latest track request; a request that finds a newer stamp stops.
  lastRequestId: number;
}

export const LYRICS_DEFAULTS = {
  lyricsBlur: 2,
  lyricsOverlayOpacity: 0.3,
  lyricsFontSize: 24,
  lyricsFontFamily: "Inter",
  lyricsOutlineEnabled: true,
  lyricsOutlineAlpha: 1,
  lyricsOutlineWidth: 1.5,
  lyricsInactiveScale: 0.75,
} as const;

export const unityGains = (): number[] => Array.from({ length: 10 }, () => 1);

export function initialData(): PlayerData {
  return {
    playlist: [],
    currentIndex: -1,
    isPlaying: false,
    volume: 0.7,
    currentTrack: null,
    isEqOpen: false,
    isPlaylistOpen: true,
    playlistHeight: 350,
    currentTime: 0,
    eqGains: unityGains(),
    isEqEnabled: true,
    preampGain: 1,
    isLyricsOpen: false,
    isCompact: false,
    isAlwaysOnTop: false,
    activeTheme: "dark",
    customPrimaryColor: "#38bdf8",
    customBackgroundColor: "#0f172a",
    customThemes: defaultCustomThemes(),
    ...LYRICS_DEFAULTS,
    customShortcuts: {},
    globalShortcuts: {},
    activeEqPreset: "Flat",
    customEqGains: unityGains(),
    isDragging: false,
    dragValid: false,
    dragHoverZone: null,
    repeatMode: "off",
    isShuffle: false,
    prequeuedId: undefined,
    playbackHistory: [],
    toast: null,
    lastRequestId: 0,
  };
}
