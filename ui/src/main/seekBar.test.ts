import { describe, expect, it } from "vitest";
import { fillFraction } from "./SeekBar";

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
});
