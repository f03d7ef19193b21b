import { describe, expect, it } from "vitest";
// The style sheet itself, as shipped (the test config lets Vitest load it as text).
import themesCss from "../styles/themes.css?raw";
import {
  EQ_PRESET_NAMES,
  EQ_PRESETS,
  THEME_CYCLE,
  THEMES,
  dbToGain,
  deriveThemePalette,
  gainToDb,
  getContrastText,
  getLuminance,
  getThemeName,
  hexToRgb,
  isLightBackground,
  mixColors,
  rgbToHex,
} from "./tables";

describe("palette derivation", () => {
  it.each([
    [
      "custom1 default",
      "#0f172a",
      "#38bdf8",
      { foreground: "#f1f5f9", card: "#1d2537", border: "#333a4a", accent: "#153049", accentForeground: "#f1f5f9" },
    ],
    [
      "custom3 default",
      "#f0f9ff",
      "#0ea5e9",
      { foreground: "#0f172a", card: "#e2eaf0", border: "#ccd4d9", accent: "#ceecfc", accentForeground: "#0f172a" },
    ],
  ])("%s (bg %s, primary %s)", (_, bg, primary, expected) => {
    expect(deriveThemePalette(bg, primary)).toEqual({ background: bg, primary, ...expected });
  });

  it.each([
    ["#0f172a", 22.774, "#f1f5f9"],
    ["#f0f9ff", 246.993, "#0f172a"],
    ["#38bdf8", 155.959, "#0f172a"],
    ["#000000", 0, "#f1f5f9"],
    ["#ffffff", 255, "#0f172a"],
  ])("luminance of %s is %d, contrast text %s", (hex, lum, text) => {
    expect(getLuminance(hex)).toBeCloseTo(lum, 6);
    expect(getContrastText(hex)).toBe(text);
  });

  it("the light test counts anything but six hex digits as dark", () => {
    expect(isLightBackground("#f0f9ff")).toBe(true);
    expect(isLightBackground("f0f9ff")).toBe(true);
    expect(isLightBackground("#fff")).toBe(false);
    expect(isLightBackground("")).toBe(false);
    expect(isLightBackground("#0f172a")).toBe(false);
  });

  it("colour conversions round to the nearest channel and write lower case", () => {
    expect(hexToRgb("#E32400")).toEqual({ r: 227, g: 36, b: 0 });
    expect(rgbToHex({ r: 15.5, g: 0.4, b: 254.6 })).toBe("#1000ff");
    expect(mixColors("#000000", "#ffffff", 0.5)).toBe("#808080");
  });
});

describe("names and cycles", () => {
  it.each([
    ["dark", "Dark Slate"],
    ["mica", "Emerald Dream"],
    ["custom2", "Custom Second"],
    ["ocean", "Ocean"],
  ])("getThemeName(%s) = %s", (id, name) => {
    expect(getThemeName(id)).toBe(name);
  });

  it("cycles over eleven themes and ten presets in table order", () => {
    expect(THEME_CYCLE).toEqual([
      "dark", "zest", "vibrant", "midnight", "snow", "mica", "rose", "parchment", "custom1", "custom2", "custom3",
    ]);
    expect(EQ_PRESET_NAMES).toEqual([
      "Flat", "Bass Boost", "Treble Boost", "Rock", "Pop", "Jazz", "Classical", "Electronic", "Vocal Boost", "Custom",
    ]);
    for (const name of EQ_PRESET_NAMES) expect(EQ_PRESETS[name]).toHaveLength(10);
  });

  it("converts decibels to linear gains and back", () => {
    expect(dbToGain(0)).toBe(1);
    expect(dbToGain(6)).toBeCloseTo(1.99526, 5);
    expect(dbToGain(-20)).toBeCloseTo(0.1, 10);
    expect(gainToDb(dbToGain(-3.5))).toBeCloseTo(-3.5, 10);
  });
});

describe("theme style sheet", () => {
  function blocks(css: string): Map<string, Record<string, string>> {
    const out = new Map<string, Record<string, string>>();
    for (const m of css.matchAll(/:root(?:\[data-theme="([a-z0-9]+)"\])?\s*\{([^}]*)\}/g)) {
      const vars: Record<string, string> = {};
      for (const d of m[2].matchAll(/(--[a-z-]+):\s*([^;]+);/g)) vars[d[1]] = d[2].trim();
      out.set(m[1] ?? "(default)", vars);
    }
    return out;
  }
  const sheet = blocks(themesCss);
  const VARIABLES = [
    "--background", "--foreground", "--primary", "--primary-hover", "--primary-foreground", "--accent",
    "--accent-foreground", "--accent-foreground-muted", "--card", "--border", "--input", "--ring",
  ];

  it("holds a block for every built-in theme and the default, each with all twelve variables", () => {
    expect([...sheet.keys()].sort()).toEqual([...THEMES.map((t) => t.id), "(default)"].sort());
    for (const vars of sheet.values()) expect(Object.keys(vars).sort()).toEqual([...VARIABLES].sort());
  });

  it.each(THEMES.map((t) => [t.id, t.primary, t.bg]))(
    "the %s block shows the preview colours %s on %s",
    (id, primary, bg) => {
      expect(sheet.get(id)?.["--primary"]).toBe(primary);
      expect(sheet.get(id)?.["--background"]).toBe(bg);
    },
  );
});
