import { describe, expect, it } from "vitest";
import { formatClock, formatDuration, isLightArea, isLightOverlay, outlineShadow } from "./appearance";

describe("times", () => {
  it.each([
    [null, "0:00", "--:--"],
    [0, "0:00", "--:--"],
    [7.9, "0:07", "0:07"],
    [187, "3:07", "3:07"],
    [4503, "75:03", "75:03"],
    [4512, "75:12", "75:12"],
  ])("%s s reads %s on the bar and %s in the list", (s, clock, duration) => {
    expect(formatClock(s)).toBe(clock);
    expect(formatDuration(s)).toBe(duration);
  });
});

describe("light or dark", () => {
  it.each([
    ["snow", "#0f172a", true, true],
    ["mica", "#0f172a", true, true],
    ["rose", "#0f172a", true, false],
    ["parchment", "#0f172a", true, false],
    ["dark", "#ffffff", false, false],
    ["custom2", "#f0f9ff", true, true],
    ["custom1", "#0f172a", false, false],
    ["custom3", "#fff", false, false],
  ])("%s with background %s: area light %s, overlay light %s", (theme, bg, area, overlay) => {
    expect(isLightArea(theme, bg)).toBe(area);
    expect(isLightOverlay(theme, bg)).toBe(overlay);
  });
});

describe("outlineShadow", () => {
  it("is eight hard shadows around the text, or none", () => {
    expect(outlineShadow(false, 1, 2)).toBe("none");
    const parts = outlineShadow(true, 0.5, 2).split(/, (?=-?\d+px)/);
    expect(parts).toEqual([
      "-2px -2px 0 rgba(0, 0, 0, 0.5)",
      "2px -2px 0 rgba(0, 0, 0, 0.5)",
      "-2px 2px 0 rgba(0, 0, 0, 0.5)",
      "2px 2px 0 rgba(0, 0, 0, 0.5)",
      "0px -2px 0 rgba(0, 0, 0, 0.5)",
      "0px 2px 0 rgba(0, 0, 0, 0.5)",
      "-2px 0px 0 rgba(0, 0, 0, 0.5)",
      "2px 0px 0 rgba(0, 0, 0, 0.5)",
    ]);
  });
});
