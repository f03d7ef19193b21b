// The current track's lyrics at the current position. The text is parsed once per lyrics
// text; the 100 ms time updates only look up the active line.
import { useMemo } from "react";
import { usePlayerStore } from "../store";
import { lyricsAt, parseLyrics, type LyricsState } from "./lyrics";

export function useLyrics(): LyricsState {
  const text = usePlayerStore((s) => s.currentTrack?.lyrics ?? null);
  const time = usePlayerStore((s) => s.currentTime);
  const parsed = useMemo(() => parseLyrics(text), [text]);
  return useMemo(() => lyricsAt(parsed, time), [parsed, time]);
}
