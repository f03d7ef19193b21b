// Putting tracks into the player: files handed to the program ("file-opened"), the
// playlist panel's dialogs, and files dropped on the main window.
import { errorText, type Bridge } from "../bridge";
import type { Track } from "../bridge/types";
import * as dialog from "../bridge/plugins/dialog";
import type { DropZone, PlayerStore } from "../store";
import type { SizedWindow } from "./layout";

const PLAYLIST_EXTENSIONS = [".m3u", ".pls", ".cue"];

export const isPlaylistFile = (path: string) => {
  const lower = path.toLowerCase();
  return PLAYLIST_EXTENSIONS.some((ext) => lower.endsWith(ext));
};

interface Found {
  list: Track[] | null;
  start: string | null;
}

// A command whose failure counts as no list.
async function listOf(pending: Promise<Track[]>): Promise<Track[] | null> {
  try {
    const list = await pending;
    return Array.isArray(list) ? list : null;
  } catch {
    return null;
  }
}

// One path that is not a playlist: a folder plays its tracks; a file (its scan as a folder
// fails) plays its folder starting at the file. A folder that scans to nothing is not
// retried as a file.
async function folderOrFile(bridge: Bridge, path: string): Promise<Found> {
  try {
    return { list: await bridge.scanDirectory({ path }), start: null };
  } catch {
    // not a folder
  }
  let parent: string;
  try {
    parent = await bridge.getParentDir({ path });
  } catch {
    return { list: null, start: null };
  }
  if (typeof parent !== "string" || parent === "") return { list: null, start: null };
  return { list: await listOf(bridge.scanDirectory({ path: parent })), start: path };
}

function pathsOf(payload: unknown): string[] {
  return Array.isArray(payload) ? payload.filter((p): p is string => typeof p === "string") : [];
}

// Files handed to the program: at launch, by a later start, or by the desktop.
export async function openFiles(store: PlayerStore, bridge: Bridge, payload: unknown): Promise<void> {
  const paths = pathsOf(payload);
  if (paths.length === 0) return;
  try {
    let found: Found;
    if (paths.length > 1) found = { list: await listOf(bridge.scanTracks({ paths })), start: null };
    else if (isPlaylistFile(paths[0])) found = { list: await listOf(bridge.loadM3u({ path: paths[0] })), start: null };
    else found = await folderOrFile(bridge, paths[0]);
    if (found.list && found.list.length > 0) await store.getState().setPlaylist(found.list, found.start);
  } catch (e) {
    console.error("Failed to open file:", errorText(e));
  }
}

export const AUDIO_FILTER = { name: "Audio", extensions: ["mp3", "flac", "wav", "m4a", "ogg"] };
export const PLAYLIST_FILTER = { name: "Playlist", extensions: ["m3u", "pls", "cue"] };

// The playlist panel's buttons and the playlist menu's entries.
export async function addTracks(store: PlayerStore, bridge: Bridge): Promise<void> {
  const chosen = await dialog.open({ title: "Select Music Tracks", multiple: true, filters: [AUDIO_FILTER] });
  const paths = typeof chosen === "string" ? [chosen] : chosen;
  if (!Array.isArray(paths) || paths.length === 0) return;
  const tracks = await bridge.scanTracks({ paths });
  // Replaces the playlist even when nothing playable was chosen.
  await store.getState().setPlaylist(tracks, paths[0]);
}

export async function openFolder(store: PlayerStore, bridge: Bridge): Promise<void> {
  const path = await dialog.open({ title: "Select Music Folder", directory: true });
  if (typeof path !== "string" || path === "") return;
  const tracks = await bridge.scanDirectory({ path });
  await store.getState().setPlaylist(tracks, null);
}

export async function loadPlaylist(store: PlayerStore, bridge: Bridge): Promise<void> {
  try {
    const path = await dialog.open({ title: "Load Playlist", multiple: false, filters: [PLAYLIST_FILTER] });
    if (typeof path !== "string" || path === "") return;
    const tracks = await bridge.loadM3u({ path });
    if (Array.isArray(tracks) && tracks.length > 0) await store.getState().setPlaylist(tracks, null);
  } catch (e) {
    console.error("Failed to load playlist", errorText(e));
  }
}

export async function savePlaylist(store: PlayerStore, bridge: Bridge): Promise<void> {
  const { playlist } = store.getState();
  if (playlist.length === 0) return;
  try {
    const path = await dialog.save({ title: "Save Playlist", filters: [{ name: "Playlist", extensions: ["m3u"] }] });
    if (typeof path !== "string" || path === "") return;
    await bridge.saveM3u({ path, tracks: playlist });
  } catch (e) {
    console.error("Failed to save m3u", errorText(e));
  }
}

// The panel's buttons report a failed scan here; the playlist stays as it was.
export function reportAddFailure(e: unknown): void {
  console.error("Failed to add tracks:", errorText(e));
}

export interface DragDropNotice {
  type?: unknown;
  paths?: unknown;
  position?: { x?: unknown; y?: unknown } | null;
}

export interface DropHandler {
  handle(notice: DragDropNotice): Promise<void>;
  // The window's logical height kept since the last enter (0 until first read).
  readonly windowHeight: number;
}

// Files dragged over and dropped on the main window. The bottom zone (append) is the lower
// 40% of the window and exists only in the normal view with the playlist open; everywhere
// else a drop replaces the playlist.
export function createDropHandler(
  store: PlayerStore,
  bridge: Bridge,
  win: SizedWindow,
  screenHeight: () => number = () => window.screen?.height ?? Infinity,
): DropHandler {
  let windowHeight = 0;
  let scale = 1;

  const zoneAt = (position: DragDropNotice["position"]): DropZone => {
    const { isCompact, isPlaylistOpen } = store.getState();
    if (isCompact || !isPlaylistOpen || !(windowHeight > 0)) return "top";
    const y = typeof position?.y === "number" ? position.y / scale : 0;
    return y > 0.6 * Math.min(windowHeight, screenHeight()) ? "bottom" : "top";
  };

  const state = () => store.getState();

  const enter = async (paths: string[]) => {
    state().setDragState(true, false, null);
    try {
      const [size, factor] = await Promise.all([win.innerSize(), win.scaleFactor()]);
      scale = factor > 0 ? factor : 1;
      windowHeight = size.height / scale;
    } catch {
      // keep the last known height
    }
    let valid = false;
    try {
      valid = (await bridge.checkPlayableMedia({ paths })) === true;
    } catch {
      valid = false;
    }
    if (state().isDragging) state().setDragState(true, valid, state().dragHoverZone);
  };

  const drop = async (paths: string[], position: DragDropNotice["position"]) => {
    const { dragValid } = state();
    state().setDragState(false, false, null);
    if (!dragValid || paths.length === 0) return;
    const zone = zoneAt(position);
    try {
      let found: Found;
      const first = paths[0];
      if (paths.length > 1) found = { list: await listOf(bridge.scanTracks({ paths })), start: null };
      else if (isPlaylistFile(first)) found = { list: await listOf(bridge.loadM3u({ path: first })), start: null };
      else if (zone === "top") found = await folderOrFile(bridge, first);
      else found = { list: await listOf(bridge.scanTracks({ paths: [first] })), start: null };
      if (!found.list || found.list.length === 0) return;
      if (zone === "bottom") state().appendPlaylist(found.list);
      else await state().setPlaylist(found.list, found.start);
    } catch (e) {
      console.error("Failed to parse drop", errorText(e));
    }
  };

  return {
    get windowHeight() {
      return windowHeight;
    },
    async handle(notice) {
      switch (notice?.type) {
        case "enter":
          return enter(pathsOf(notice.paths));
        case "over": {
          if (!state().isDragging) return;
          const zone = zoneAt(notice.position);
          if (zone !== state().dragHoverZone) state().setDragState(true, state().dragValid, zone);
          return;
        }
        case "leave":
          state().setDragState(false, false, null);
          return;
        case "drop":
          return drop(pathsOf(notice.paths), notice.position);
      }
    },
  };
}

