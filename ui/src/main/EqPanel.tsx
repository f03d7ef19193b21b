// The ten-band equalizer with its preamp, presets and on/off switch. Every value comes from
// the store, so changes from shortcuts or other windows show at once.
import { useRef } from "react";
import { ChevronDown, RotateCcw, X } from "lucide-react";
import { EQ_BANDS, EQ_PRESET_NAMES, dbToGain, gainToDb, usePlayerStore, usePlayerStoreApi } from "../store";

const MIN_DB = -20;
const MAX_DB = 20;

interface SliderProps {
  db: number;
  label: string;
  kind: "preamp" | "band";
  disabled: boolean;
  onChange(db: number): void;
  onReset(): void;
  name: string;
}

// The decibel value at a height of the track: the top is +20, the bottom -20, in steps
// of 0.1 (points above or below the track count as its ends).
export function dbAtHeight(y: number, height: number): number {
  if (!(height > 0)) return 0;
  const at = Math.min(Math.max(y, 0), height);
  const db = Math.round((MAX_DB - ((MAX_DB - MIN_DB) * at) / height) * 10) / 10;
  return db === 0 ? 0 : db; // never -0
}

// A vertical slider. The pointer is read from the track (a press or drag at height y sets
// the value at y) rather than left to the range control, whose vertical writing mode not
// every engine honours; the range control stays for the keyboard (arrows step 0.1 dB) and
// for assistive technology.
function EqSlider({ db, label, kind, disabled, onChange, onReset, name }: SliderProps) {
  // A gain of 0 (no decibel value) shows at the bottom of the scale.
  const shown = Number.isNaN(db) ? 0 : Math.max(MIN_DB, Math.min(MAX_DB, db));
  const fill = ((shown - MIN_DB) / (MAX_DB - MIN_DB)) * 100;
  const track = useRef<HTMLDivElement>(null);
  const range = useRef<HTMLInputElement>(null);
  const drag = useRef<{ pointer: number; last: number } | null>(null);

  const follow = (clientY: number) => {
    const d = drag.current;
    const box = track.current?.getBoundingClientRect();
    if (!d || !box) return;
    const value = dbAtHeight(clientY - box.top, box.height);
    if (value === d.last) return;
    d.last = value;
    onChange(value);
  };
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (disabled || e.button !== 0) return;
    drag.current = { pointer: e.pointerId, last: shown };
    track.current?.setPointerCapture?.(e.pointerId);
    follow(e.clientY);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointer === e.pointerId) follow(e.clientY);
  };
  const onPointerEnd = (e: React.PointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointer === e.pointerId) drag.current = null;
  };
  // Keeps the focus on the range control (for the arrows) and the text unselected.
  const onMouseDown = (e: React.MouseEvent<HTMLDivElement>) => {
    if (disabled || e.button !== 0) return;
    e.preventDefault();
    range.current?.focus({ preventScroll: true });
  };

  return (
    <div className={`eq-column ${kind}`}>
      <div
        ref={track}
        className="eq-track"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onLostPointerCapture={onPointerEnd}
        onMouseDown={onMouseDown}
        onDoubleClick={() => !disabled && onReset()}
      >
        <div className="eq-fill" style={{ height: `${fill}%` }} />
        <div className="eq-knob" style={{ bottom: `${fill}%` }}>
          <span className="eq-value">{shown.toFixed(1)}</span>
        </div>
        <input
          ref={range}
          className="eq-range"
          type="range"
          aria-label={name}
          aria-orientation="vertical"
          min={MIN_DB}
          max={MAX_DB}
          step={0.1}
          value={shown}
          disabled={disabled}
          onChange={(e) => onChange(Number(e.target.value))}
        />
      </div>
      <span className="eq-label">{label}</span>
    </div>
  );
}

export function EqPanel({ isOpen, onClose }: { isOpen: boolean; onClose(): void }) {
  const store = usePlayerStoreApi();
  const gains = usePlayerStore((s) => s.eqGains);
  const enabled = usePlayerStore((s) => s.isEqEnabled);
  const preamp = usePlayerStore((s) => s.preampGain);
  const preset = usePlayerStore((s) => s.activeEqPreset);
  if (!isOpen) return null;
  const act = (p: Promise<void>) => void p.catch((e: unknown) => console.error("Equalizer error:", e));
  return (
    <div className="eq-panel" data-enabled={enabled}>
      <div className="eq-header">
        <span className="eq-title">EQ</span>
        <button type="button" className={`eq-toggle ${enabled ? "on" : "off"}`} onClick={() => act(store.getState().setEqEnabled(!enabled))}>
          {enabled ? "ON" : "OFF"}
        </button>
        <div className="eq-preset">
          <select aria-label="Preset" value={preset} disabled={!enabled} onChange={(e) => act(store.getState().setEqPreset(e.target.value))}>
            {EQ_PRESET_NAMES.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
          <ChevronDown size={12} className="eq-chevron" />
        </div>
        <button type="button" className="eq-icon-button" title="Reset to Flat" aria-label="Reset to Flat" onClick={() => act(store.getState().resetEq())}>
          <RotateCcw size={14} />
        </button>
        <button type="button" className="eq-icon-button" title="Close" aria-label="Close equalizer" onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <div className="eq-body" aria-disabled={!enabled}>
        <EqSlider
          kind="preamp"
          name="Preamp"
          label="PRE"
          db={gainToDb(preamp)}
          disabled={!enabled}
          onChange={(db) => act(store.getState().setPreampGain(dbToGain(db)))}
          onReset={() => act(store.getState().setPreampGain(1))}
        />
        <div className="eq-divider" />
        <div className="eq-bands">
          {EQ_BANDS.map((band, i) => (
            <EqSlider
              key={band.key}
              kind="band"
              name={band.key}
              label={band.label}
              db={gainToDb(gains[i] ?? 1)}
              disabled={!enabled}
              onChange={(db) => act(store.getState().updateEqGain(i, dbToGain(db)))}
              onReset={() => act(store.getState().updateEqGain(i, 1))}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
