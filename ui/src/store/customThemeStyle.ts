// The style rule that gives the custom theme ids their variables, computed from the active
// slot (or, under a built-in theme, from the two custom colours).
import type { CustomThemes } from "../bridge/types";
import { deriveThemePalette, getContrastText, getLuminance } from "./tables";

export const CUSTOM_THEME_STYLE_ID = "custom-theme-style";

export interface CustomThemeInput {
  activeTheme: string;
  customThemes: CustomThemes;
  customPrimaryColor: string;
  customBackgroundColor: string;
}

export function customThemeCss({ activeTheme, customThemes, customPrimaryColor, customBackgroundColor }: CustomThemeInput): string {
  const slot = Object.hasOwn(customThemes, activeTheme) ? customThemes[activeTheme] : undefined;
  const bg = slot?.bg || customBackgroundColor;
  const primary = slot?.primary || customPrimaryColor;
  const p = deriveThemePalette(bg, primary);
  const adv = slot?.isAdvanced === true;
  const own = (v: string | undefined) => (adv && v ? v : undefined);
  const darkPrimary = getLuminance(primary) < 128;
  const darkBg = getLuminance(bg) < 128;
  const vars: [string, string][] = [
    ["--background", bg],
    ["--foreground", own(slot?.foreground) ?? p.foreground],
    ["--primary", primary],
    ["--primary-hover", `color-mix(in srgb, var(--primary), ${darkPrimary ? "white" : "black"} 10%)`],
    ["--primary-foreground", darkPrimary ? "#ffffff" : "#000000"],
    ["--accent", own(slot?.accent) ?? p.accent],
    ["--accent-foreground", own(slot?.accent) ? getContrastText(slot!.accent!) : p.accentForeground],
    ["--accent-foreground-muted", "color-mix(in srgb, var(--accent-foreground), transparent 40%)"],
    ["--card", own(slot?.card) ?? p.card],
    ["--border", own(slot?.border) ?? p.border],
    ["--input", `color-mix(in srgb, var(--background), ${darkBg ? "white" : "black"} 3%)`],
    ["--ring", "var(--primary)"],
  ];
  const selector = [1, 2, 3].map((n) => `:root[data-theme="custom${n}"]`).join(", ");
  return `${selector} {\n${vars.map(([k, v]) => `  ${k}: ${v};`).join("\n")}\n}\n`;
}

// Finds (or creates, in the document head) the style element and replaces its text.
export function applyCustomThemeStyle(doc: Document, input: CustomThemeInput): void {
  let el = doc.getElementById(CUSTOM_THEME_STYLE_ID);
  if (!el) {
    el = doc.createElement("style");
    el.id = CUSTOM_THEME_STYLE_ID;
    doc.head.appendChild(el);
  }
  // New text makes the engine parse the rule again and restyle the document: the same text
  // is left as it is.
  const css = customThemeCss(input);
  if (el.textContent !== css) el.textContent = css;
}
