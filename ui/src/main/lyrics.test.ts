import { describe, expect, it } from "vitest";
import { hasCaptionLine, lyricsAt, parseLyrics, stripSectionTags, wheelFontSize } from "./lyrics";

describe("parseLyrics", () => {
  it.each([
    ["[01:02:50]Hello", 62.5],
    ["[01:02.500]Hello", 62.5],
    ["[01:02.05]Hello", 62.05],
    ["[01:02.005]Hello", 62.005],
  ])("%s is one entry at %s s", (text, time) => {
    const p = parseLyrics(text);
    expect(p.isSynchronized).toBe(true);
    expect(p.lines).toEqual([{ time, text: "Hello" }]);
    expect(p.plainText).toBeNull();
  });

  it.each(["[1:02.50]Hello", "[01:02.5]Hello", "[01:02]Hello"])("%s has no stamp and is plain", (text) => {
    const p = parseLyrics(text);
    expect(p.isSynchronized).toBe(false);
    expect(p.plainText).toBe(text);
    expect(p.firstLine).toBe(text);
  });

  it("gives one entry per stamp, drops stamp-only and tag lines, and sorts stably by time", () => {
    const text = [
      "[ar:Someone]",
      "[00:20.00]B",
      "[00:10.00][00:20.00]Again",
      "[00:30.00]",
      "note without stamp",
      "[00:05.00]  [Chorus] First  ",
    ].join("\n");
    const p = parseLyrics(text);
    expect(p.lines).toEqual([
      { time: 5, text: "[Chorus] First" },
      { time: 10, text: "Again" },
      { time: 20, text: "B" },
      { time: 20, text: "Again" },
    ]);
    expect(p.firstLine).toBe("First");
  });

  it("accepts a stamp anywhere in the line and keeps the text after the last one", () => {
    expect(parseLyrics("x [00:01.00] y [00:02.00] z").lines).toEqual([
      { time: 1, text: "z" },
      { time: 2, text: "z" },
    ]);
  });

  it.each([
    ["[ti:Song]\n[AR:Me]\n\nFirst line\nSecond", "First line\nSecond", "First line"],
    ["[Verse 1]\n[Chorus]\n", "[Verse 1]\n[Chorus]", "Lyrics"],
    ["[offset:+200]\n[Intro] Hi there", "[Intro] Hi there", "Hi there"],
    ["[ti:Only]", "", "Lyrics"],
  ])("plain text %j keeps %j with preview %j", (text, plain, first) => {
    const p = parseLyrics(text);
    expect(p.isSynchronized).toBe(false);
    expect(p.plainText).toBe(plain);
    expect(p.firstLine).toBe(first);
  });

  it.each([null, undefined, ""])("no text (%j) gives nothing", (text) => {
    expect(parseLyrics(text)).toEqual({ isSynchronized: false, lines: [], plainText: null, firstLine: null });
  });

  it("a stamped text whose lines are all empty has no entries and no preview", () => {
    expect(parseLyrics("[00:01.00]\n[00:02.00]   ")).toEqual({
      isSynchronized: true,
      lines: [],
      plainText: null,
      firstLine: null,
    });
  });
});

describe("stripSectionTags", () => {
  it.each([
    ["[Chorus] Hello", "Hello"],
    ["[Pre-Chorus] Hello", "[Pre-Chorus] Hello"],
    ["[guitar solo] [Pianoforte]Hi [CHORUS 2]", "Hi"],
    ["  [Bridge]  ", ""],
  ])("%j -> %j", (text, out) => expect(stripSectionTags(text)).toBe(out));
});

describe("active line", () => {
  const parsed = parseLyrics("[00:10.00]One\n[00:20.00][Verse 1]\n[00:30.00][Chorus] Three");
  it.each([
    [0, -1, "..."],
    [9.99, -1, "..."],
    [10, 0, "One"],
    [25, 1, "..."],
    [30, 2, "Three"],
    [999, 2, "Three"],
  ])("at %s s: index %s, line %j", (t, index, line) => {
    const l = lyricsAt(parsed, t);
    expect([l.activeIndex, l.activeLine]).toEqual([index, line]);
  });

  it("plain lyrics have no active line but a caption line", () => {
    const l = lyricsAt(parseLyrics("Hello"), 12);
    expect([l.activeIndex, l.activeLine, hasCaptionLine(l)]).toEqual([-1, "...", true]);
  });

  it("the caption row is hidden before the first synchronized line", () => {
    expect(hasCaptionLine(lyricsAt(parsed, 5))).toBe(false);
    expect(hasCaptionLine(lyricsAt(parsed, 10))).toBe(true);
  });
});

describe("wheelFontSize", () => {
  it.each([
    [50, -1, 50],
    [12, 1, 12],
    [15, 1, 14],
    [14, 0, 15],
    [24, -3, 25],
  ])("size %s with deltaY %s gives %s", (size, dy, out) => expect(wheelFontSize(size, dy)).toBe(out));
});
