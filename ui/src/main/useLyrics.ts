// The current track's lyrics at the current position. The text is parsed once per lyrics
// text; a time update only looks up the active line, and the view renders again only when
// that line changes.
import { useMemo } from "react";
import { usePlayerStore, useShownPlayerStore } from "../store";
import { activeIndexAt, lyricsWithLine, parseLyrics, type LyricsState } from "./lyrics";

export function useLyrics(): LyricsState {
  const text = usePlayerStore((s) => s.currentTrack?.lyrics ?? null);
  const parsed = useMemo(() => parseLyrics(text), [text]);
  const index = useShownPlayerStore((s) => (parsed.isSynchronized ? activeIndexAt(parsed.lines, s.currentTime) : -1));
  return useMemo(() => lyricsWithLine(parsed, index), [parsed, index]);
}
