// Small display rules shared by the main window's views.
import { LIGHT_THEMES, isCustomThemeId, isLightBackground } from "../store";

// The cover area and its caption are drawn light on the light themes and on a custom slot
// with a light background.
export function isLightArea(activeTheme: string, customBackgroundColor: string): boolean {
  if (LIGHT_THEMES.includes(activeTheme)) return true;
  return isCustomThemeId(activeTheme) && isLightBackground(customBackgroundColor);
}

// The lyrics overlay is light only on the two whitest themes and on light custom slots.
export function isLightOverlay(activeTheme: string, customBackgroundColor: string): boolean {
  if (activeTheme === "snow" || activeTheme === "mica") return true;
  return isCustomThemeId(activeTheme) && isLightBackground(customBackgroundColor);
}

// m:ss with whole seconds; minutes are not padded (75:03).
export function formatClock(seconds: number | null | undefined): string {
  const s = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// A playlist row's duration: "--:--" without one.
export function formatDuration(seconds: number | null | undefined): string {
  if (!seconds || !Number.isFinite(seconds) || seconds < 0) return "--:--";
  return formatClock(seconds);
}

// Outline of lyric texts: eight hard shadows around the glyphs.
export function outlineShadow(enabled: boolean, alpha: number, width: number): string {
  if (!enabled) return "none";
  const w = width;
  const c = `rgba(0, 0, 0, ${alpha})`;
  const offsets = [[-w, -w], [w, -w], [-w, w], [w, w], [0, -w], [0, w], [-w, 0], [w, 0]];
  return offsets.map(([x, y]) => `${x}px ${y}px 0 ${c}`).join(", ");
}
