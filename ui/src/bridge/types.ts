// Records exchanged with the native side and between the page's windows.

// One playable item as the native side writes it: every key present, null for none.
export interface Track {
  path: string;
  name: string;
  artist: string | null;
  album: string | null;
  // Whole seconds.
  duration: number | null;
  // Image data URL ("data:image/jpeg;base64,...").
  cover: string | null;
  // Plain text or text with LRC time tags.
  lyrics: string | null;
  // Bounds of a segment inside the file (CUE sheets), in seconds.
  startTime: number | null;
  endTime: number | null;
}

// A track as the native side reads it from the page: path and name are required, the other
// keys may be missing or null. Extra keys (a playlist entry's id) are ignored there.
export interface TrackInput {
  path: string;
  name: string;
  artist?: string | null;
  album?: string | null;
  duration?: number | null;
  cover?: string | null;
  lyrics?: string | null;
  startTime?: number | null;
  endTime?: number | null;
}

// A playlist entry: a track plus a random UUID given when it entered the playlist.
export interface PlaylistEntry extends TrackInput {
  id: string;
}

export interface PlaybackStatus {
  is_empty: boolean;
  is_paused: boolean;
  volume: number;
}

export interface AppVersionInfo {
  version: string;
  build: string;
  build_date: string;
}

// Extension with its dot (".mp3") to whether the program is associated with it.
export type FileAssociations = Record<string, boolean>;

export interface ToastPayload {
  message: string;
  iconType?: string;
}

export type RepeatMode = "off" | "all" | "one";

export interface CustomThemeSlot {
  primary: string;
  bg: string;
  accent?: string;
  card?: string;
  border?: string;
  foreground?: string;
  isAdvanced?: boolean;
}

export type CustomThemes = Record<string, CustomThemeSlot>;

// The fields that the player store's actions broadcast to every window. `theme` carries
// the theme id and `shortcuts` the rebound in-window shortcuts.
export interface SyncSettingsPayload {
  theme?: string;
  activeTheme?: string;
  shortcuts?: Record<string, string>;
  customPrimaryColor?: string;
  customBackgroundColor?: string;
  customThemes?: CustomThemes;
  isPlaylistOpen?: boolean;
  playlistHeight?: number;
  isCompact?: boolean;
  isLyricsOpen?: boolean;
  isEqOpen?: boolean;
  isAlwaysOnTop?: boolean;
  isEqEnabled?: boolean;
  activeEqPreset?: string;
  eqGains?: number[];
  customEqGains?: number[];
  preampGain?: number;
  lyricsBlur?: number;
  lyricsOverlayOpacity?: number;
  lyricsFontSize?: number;
  lyricsFontFamily?: string;
  lyricsOutlineEnabled?: boolean;
  lyricsOutlineAlpha?: number;
  lyricsOutlineWidth?: number;
  lyricsInactiveScale?: number;
  currentTrack?: PlaylistEntry | null;
  volume?: number;
  repeatMode?: RepeatMode;
  isShuffle?: boolean;
  globalShortcuts?: Record<string, string | null>;
  currentIndex?: number;
  playlist?: PlaylistEntry[];
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface DragDropPayload {
  type: "enter" | "over" | "leave" | "drop";
  paths?: string[];
  position?: PhysicalPosition;
}
