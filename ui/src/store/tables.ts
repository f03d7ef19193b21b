// Fixed tables of the page: equalizer bands and presets, built-in themes, custom theme
// slots, the theme cycle, and the colour functions that derive a custom slot's palette.
import type { CustomThemeSlot, CustomThemes } from "../bridge/types";

export interface EqBand {
  label: string;
  key: string;
}

// Band order is the index passed to update_eq.
export const EQ_BANDS: readonly EqBand[] = [
  { label: "32", key: "32Hz" },
  { label: "64", key: "64Hz" },
  { label: "125", key: "125Hz" },
  { label: "250", key: "250Hz" },
  { label: "500", key: "500Hz" },
  { label: "1k", key: "1kHz" },
  { label: "2k", key: "2kHz" },
  { label: "4k", key: "4kHz" },
  { label: "8k", key: "8kHz" },
  { label: "16k", key: "16kHz" },
];

// Decibels per band. The order is the order of the preset list and of preset cycling.
// "Custom" only holds its place: choosing it restores the user's own curve.
export const EQ_PRESETS: Readonly<Record<string, readonly number[]>> = {
  Flat: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  "Bass Boost": [6, 5, 4, 2, 0, 0, 0, 0, 0, 0],
  "Treble Boost": [0, 0, 0, 0, 0, 0, 1, 3, 5, 6],
  Rock: [5, 3, 2, 0, -1, -1, 1, 2, 4, 5],
  Pop: [-1, 2, 3, 4, 3, 0, -2, -2, -1, -1],
  Jazz: [4, 2, 1, 2, -2, -2, 0, 1, 2, 4],
  Classical: [5, 3, 1, 1, -1, -1, 0, 2, 4, 5],
  Electronic: [6, 4, 1, 0, -2, 0, 2, 3, 5, 6],
  "Vocal Boost": [-3, -2, -1, 2, 4, 5, 4, 2, -1, -2],
  Custom: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
};

export const EQ_PRESET_NAMES: readonly string[] = Object.keys(EQ_PRESETS);

export const dbToGain = (db: number): number => Math.pow(10, db / 20);
export const gainToDb = (gain: number): number => 20 * Math.log10(gain);

export interface ThemeInfo {
  id: string;
  name: string;
  primary: string;
  bg: string;
}

// Built-in themes; primary and bg equal the theme's --primary and --background.
export const THEMES: readonly ThemeInfo[] = [
  { id: "dark", name: "Dark Slate", primary: "#38bdf8", bg: "#0f172a" },
  { id: "zest", name: "Zest Orange", primary: "#f59e0b", bg: "#1c1917" },
  { id: "vibrant", name: "Vibrant Purple", primary: "#d946ef", bg: "#1e1b4b" },
  { id: "midnight", name: "Midnight", primary: "#22d3ee", bg: "#020617" },
  { id: "snow", name: "Snow White", primary: "#3b82f6", bg: "#f8fafc" },
  { id: "mica", name: "Emerald Dream", primary: "#16a34a", bg: "#dcfce7" },
  { id: "rose", name: "Rose Water", primary: "#f43f5e", bg: "#fff1f2" },
  { id: "parchment", name: "Parchment", primary: "#d97706", bg: "#fefaf3" },
];

export const CUSTOM_THEME_SLOTS: readonly { id: string; name: string }[] = [
  { id: "custom1", name: "Custom Prime" },
  { id: "custom2", name: "Custom Second" },
  { id: "custom3", name: "Custom Third" },
];

// The slots a new store starts with, and what resetting the custom themes restores.
export function defaultCustomThemes(): CustomThemes {
  return {
    custom1: { primary: "#38bdf8", bg: "#0f172a" },
    custom2: { primary: "#E32400", bg: "#232323", accent: "#FFFFFF", isAdvanced: true },
    custom3: { primary: "#0ea5e9", bg: "#f0f9ff" },
  };
}

export const THEME_CYCLE: readonly string[] = [...THEMES.map((t) => t.id), ...CUSTOM_THEME_SLOTS.map((s) => s.id)];

// Themes whose background is light (the cover shade and caption colours follow this).
export const LIGHT_THEMES: readonly string[] = ["snow", "mica", "rose", "parchment"];

export function isCustomThemeId(id: string): boolean {
  return id.startsWith("custom");
}

export function getThemeName(id: string): string {
  const theme = THEMES.find((t) => t.id === id);
  if (theme) return theme.name;
  const slot = CUSTOM_THEME_SLOTS.find((s) => s.id === id);
  if (slot) return slot.name;
  return id.charAt(0).toUpperCase() + id.slice(1);
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export function hexToRgb(hex: string): Rgb {
  const h = hex.replace(/^#/, "");
  return {
    r: parseInt(h.slice(0, 2), 16),
    g: parseInt(h.slice(2, 4), 16),
    b: parseInt(h.slice(4, 6), 16),
  };
}

export function rgbToHex({ r, g, b }: Rgb): string {
  const part = (v: number) => Math.round(v).toString(16).padStart(2, "0");
  return `#${part(r)}${part(g)}${part(b)}`;
}

// Perceived brightness from 0 to 255.
export function getLuminance(hex: string): number {
  const { r, g, b } = hexToRgb(hex);
  return (299 * r + 587 * g + 114 * b) / 1000;
}

export function mixColors(a: string, b: string, t: number): string {
  const x = hexToRgb(a);
  const y = hexToRgb(b);
  return rgbToHex({
    r: x.r * (1 - t) + y.r * t,
    g: x.g * (1 - t) + y.g * t,
    b: x.b * (1 - t) + y.b * t,
  });
}

export function getContrastText(color: string): string {
  return getLuminance(color) < 128 ? "#f1f5f9" : "#0f172a";
}

// A background counts as light when it is a #rrggbb colour of luminance 128 or more; any
// other text counts as dark.
export function isLightBackground(hex: string): boolean {
  const h = hex.replace(/^#/, "");
  return h.length === 6 && getLuminance(hex) >= 128;
}

export interface ThemePalette {
  background: string;
  foreground: string;
  primary: string;
  accent: string;
  accentForeground: string;
  card: string;
  border: string;
}

export function deriveThemePalette(bg: string, primary: string): ThemePalette {
  const dark = getLuminance(bg) < 128;
  const toward = dark ? "#ffffff" : "#000000";
  const accent = mixColors(bg, primary, 0.15);
  return {
    background: bg,
    foreground: dark ? "#f1f5f9" : "#0f172a",
    primary,
    accent,
    accentForeground: getContrastText(accent),
    card: mixColors(bg, toward, 0.06),
    border: mixColors(bg, toward, 0.15),
  };
}

export type { CustomThemeSlot };
