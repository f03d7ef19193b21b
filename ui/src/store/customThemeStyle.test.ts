import { describe, expect, it } from "vitest";
import { customThemeCss } from "./customThemeStyle";
import { defaultCustomThemes } from "./tables";

function vars(css: string): Record<string, string> {
  return Object.fromEntries([...css.matchAll(/(--[a-z-]+): ([^;]+);/g)].map((m) => [m[1], m[2]]));
}

describe("custom theme style", () => {
  const base = { customThemes: defaultCustomThemes(), customPrimaryColor: "#38bdf8", customBackgroundColor: "#0f172a" };

  it("applies custom1 from its derived palette", () => {
    const css = customThemeCss({ ...base, activeTheme: "custom1" });
    expect(css.startsWith(':root[data-theme="custom1"], :root[data-theme="custom2"], :root[data-theme="custom3"] {')).toBe(true);
    expect(vars(css)).toEqual({
      "--background": "#0f172a",
      "--foreground": "#f1f5f9",
      "--primary": "#38bdf8",
      "--primary-hover": "color-mix(in srgb, var(--primary), black 10%)",
      "--primary-foreground": "#000000",
      "--accent": "#153049",
      "--accent-foreground": "#f1f5f9",
      "--accent-foreground-muted": "color-mix(in srgb, var(--accent-foreground), transparent 40%)",
      "--card": "#1d2537",
      "--border": "#333a4a",
      "--input": "color-mix(in srgb, var(--background), white 3%)",
      "--ring": "var(--primary)",
    });
  });

  it("uses an advanced slot's own colours only while it is advanced", () => {
    const themes = defaultCustomThemes();
    themes.custom3 = { ...themes.custom3, card: "#abcdef", foreground: "#010203" };
    const off = vars(customThemeCss({ ...base, customThemes: themes, activeTheme: "custom3" }));
    expect(off["--card"]).toBe("#e2eaf0");
    expect(off["--foreground"]).toBe("#0f172a");
    themes.custom3.isAdvanced = true;
    const on = vars(customThemeCss({ ...base, customThemes: themes, activeTheme: "custom3" }));
    expect(on["--card"]).toBe("#abcdef");
    expect(on["--foreground"]).toBe("#010203");
    expect(on["--input"]).toBe("color-mix(in srgb, var(--background), black 3%)");
  });

  it("custom2's white accent gets dark text; its dark red primary a light hover", () => {
    const v = vars(customThemeCss({ ...base, activeTheme: "custom2" }));
    expect(v["--accent"]).toBe("#FFFFFF");
    expect(v["--accent-foreground"]).toBe("#0f172a");
    expect(v["--primary-hover"]).toBe("color-mix(in srgb, var(--primary), white 10%)");
    expect(v["--primary-foreground"]).toBe("#ffffff");
  });

  it("under a built-in theme it follows the two custom colours", () => {
    const v = vars(customThemeCss({ ...base, activeTheme: "snow", customBackgroundColor: "#f0f9ff", customPrimaryColor: "#0ea5e9" }));
    expect(v["--background"]).toBe("#f0f9ff");
    expect(v["--accent"]).toBe("#ceecfc");
  });
});
