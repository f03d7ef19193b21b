// The General pane: which audio and playlist files open with the program.
import { useEffect, useState } from "react";
import { Check, CircleAlert, FileHeadphone, ListMusic, type LucideIcon } from "lucide-react";
import { useAppContext } from "../app/context";
import { errorText } from "../bridge";
import type { SystemName } from "../app/platform";
import { usePlayerStoreApi } from "../store";

export const AUDIO_EXTENSIONS = [".mp3", ".flac", ".wav", ".m4a", ".ogg"] as const;
export const PLAYLIST_EXTENSIONS = [".m3u", ".pls", ".cue"] as const;
const ALL_EXTENSIONS = [...AUDIO_EXTENSIONS, ...PLAYLIST_EXTENSIONS];

function allOff(): Record<string, boolean> {
  return Object.fromEntries(ALL_EXTENSIONS.map((e) => [e, false]));
}

interface GroupProps {
  title: string;
  icon: LucideIcon;
  extensions: readonly string[];
  associations: Record<string, boolean>;
  loading: boolean;
  onToggle(extension: string): void;
  className?: string;
}

function ExtensionGroup({ title, icon: Icon, extensions, associations, loading, onToggle, className }: GroupProps) {
  return (
    <div className={`md-ext-group ${className ?? ""}`}>
      <div className="md-group-header">
        <Icon size={14} />
        <span>{title}</span>
      </div>
      <div className="md-ext-grid">
        {extensions.map((ext) => {
          const on = associations[ext] === true;
          return (
            <button
              type="button"
              key={ext}
              className={`md-ext-button${on ? " is-on" : ""}`}
              data-extension={ext}
              aria-pressed={on}
              disabled={loading}
              onClick={() => onToggle(ext)}
            >
              <span className="md-ext-name">
                <Icon size={16} className="md-ext-icon" />
                <span>{ext.toUpperCase()}</span>
              </span>
              <span className="md-ext-check">{on && <Check size={10} strokeWidth={4} />}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function GeneralSettings() {
  const { bridge, helpers } = useAppContext();
  const store = usePlayerStoreApi();
  const [associations, setAssociations] = useState<Record<string, boolean>>(allOff);
  const [loading, setLoading] = useState(true);
  const [system, setSystem] = useState<SystemName>("macos");
  // On Linux: whether the desktop has a default-applications settings page to open.
  const [desktopSettings, setDesktopSettings] = useState(false);

  useEffect(() => {
    let live = true;
    setLoading(true);
    bridge
      .checkFileAssociations()
      .then(
        (answer) => {
          if (!live) return;
          const next = allOff();
          // Read by key: only the listed extensions, only true counts as associated.
          for (const ext of ALL_EXTENSIONS) next[ext] = answer?.[ext] === true;
          setAssociations(next);
        },
        (e: unknown) => console.error("Failed to check file associations:", errorText(e)),
      )
      .finally(() => {
        if (live) setLoading(false);
      });
    void helpers.getSystem().then((s) => {
      if (!live) return;
      setSystem(s);
      if (s !== "linux") return;
      bridge.hasDefaultAppsSettings().then(
        (found) => {
          if (live) setDesktopSettings(found === true);
        },
        () => {},
      );
    });
    return () => {
      live = false;
    };
  }, [bridge, helpers]);

  const toggle = async (extension: string) => {
    const target = !associations[extension];
    try {
      const ok = await bridge.toggleFileAssociation({ extension, active: target });
      if (ok !== true) return;
      setAssociations((prev) => ({ ...prev, [extension]: target }));
      store.getState().showToast(`${target ? "Associated " : "Disassociated "}${extension.toUpperCase()}`);
    } catch (e) {
      console.error("Failed to toggle association:", errorText(e));
    }
  };

  const openDefaultApps = () => {
    bridge.openDefaultAppsSettings().catch(() => {});
  };

  return (
    <div className="md-pane md-general" data-pane="general">
      <div className="md-info-box">
        <CircleAlert size={18} className="md-info-icon" />
        <div>
          <div className="md-info-title">File Associations</div>
          <p className="md-info-text">
            {"Connect files to open with Melodrift by default."}
            {system === "macos" ? " Note: macOS might require system confirmation." : ""}
          </p>
        </div>
      </div>

      <div className="md-ext-groups">
        <ExtensionGroup
          title="Audio Files"
          icon={FileHeadphone}
          extensions={AUDIO_EXTENSIONS}
          associations={associations}
          loading={loading}
          onToggle={(e) => void toggle(e)}
        />
        <ExtensionGroup
          title="Playlist Files"
          icon={ListMusic}
          extensions={PLAYLIST_EXTENSIONS}
          associations={associations}
          loading={loading}
          onToggle={(e) => void toggle(e)}
          className="is-playlists"
        />
      </div>

      {system === "linux" && desktopSettings && (
        <div className="md-help-box" data-box="desktop-help">
          <div className="md-help-head">
            <CircleAlert size={16} />
            <span>Default Applications Help</span>
          </div>
          <p className="md-help-text">
            {"Your desktop keeps its own default application choices. If toggling doesn't work, click below, choose "}
            <b>{'"Music"'}</b>
            {" or the specific file type, and select "}
            <b>Melodrift</b>
            {"."}
          </p>
          <button type="button" className="md-help-button" onClick={openDefaultApps}>
            Open Default Applications Settings
          </button>
        </div>
      )}

      {system === "windows" && (
        <div className="md-help-box" data-box="windows-help">
          <div className="md-help-head">
            <CircleAlert size={16} />
            <span>Windows Association Help</span>
          </div>
          <p className="md-help-text">
            {"Windows protects your default app choices. If toggling doesn't work, click below, search for "}
            <b>{'"Music player"'}</b>
            {" or the specific file extension, and manually select "}
            <b>Melodrift</b>
            {"."}
          </p>
          <button type="button" className="md-help-button" onClick={openDefaultApps}>
            Open Windows Default Apps Settings
          </button>
        </div>
      )}
    </div>
  );
}
