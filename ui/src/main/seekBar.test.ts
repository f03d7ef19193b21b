import { describe, expect, it } from "vitest";
import { fillFraction, followedPosition } from "./SeekBar";

describe("seek bar fill", () => {
  it.each([
    // fraction, track width, drawn fraction
    [0.5, 300, 0.5],
    [0.0016, 300, 0], // 0.48 px: not yet a pixel
    [0.0017, 300, 1 / 300], // 0.51 px: the first pixel
    [0.3345, 300, 100 / 300], // 100.35 px
    [1, 280, 1],
    [0.123, 0, 0.123], // width not known yet: drawn as it is
  ])("%s of a %s px track is drawn as %s", (fraction, width, drawn) => {
    expect(fillFraction(fraction, width)).toBeCloseTo(drawn, 12);
  });

  it("moves the fill only when a whole pixel is crossed", () => {
    // A 5-minute track on a 280 px bar, updated every 100 ms: the drawn fill changes about
    // once a second, not ten times.
    const drawn = new Set<number>();
    for (let t = 0; t <= 10; t += 0.1) drawn.add(fillFraction(t / 300, 280));
    expect(drawn.size).toBeLessThanOrEqual(11);
    expect(drawn.size).toBeGreaterThanOrEqual(9);
  });

  it.each([
    // duration (s), track width (px): whether the fill moves only where the time text does
    [300, 280, true], // a pixel holds about a second: the fill waits for the second
    [4503, 286, true],
    [30, 280, false], // several pixels a second: the fill moves on its own
  ])("a %s s track on a %s px bar: fill moves only with the shown second: %s", (duration, width, withText) => {
    let fill = -1;
    let text = -1;
    let alone = 0;
    let moves = 0;
    for (let i = 0; i <= 600; i++) {
      const t = i * 0.1 + 0.03; // time updates every 100 ms, off the second boundaries
      const f = fillFraction(followedPosition(t, duration, width) / duration, width);
      const shown = Math.floor(t);
      if (f !== fill && i > 0) {
        moves++;
        if (shown === text) alone++;
      }
      fill = f;
      text = shown;
    }
    expect(moves).toBeGreaterThan(0);
    if (withText) expect(alone).toBe(0);
    else expect(alone).toBeGreaterThan(0);
  });
});
