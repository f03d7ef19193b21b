// The Shortcuts pane of the settings window: system-wide shortcuts, the rebindable
// in-window shortcuts and the fixed keys, with a recorder for new bindings.
import { useEffect, useState } from "react";
import { Ban, Globe, Info, Keyboard, Lock, RotateCcw } from "lucide-react";
import { useAppContext } from "../app/context";
import { usePlayerStore, usePlayerStoreApi } from "../store";
import { displayBinding, modifierLabels, recordBinding, type ShortcutPlatform } from "./bindings";
import { APP_SHORTCUTS, FIXED_SHORTCUTS, GLOBAL_SHORTCUT_PREFIX, GLOBAL_SHORTCUTS } from "./tables";

interface BindingButtonProps {
  id: string;
  recording: boolean;
  text: string;
  disabled?: boolean;
  onClick(): void;
}

function BindingButton({ id, recording, text, disabled, onClick }: BindingButtonProps) {
  return (
    <button
      type="button"
      className={`md-binding${recording ? " is-recording" : ""}${disabled ? " is-disabled" : ""}`}
      data-shortcut={id}
      title={recording ? "Press a key (Esc to cancel)" : "Click to rebind"}
      onClick={(e) => {
        // A focused button would also take the recorded key (Space, Enter) as a click.
        e.currentTarget.blur();
        onClick();
      }}
    >
      {recording ? "RECORDING..." : text}
    </button>
  );
}

export function ShortcutSettings() {
  const store = usePlayerStoreApi();
  const { platform } = useAppContext();
  const customShortcuts = usePlayerStore((s) => s.customShortcuts);
  const globalShortcuts = usePlayerStore((s) => s.globalShortcuts);
  const [recordingId, setRecordingId] = useState<string | null>(null);
  const p: ShortcutPlatform = platform;
  const labels = modifierLabels(p);

  // While an entry is recorded, every key press goes to the recorder first and to nothing
  // else, so no shortcut acts.
  useEffect(() => {
    if (!recordingId) return;
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      const result = recordBinding(e);
      if (result.kind === "ignore") return;
      if (result.kind === "binding") {
        const s = store.getState();
        if (recordingId.startsWith(GLOBAL_SHORTCUT_PREFIX)) s.setGlobalShortcut(recordingId, result.binding);
        else s.setCustomShortcut(recordingId, result.binding);
      }
      setRecordingId(null);
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [recordingId, store]);

  const disableGlobal = (id: string, label: string) => {
    const s = store.getState();
    s.setGlobalShortcut(id, null);
    s.showToast(`${label} global shortcut disabled`);
  };

  const resetApp = () => {
    const s = store.getState();
    s.resetAppShortcuts();
    s.showToast("App shortcuts reset to defaults");
  };

  return (
    <div className="md-pane md-shortcuts" data-pane="shortcuts">
      <section className="md-section">
        <h3 className="md-section-title">
          <Globe size={14} />
          Global System-wide Shortcuts
        </h3>
        <div className="md-shortcut-list">
          {GLOBAL_SHORTCUTS.map(({ id, label }) => {
            const binding = globalShortcuts[id];
            const bound = typeof binding === "string" && binding !== "";
            return (
              <div className="md-shortcut-row" key={id} data-row={id}>
                <span className="md-shortcut-label">{label}</span>
                <div className="md-shortcut-actions">
                  {bound && (
                    <button
                      type="button"
                      className="md-icon-button md-disable-global"
                      title="Disable this global shortcut"
                      onClick={() => disableGlobal(id, label)}
                    >
                      <Ban size={12} />
                    </button>
                  )}
                  <BindingButton
                    id={id}
                    recording={recordingId === id}
                    text={bound ? displayBinding(binding, p) : "DISABLED"}
                    disabled={!bound}
                    onClick={() => setRecordingId(id)}
                  />
                </div>
              </div>
            );
          })}
        </div>
        <div className="md-note-box">
          <Info size={16} className="md-note-icon" />
          <div>
            <div className="md-note-title">About Global Shortcuts</div>
            <p className="md-note-text">
              {`Global shortcuts work everywhere even when Melodrift is hidden. We recommend using ${labels.primary}+${labels.option} combinations.`}
            </p>
            <p className="md-note-text">Melodrift also supports native media keys (Play/Pause, Next, Previous) automatically.</p>
          </div>
        </div>
      </section>

      <section className="md-section">
        <div className="md-section-head">
          <h3 className="md-section-title">
            <Keyboard size={14} />
            App Shortcuts (When Focused)
          </h3>
          <button type="button" className="md-text-button" onClick={resetApp}>
            <RotateCcw size={10} />
            Reset Defaults
          </button>
        </div>
        <div className="md-shortcut-list">
          {APP_SHORTCUTS.map(({ id, label, defaultBinding }) => {
            const stored = customShortcuts[id];
            const binding = typeof stored === "string" && stored !== "" ? stored : defaultBinding;
            return (
              <div className="md-shortcut-row" key={id} data-row={id}>
                <span className="md-shortcut-label">{label}</span>
                <BindingButton
                  id={id}
                  recording={recordingId === id}
                  text={displayBinding(binding, p)}
                  onClick={() => setRecordingId(id)}
                />
              </div>
            );
          })}
        </div>
      </section>

      <section className="md-section">
        <h3 className="md-section-title">
          <Lock size={14} />
          Fixed App Shortcuts
        </h3>
        <div className="md-shortcut-list">
          {FIXED_SHORTCUTS.map(({ label, key }) => (
            <div className="md-shortcut-row is-fixed" key={label}>
              <span className="md-shortcut-label">{label}</span>
              <kbd className="md-binding is-fixed">{displayBinding(key, p)}</kbd>
            </div>
          ))}
        </div>
      </section>
    </div>
  );
}
