// The Appearance pane: built-in themes, the three custom theme slots with their editor, and
// how lyrics are displayed. It only calls store actions, which reach every window.
import { useLayoutEffect, type CSSProperties } from "react";
import { Check, Palette, RotateCcw } from "lucide-react";
import { errorText } from "../bridge";
import { ask } from "../bridge/plugins/dialog";
import { registerFontFamily } from "../styles/cjkFaces";
import {
  CUSTOM_THEME_SLOTS,
  THEMES,
  deriveThemePalette,
  usePlayerStore,
  usePlayerStoreApi,
  type CustomThemeProperty,
  type PlayerState,
} from "../store";

export const LYRICS_FONTS: readonly { family: string; text: string }[] = [
  { family: "Inter", text: "Inter" },
  { family: "Roboto", text: "Roboto" },
  { family: "Outfit", text: "Outfit" },
  { family: "Lexend", text: "Lexend" },
  { family: "Noto Sans KR", text: "Noto Sans KR (한국어)" },
  { family: "Noto Sans JP", text: "Noto Sans JP (日本語)" },
  { family: "Noto Sans SC", text: "Noto Sans SC (简体中文)" },
  { family: "Noto Sans TC", text: "Noto Sans TC (繁體中文)" },
  { family: "Playfair Display", text: "Playfair Display" },
  { family: "JetBrains Mono", text: "JetBrains Mono" },
];

type LyricsField =
  | "lyricsBlur"
  | "lyricsOverlayOpacity"
  | "lyricsFontSize"
  | "lyricsInactiveScale"
  | "lyricsOutlineWidth"
  | "lyricsOutlineAlpha";

export interface SliderDef {
  field: LyricsField;
  label: string;
  min: number;
  max: number;
  step: number;
  integer: boolean;
  show(value: number): string;
  low: string;
  high: string;
  action: keyof PlayerState;
}

const percent = (v: number) => `${Math.round(v * 100)}%`;

export const LYRICS_SLIDERS: Readonly<Record<LyricsField, SliderDef>> = {
  lyricsBlur: {
    field: "lyricsBlur",
    label: "Background Blur",
    min: 0,
    max: 100,
    step: 1,
    integer: true,
    show: (v) => `${v}PX`,
    low: "SHARP",
    high: "DREAMY",
    action: "setLyricsBlur",
  },
  lyricsOverlayOpacity: {
    field: "lyricsOverlayOpacity",
    label: "Overlay Opacity",
    min: 0,
    max: 1,
    step: 0.01,
    integer: false,
    show: percent,
    low: "CLEAR",
    high: "SOLID",
    action: "setLyricsOverlayOpacity",
  },
  lyricsFontSize: {
    field: "lyricsFontSize",
    label: "Lyrical font size",
    min: 16,
    max: 50,
    step: 1,
    integer: true,
    show: (v) => `${v}PX`,
    low: "SMALL",
    high: "HUGE",
    action: "setLyricsFontSize",
  },
  lyricsInactiveScale: {
    field: "lyricsInactiveScale",
    label: "Inactive Line Scale",
    min: 0.5,
    max: 1.0,
    step: 0.05,
    integer: false,
    show: percent,
    low: "TINY",
    high: "BASE",
    action: "setLyricsInactiveScale",
  },
  lyricsOutlineWidth: {
    field: "lyricsOutlineWidth",
    label: "Outline Width",
    min: 0.1,
    max: 3.0,
    step: 0.1,
    integer: false,
    show: (v) => `${v.toFixed(1)}PX`,
    low: "THIN",
    high: "THICK",
    action: "setLyricsOutlineWidth",
  },
  lyricsOutlineAlpha: {
    field: "lyricsOutlineAlpha",
    label: "Outline Opacity",
    min: 0,
    max: 1,
    step: 0.05,
    integer: false,
    show: percent,
    low: "FEINT",
    high: "SOLID",
    action: "setLyricsOutlineAlpha",
  },
};

// The slider's text as the store value: whole numbers or decimals.
export function readSliderValue(def: SliderDef, text: string): number {
  return def.integer ? parseInt(text, 10) : parseFloat(text);
}

function LyricsSlider({ def }: { def: SliderDef }) {
  const store = usePlayerStoreApi();
  const value = usePlayerStore((s) => s[def.field]);
  const fill = Math.min(100, Math.max(0, ((value - def.min) / (def.max - def.min)) * 100));
  return (
    <div className="md-slider" data-slider={def.field}>
      <label className="md-slider-label">{def.label}</label>
      <input
        type="range"
        min={def.min}
        max={def.max}
        step={def.step}
        value={value}
        style={{ "--md-fill": `${fill}%` } as CSSProperties}
        onChange={(e) => {
          const v = readSliderValue(def, e.currentTarget.value);
          if (Number.isFinite(v)) (store.getState()[def.action] as (v: number) => void)(v);
        }}
      />
      <div className="md-slider-values">
        <span>{def.low}</span>
        <span className="md-slider-value">{def.show(value)}</span>
        <span>{def.high}</span>
      </div>
    </div>
  );
}

interface PreviewProps {
  bg: string;
  primary: string;
  name: string;
  active: boolean;
}

function ThemePreview({ bg, primary, name, active }: PreviewProps) {
  return (
    <>
      <div className="md-theme-preview" style={{ background: bg }}>
        <div className="md-theme-dots">
          <span />
          <span />
          <span />
        </div>
        <div className="md-theme-strip" style={{ background: primary }} />
        <div className={`md-theme-check${active ? " is-active" : ""}`} style={{ background: primary }}>
          <Check size={14} color="#ffffff" strokeWidth={3} />
        </div>
      </div>
      <div className="md-theme-name">{name}</div>
    </>
  );
}

async function confirmThen(message: string, title: string, action: () => void) {
  try {
    if (await ask(message, { title, kind: "warning" })) action();
  } catch (e) {
    console.error("Failed to ask for confirmation:", errorText(e));
  }
}

const SLOT_DEFAULT_BG = "#0f172a";
const SLOT_DEFAULT_PRIMARY = "#38bdf8";

const ADVANCED_FIELDS: readonly { key: CustomThemeProperty; label: string }[] = [
  { key: "card", label: "Player BG" },
  { key: "border", label: "Border" },
  { key: "foreground", label: "Text" },
  { key: "accent", label: "Accent" },
];

function SlotEditor() {
  const store = usePlayerStoreApi();
  const activeTheme = usePlayerStore((s) => s.activeTheme);
  const slot = usePlayerStore((s) => s.customThemes[s.activeTheme]);
  const primaryColor = usePlayerStore((s) => s.customPrimaryColor);
  const backgroundColor = usePlayerStore((s) => s.customBackgroundColor);
  const advanced = slot?.isAdvanced === true;
  const palette = deriveThemePalette(slot?.bg || backgroundColor, slot?.primary || primaryColor);
  const s = () => store.getState();
  return (
    <div className="md-slot-editor" data-editor={activeTheme}>
      <button
        type="button"
        className={`md-mini-switch${advanced ? " is-on" : ""}`}
        role="switch"
        aria-checked={advanced}
        data-switch="advanced"
        onClick={() => s().setShowAdvancedTheme(!advanced)}
      >
        <span>Advanced</span>
        <span className="md-mini-track">
          <span className="md-mini-knob" />
        </span>
      </button>
      <div className="md-color-fields">
        <ColorField label="Background" value={backgroundColor} text={backgroundColor} onChange={(v) => s().setCustomBackgroundColor(v)} />
        <ColorField label="Primary" value={primaryColor} text={primaryColor} onChange={(v) => s().setCustomPrimaryColor(v)} />
      </div>
      {advanced && (
        <div className="md-color-fields is-advanced">
          {ADVANCED_FIELDS.map(({ key, label }) => {
            const override = slot?.[key];
            const has = typeof override === "string" && override !== "";
            return (
              <ColorField
                key={key}
                field={key}
                label={label}
                small
                value={has ? override : palette[key]}
                text={has ? override : "AUTO"}
                onChange={(v) => s().setCustomThemeProperty(key, v)}
                onReset={has ? () => s().setCustomThemeProperty(key, "") : undefined}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}

interface ColorFieldProps {
  label: string;
  value: string;
  text: string;
  field?: string;
  small?: boolean;
  onChange(value: string): void;
  onReset?(): void;
}

function ColorField({ label, value, text, field, small, onChange, onReset }: ColorFieldProps) {
  return (
    <div className="md-color-field" data-color={field ?? label}>
      <div className="md-color-label">
        <span>{label}</span>
        {onReset && (
          <button type="button" className="md-color-reset" title="Back to automatic" onClick={onReset}>
            <RotateCcw size={8} />
          </button>
        )}
      </div>
      <div className="md-color-row">
        <input type="color" className="md-swatch" value={value} onChange={(e) => onChange(e.currentTarget.value)} />
        <span className={`md-color-text${small ? " is-small" : ""}`}>{text.toUpperCase()}</span>
      </div>
    </div>
  );
}

export function AppearanceSettings() {
  const store = usePlayerStoreApi();
  const activeTheme = usePlayerStore((s) => s.activeTheme);
  const customThemes = usePlayerStore((s) => s.customThemes);
  const fontFamily = usePlayerStore((s) => s.lyricsFontFamily);
  const outline = usePlayerStore((s) => s.lyricsOutlineEnabled);
  const s = () => store.getState();
  // Each font choice is shown in its own face.
  useLayoutEffect(() => LYRICS_FONTS.forEach(({ family }) => registerFontFamily(family)), []);

  return (
    <div className="md-pane md-appearance" data-pane="appearance">
      <section className="md-section">
        <h3 className="md-section-title">Interface Theme</h3>
        <div className="md-theme-grid">
          {THEMES.map((t) => {
            const active = activeTheme === t.id;
            return (
              <button
                type="button"
                key={t.id}
                data-theme-card={t.id}
                className={`md-theme-card${active ? " is-active" : ""}`}
                aria-pressed={active}
                onClick={() => s().setActiveTheme(t.id)}
              >
                <ThemePreview bg={t.bg} primary={t.primary} name={t.name} active={active} />
              </button>
            );
          })}
        </div>
      </section>

      <section className="md-section">
        <div className="md-section-head">
          <h3 className="md-section-title">Custom Slots</h3>
          <button
            type="button"
            className="md-text-button"
            onClick={() =>
              void confirmThen("Reset all custom theme slots to defaults?", "Reset Custom Themes", () => s().resetCustomThemes())
            }
          >
            Reset Custom Themes
          </button>
        </div>
        <div className="md-theme-grid">
          {CUSTOM_THEME_SLOTS.map(({ id, name }) => {
            const slot = customThemes[id];
            const bg = slot?.bg || SLOT_DEFAULT_BG;
            const primary = slot?.primary || SLOT_DEFAULT_PRIMARY;
            if (activeTheme === id) {
              return (
                <div key={id} data-theme-card={id} className="md-theme-card is-active is-slot-open">
                  <ThemePreview bg={bg} primary={primary} name={name} active />
                  <SlotEditor />
                </div>
              );
            }
            return (
              <button
                type="button"
                key={id}
                data-theme-card={id}
                className="md-theme-card"
                aria-pressed={false}
                onClick={() => s().setActiveTheme(id)}
              >
                <ThemePreview bg={bg} primary={primary} name={name} active={false} />
              </button>
            );
          })}
        </div>
      </section>

      <section className="md-section md-lyrics-section">
        <div className="md-section-head">
          <div className="md-lyrics-heading">
            <span className="md-lyrics-icon">
              <Palette size={18} />
            </span>
            <div>
              <div className="md-lyrics-title">Lyrics Display</div>
              <div className="md-lyrics-subtitle">Customize lyrics look and feel</div>
            </div>
          </div>
          <button
            type="button"
            className="md-text-button"
            onClick={() =>
              void confirmThen("Reset all lyrics display settings to defaults?", "Reset Lyrics Settings", () =>
                s().resetLyricsSettings(),
              )
            }
          >
            Reset Settings
          </button>
        </div>
        <div className="md-lyrics-box">
          <div className="md-lyrics-column">
            <LyricsSlider def={LYRICS_SLIDERS.lyricsBlur} />
            <LyricsSlider def={LYRICS_SLIDERS.lyricsOverlayOpacity} />
          </div>
          <div className="md-lyrics-column">
            <LyricsSlider def={LYRICS_SLIDERS.lyricsFontSize} />
            <LyricsSlider def={LYRICS_SLIDERS.lyricsInactiveScale} />
            <div className="md-font-family">
              <label className="md-slider-label">Font Family</label>
              <div className="md-font-grid">
                {LYRICS_FONTS.map(({ family, text }) => (
                  <button
                    type="button"
                    key={family}
                    data-font={family}
                    className={`md-font-button${fontFamily === family ? " is-active" : ""}`}
                    aria-pressed={fontFamily === family}
                    style={{ fontFamily: `"${family}", sans-serif` }}
                    onClick={() => s().setLyricsFontFamily(family)}
                  >
                    {text}
                  </button>
                ))}
              </div>
            </div>
            <div className="md-outline-group">
              <div className="md-switch-row">
                <span className="md-slider-label">Enable Outline</span>
                <button
                  type="button"
                  role="switch"
                  aria-checked={outline}
                  data-switch="outline"
                  className={`md-switch${outline ? " is-on" : ""}`}
                  onClick={() => s().setLyricsOutlineEnabled(!outline)}
                >
                  <span className="md-switch-knob" />
                </button>
              </div>
              {outline && (
                <>
                  <LyricsSlider def={LYRICS_SLIDERS.lyricsOutlineWidth} />
                  <LyricsSlider def={LYRICS_SLIDERS.lyricsOutlineAlpha} />
                </>
              )}
            </div>
          </div>
        </div>
      </section>
    </div>
  );
}
