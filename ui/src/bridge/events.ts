// Events that reach the page: from the native side, from the page's own windows, and the
// notices that concern only the window they are delivered to.
import type {
  DragDropPayload,
  PhysicalSize,
  PlaybackStatus,
  SyncSettingsPayload,
  ToastPayload,
  Track,
} from "./types";

// Sent by the native side to every window.
export interface NativeEventMap {
  // Whether any window of the program has the focus.
  "app-focus-changed": boolean;
  // Paths handed to the program at launch or by a later start.
  "file-opened": string[];
  "playlist-action-add": null;
  "playlist-action-load": null;
  "playlist-action-clear": null;
  // Payload: the playlist row index the native menu was opened for.
  "track-action-play": number;
  "track-action-play-next": number;
  "track-action-edit": number;
  "track-action-remove": number;
  "track-action-reveal": number;
  "menu-settings": null;
  "menu-compact-mode": null;
  // The new always-on-top state of the main window.
  "menu-always-on-top": boolean;
  // Path of the track the open tag editor should load.
  "change-track": string;
  "playback-status": PlaybackStatus;
  // Seconds from the current track's start.
  "time-update": number;
  "track-ending-soon": null;
  "track-finished": null;
  "metadata-updated": Track;
  "system-play": null;
  "system-pause": null;
  "system-toggle": null;
  "system-next": null;
  "system-prev": null;
  "show-toast": ToastPayload;
}

// Sent by the page to every window (itself included).
export interface PageEventMap {
  "sync-settings": SyncSettingsPayload;
  "show-toast": ToastPayload;
  "system-play": null;
  "system-pause": null;
  "system-toggle": null;
  "system-next": null;
  "system-prev": null;
  // Absolute volume 0..1.
  "system-volume": number;
  // Change of the volume, limited to 0..1 by the receiver.
  "system-volume-relative": number;
  // Change of the position in seconds.
  "system-seek-relative": number;
  "system-always-on-top": boolean;
  "system-eq-toggle": boolean;
  "system-next-eq": null;
  "system-prev-eq": null;
  "system-repeat-toggle": null;
  "system-shuffle-toggle": null;
}

// Delivered only to the window they concern.
export interface WindowEventMap {
  "window:focus-changed": boolean;
  // Physical pixels.
  "window:resized": PhysicalSize;
  "window:drag-drop": DragDropPayload;
}

export type EventMap = NativeEventMap & PageEventMap & WindowEventMap;
export type EventName = keyof EventMap;
export type PageEventName = keyof PageEventMap;

export const NATIVE_EVENT_NAMES = [
  "app-focus-changed",
  "file-opened",
  "playlist-action-add",
  "playlist-action-load",
  "playlist-action-clear",
  "track-action-play",
  "track-action-play-next",
  "track-action-edit",
  "track-action-remove",
  "track-action-reveal",
  "menu-settings",
  "menu-compact-mode",
  "menu-always-on-top",
  "change-track",
  "playback-status",
  "time-update",
  "track-ending-soon",
  "track-finished",
  "metadata-updated",
  "system-play",
  "system-pause",
  "system-toggle",
  "system-next",
  "system-prev",
  "show-toast",
] as const satisfies readonly (keyof NativeEventMap)[];

export const PAGE_EVENT_NAMES = [
  "sync-settings",
  "show-toast",
  "system-play",
  "system-pause",
  "system-toggle",
  "system-next",
  "system-prev",
  "system-volume",
  "system-volume-relative",
  "system-seek-relative",
  "system-always-on-top",
  "system-eq-toggle",
  "system-next-eq",
  "system-prev-eq",
  "system-repeat-toggle",
  "system-shuffle-toggle",
] as const satisfies readonly PageEventName[];

export const WINDOW_EVENT_NAMES = [
  "window:focus-changed",
  "window:resized",
  "window:drag-drop",
] as const satisfies readonly (keyof WindowEventMap)[];

type MissingNative = Exclude<keyof NativeEventMap, (typeof NATIVE_EVENT_NAMES)[number]>;
type MissingPage = Exclude<PageEventName, (typeof PAGE_EVENT_NAMES)[number]>;
const _everyEventListed: [MissingNative | MissingPage] extends [never] ? true : never = true;
void _everyEventListed;
