// Lyrics: LRC time stamps or plain text, the one-line preview, and the line that belongs to
// a playback position.

export interface LyricLine {
  time: number;
  text: string;
}

export interface ParsedLyrics {
  isSynchronized: boolean;
  lines: LyricLine[];
  plainText: string | null;
  firstLine: string | null;
}

export interface LyricsState extends ParsedLyrics {
  activeIndex: number;
  activeLine: string;
}

// [mm:ss.xx], [mm:ss:xx] or [mm:ss.xxx]: two-digit minutes and seconds, two or three
// fraction digits.
const STAMP = /\[(\d{2}):(\d{2})[.:](\d{2,3})\]/g;
const HAS_STAMP = /\[\d{2}:\d{2}[.:]\d{2,3}\]/;
const INFO_TAG = /\[(?:ti|ar|al|by|offset|length):[^\]]*\]/gi;
const SECTION_TAG = /\[(?:verse|chorus|bridge|hook|intro|outro|instrumental|solo|guitar|drum|piano)[^\]]*\]/gi;

// A lyric line leaves, and the next one comes in, in this time each (milliseconds), in this
// many steps.
export const LINE_MS = 200;
export const LINE_STEPS = 3;
export const NO_LINE = "...";

export function stripSectionTags(text: string): string {
  return text.replace(SECTION_TAG, "").trim();
}

export function parseLyrics(text: string | null | undefined): ParsedLyrics {
  if (!text) return { isSynchronized: false, lines: [], plainText: null, firstLine: null };
  if (HAS_STAMP.test(text)) {
    const lines: LyricLine[] = [];
    for (const line of text.split("\n")) {
      const stamps = [...line.matchAll(STAMP)];
      if (stamps.length === 0) continue;
      const last = stamps[stamps.length - 1];
      const lyric = line.slice(last.index! + last[0].length).trim();
      if (lyric === "") continue;
      for (const m of stamps) {
        const fraction = m[3].length === 2 ? Number(m[3]) / 100 : Number(m[3]) / 1000;
        lines.push({ time: Number(m[1]) * 60 + Number(m[2]) + fraction, text: lyric });
      }
    }
    // Array.prototype.sort is stable: equal times keep their order.
    lines.sort((a, b) => a.time - b.time);
    return {
      isSynchronized: true,
      lines,
      plainText: null,
      firstLine: lines.length > 0 ? stripSectionTags(lines[0].text) : null,
    };
  }
  const plainText = text.replace(INFO_TAG, "").trim();
  const preview = plainText
    .split("\n")
    .map(stripSectionTags)
    .find((l) => l !== "");
  return { isSynchronized: false, lines: [], plainText, firstLine: preview ?? "Lyrics" };
}

// Index of the last line whose time has been reached; -1 before the first.
export function activeIndexAt(lines: readonly LyricLine[], seconds: number): number {
  let index = -1;
  for (let i = 0; i < lines.length; i++) {
    if (seconds >= lines[i].time) index = i;
    else break;
  }
  return index;
}

export function lyricsAt(parsed: ParsedLyrics, seconds: number): LyricsState {
  return lyricsWithLine(parsed, parsed.isSynchronized ? activeIndexAt(parsed.lines, seconds) : -1);
}

// The lyrics state with this line active (-1: none).
export function lyricsWithLine(parsed: ParsedLyrics, activeIndex: number): LyricsState {
  const stripped = activeIndex >= 0 ? stripSectionTags(parsed.lines[activeIndex].text) : "";
  return { ...parsed, activeIndex, activeLine: stripped === "" ? NO_LINE : stripped };
}

// Whether the caption's lyric row has something to show.
export function hasCaptionLine(l: LyricsState): boolean {
  return l.isSynchronized ? l.activeLine !== NO_LINE : l.firstLine !== null;
}

export const MIN_LYRICS_FONT = 12;
export const MAX_LYRICS_FONT = 50;

// The lyrics font size after one wheel step: wheel down makes it smaller, anything else larger.
export function wheelFontSize(size: number, deltaY: number): number {
  const next = deltaY > 0 ? size - 1 : size + 1;
  return Math.min(MAX_LYRICS_FONT, Math.max(MIN_LYRICS_FONT, next));
}
