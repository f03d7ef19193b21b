// The shortcut tables: rebindable in-window actions, system-wide actions and the fixed keys
// the Shortcuts pane lists.

export interface ShortcutInfo {
  id: string;
  label: string;
  // Binding string ("Space", "Shift+E", "Cmd+Shift+]").
  defaultBinding: string;
}

export const APP_SHORTCUTS: readonly ShortcutInfo[] = [
  { id: "play_pause", label: "Play / Pause", defaultBinding: "Space" },
  { id: "next_track", label: "Next Track", defaultBinding: "]" },
  { id: "prev_track", label: "Previous Track", defaultBinding: "[" },
  { id: "volume_up", label: "Volume Up", defaultBinding: "ArrowUp" },
  { id: "volume_down", label: "Volume Down", defaultBinding: "ArrowDown" },
  { id: "toggle_playlist", label: "Toggle Playlist", defaultBinding: "P" },
  { id: "toggle_compact", label: "Toggle Compact Mode", defaultBinding: "C" },
  { id: "toggle_lyrics", label: "Toggle Lyrics", defaultBinding: "L" },
  { id: "toggle_always_on_top", label: "Toggle Always on Top", defaultBinding: "Cmd+T" },
  { id: "toggle_repeat", label: "Toggle Repeat Mode", defaultBinding: "R" },
  { id: "toggle_shuffle", label: "Toggle Shuffle", defaultBinding: "S" },
  { id: "toggle_eq_ui", label: "Toggle Equalizer UI", defaultBinding: "E" },
  { id: "toggle_eq_enabled", label: "Toggle Equalizer On/Off", defaultBinding: "Shift+E" },
  { id: "next_eq_preset", label: "Next EQ Preset", defaultBinding: "Shift+]" },
  { id: "prev_eq_preset", label: "Previous EQ Preset", defaultBinding: "Shift+[" },
  { id: "next_theme", label: "Next Theme", defaultBinding: "Cmd+Shift+]" },
  { id: "prev_theme", label: "Previous Theme", defaultBinding: "Cmd+Shift+[" },
];

export type AppShortcutId =
  | "play_pause"
  | "next_track"
  | "prev_track"
  | "volume_up"
  | "volume_down"
  | "toggle_playlist"
  | "toggle_compact"
  | "toggle_lyrics"
  | "toggle_always_on_top"
  | "toggle_repeat"
  | "toggle_shuffle"
  | "toggle_eq_ui"
  | "toggle_eq_enabled"
  | "next_eq_preset"
  | "prev_eq_preset"
  | "next_theme"
  | "prev_theme";

export const APP_SHORTCUT_DEFAULTS: Readonly<Record<AppShortcutId, string>> = Object.fromEntries(
  APP_SHORTCUTS.map((s) => [s.id, s.defaultBinding]),
) as Record<AppShortcutId, string>;

export interface GlobalShortcutInfo {
  id: string;
  label: string;
}

// Ids of system-wide shortcuts begin with "g_"; none has a default binding.
export const GLOBAL_SHORTCUT_PREFIX = "g_";

export const GLOBAL_SHORTCUTS: readonly GlobalShortcutInfo[] = [
  { id: "g_play_pause", label: "Global Play / Pause" },
  { id: "g_next_track", label: "Global Next Track" },
  { id: "g_prev_track", label: "Global Previous Track" },
  { id: "g_show_hide", label: "Show / Hide Melodrift" },
];

export interface FixedShortcutInfo {
  label: string;
  key: string;
}

// Not rebindable; shown in display form.
export const FIXED_SHORTCUTS: readonly FixedShortcutInfo[] = [
  { label: "Open Settings", key: "Cmd+," },
  { label: "Open Files/Folder", key: "Cmd+O" },
  { label: "Toggle Lyrics (Alias)", key: "`" },
  { label: "Mode: Normal (Playlist Open)", key: "1" },
  { label: "Mode: Normal (Playlist Closed)", key: "2" },
  { label: "Mode: Compact", key: "3" },
  { label: "Next Track (Alias)", key: "Cmd+→" },
  { label: "Previous Track (Alias)", key: "Cmd+←" },
  { label: "Seek Forward (5s / 30s with Shift)", key: "→ / Shift+→" },
  { label: "Seek Backward (5s / 30s with Shift)", key: "← / Shift+←" },
];
