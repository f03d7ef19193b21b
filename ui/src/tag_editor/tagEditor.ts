// The tag editor's rules that do not depend on the view: which file a drop brings, and the
// record a save sends.
import type { Track, TrackInput } from "../bridge/types";

export type DropKind = "cover" | "lyrics" | "audio";

const IMAGE = /\.(jpg|jpeg|png|webp|gif)$/i;
const LYRICS = /\.lrc$/i;
const AUDIO = /\.(mp3|flac|wav|m4a|ogg|aac|alac)$/i;

// What the first of the dragged paths would do; null for any other kind of file.
export function dropKindOf(path: string | undefined): DropKind | null {
  if (typeof path !== "string") return null;
  if (IMAGE.test(path)) return "cover";
  if (LYRICS.test(path)) return "lyrics";
  if (AUDIO.test(path)) return "audio";
  return null;
}

// The file to edit: the "path" query parameter of the page address, "" when absent.
export function pathFromSearch(search: string): string {
  return new URLSearchParams(search).get("path") ?? "";
}

export interface TagForm {
  name: string;
  artist: string;
  album: string;
  lyrics: string;
}

export const EMPTY_FORM: TagForm = { name: "", artist: "", album: "", lyrics: "" };

export function formFromTrack(track: Track): TagForm {
  return {
    name: track.name ?? "",
    artist: track.artist ?? "",
    album: track.album ?? "",
    lyrics: track.lyrics ?? "",
  };
}

// The loaded track with the four edited texts. The title goes as typed (also empty); an
// empty artist, album or lyrics goes as null, which leaves that tag of the file as it is.
// Every other field, the cover included, travels as loaded.
export function buildUpdate(track: Track, form: TagForm): TrackInput {
  return {
    ...track,
    name: form.name,
    artist: form.artist || null,
    album: form.album || null,
    lyrics: form.lyrics || null,
  };
}
