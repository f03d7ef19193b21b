import { describe, expect, it } from "vitest";
import { BARS, DISC, PULSE, barScale } from "./indicators";

// The moments (ms) in [0, ms) at which an indicator steps.
const stepsOver = (ms: number, stepMs: number) => {
  const out = new Set<number>();
  for (let t = 0; t < ms; t += stepMs) out.add(t);
  return out;
};

describe("indicator steps", () => {
  const over = 8000; // one whole turn of the disc, four pulses
  it("the disc and the pulse step only in the bars' frames, and every pulse step is a disc step", () => {
    const bars = stepsOver(over, BARS.stepMs);
    const disc = stepsOver(over, DISC.stepMs);
    const pulse = stepsOver(over, PULSE.stepMs);
    for (const above of [disc, pulse]) expect([...above].filter((t) => !bars.has(t))).toEqual([]);
    expect([...pulse].filter((t) => !disc.has(t))).toEqual([]);
  });

  it.each([
    // bar, ms each way
    [0, 500],
    [1, 700],
    [2, 600],
  ])("bar %i goes along its path and back in %i ms each way", (bar, halfMs) => {
    const { points } = BARS.bars[bar];
    const at = (ms: number) => barScale(bar, ms / BARS.stepMs);
    expect(at(0)).toBeCloseTo(points[0], 12);
    expect(at(halfMs)).toBeCloseTo(points[2], 12);
    expect(at(halfMs / 2)).toBeCloseTo(points[1], 12);
    expect(at(2 * halfMs)).toBeCloseTo(points[0], 12);
    // Every drawn step is on the path, between its lowest and highest points.
    for (let s = 0; s < 64; s++) {
      const v = barScale(bar, s);
      expect(v).toBeGreaterThanOrEqual(Math.min(...points) - 1e-12);
      expect(v).toBeLessThanOrEqual(Math.max(...points) + 1e-12);
    }
  });
});
