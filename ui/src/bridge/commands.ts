// The program's commands: name, argument object and answer of each.
import type { AppVersionInfo, FileAssociations, PlaybackStatus, Track, TrackInput } from "./types";

// Path and segment bounds of a track to play, preload or queue. Absent or null bounds play
// the whole file.
export interface PlayArgs {
  path: string;
  startTime?: number | null;
  endTime?: number | null;
}

type NoArgs = Record<string, never>;

export interface CommandMap {
  play_track: { args: PlayArgs; answer: null };
  preload_track: { args: PlayArgs; answer: null };
  prequeue_next_track: { args: PlayArgs; answer: null };
  set_playback_state: { args: { play: boolean }; answer: null };
  set_volume: { args: { volume: number }; answer: null };
  seek_track: { args: { seconds: number }; answer: null };
  get_playback_status: { args: NoArgs; answer: PlaybackStatus };
  get_audio_time: { args: NoArgs; answer: number };
  // index: band 0..9 (a larger index changes nothing); gain: linear factor.
  update_eq: { args: { index: number; gain: number }; answer: null };
  set_preamp: { args: { gain: number }; answer: null };
  toggle_eq: { args: { enabled: boolean }; answer: null };
  scan_directory: { args: { path: string }; answer: Track[] };
  scan_tracks: { args: { paths: string[] }; answer: Track[] };
  check_playable_media: { args: { paths: string[] }; answer: boolean };
  get_parent_dir: { args: { path: string }; answer: string };
  read_text_file: { args: { path: string }; answer: string };
  get_track_metadata: { args: { path: string }; answer: Track };
  // Answers an image data URL.
  get_image_base64: { args: { path: string }; answer: string };
  save_track_metadata: { args: { path: string; update: TrackInput }; answer: null };
  load_m3u: { args: { path: string }; answer: Track[] };
  save_m3u: { args: { path: string; tracks: TrackInput[] }; answer: null };
  sync_system_controls: { args: { track: TrackInput; isPlaying: boolean }; answer: null };
  show_context_menu: { args: { isAlwaysOnTop: boolean; isCompact: boolean }; answer: null };
  // index: the 0-based playlist row.
  show_track_context_menu: { args: { index: number; name: string }; answer: null };
  show_playlist_context_menu: { args: NoArgs; answer: null };
  reveal_in_file_manager: { args: { path: string }; answer: null };
  // extension with its dot (".mp3").
  toggle_file_association: { args: { extension: string; active: boolean }; answer: boolean };
  check_file_associations: { args: NoArgs; answer: FileAssociations };
  open_default_apps_settings: { args: NoArgs; answer: null };
  // Whether the desktop has a settings page for default applications to open.
  has_default_apps_settings: { args: NoArgs; answer: boolean };
  get_app_version_info: { args: NoArgs; answer: AppVersionInfo };
  cycle_windows: { args: NoArgs; answer: null };
  focus_window: { args: { label: string }; answer: null };
  toggle_app_focus: { args: NoArgs; answer: null };
  open_tag_editor: { args: { path: string }; answer: null };
  open_settings_window: { args: NoArgs; answer: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandAnswer<K extends CommandName> = CommandMap[K]["answer"];

export const COMMAND_NAMES = [
  "play_track",
  "preload_track",
  "prequeue_next_track",
  "set_playback_state",
  "set_volume",
  "seek_track",
  "get_playback_status",
  "get_audio_time",
  "update_eq",
  "set_preamp",
  "toggle_eq",
  "scan_directory",
  "scan_tracks",
  "check_playable_media",
  "get_parent_dir",
  "read_text_file",
  "get_track_metadata",
  "get_image_base64",
  "save_track_metadata",
  "load_m3u",
  "save_m3u",
  "sync_system_controls",
  "show_context_menu",
  "show_track_context_menu",
  "show_playlist_context_menu",
  "reveal_in_file_manager",
  "toggle_file_association",
  "check_file_associations",
  "open_default_apps_settings",
  "has_default_apps_settings",
  "get_app_version_info",
  "cycle_windows",
  "focus_window",
  "toggle_app_focus",
  "open_tag_editor",
  "open_settings_window",
] as const satisfies readonly CommandName[];

// Compile-time check that the list above names every command of the map.
type Missing = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
const _everyCommandListed: [Missing] extends [never] ? true : Missing = true;
void _everyCommandListed;

type CamelCase<S extends string> = S extends `${infer Head}_${infer Tail}`
  ? `${Head}${Capitalize<CamelCase<Tail>>}`
  : S;

// One function per command, named in camelCase ("play_track" -> playTrack). Commands
// without page arguments take none.
export type CommandFunctions = {
  [K in CommandName as CamelCase<K>]: CommandArgs<K> extends NoArgs
    ? () => Promise<CommandAnswer<K>>
    : (args: CommandArgs<K>) => Promise<CommandAnswer<K>>;
};

export function camelCaseName(name: string): string {
  return name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
}
