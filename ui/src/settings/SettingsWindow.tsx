// The settings window: a header with the title, a side navigation over the four panes with
// the version underneath, and the active pane.
import { useEffect, useState, type ComponentType } from "react";
import { CircleHelp, Keyboard, Palette, Settings, X, type LucideIcon } from "lucide-react";
import { useAppContext } from "../app/context";
import { DRAG_REGION_ATTRIBUTE, currentWindow, installDragRegions } from "../bridge/plugins/window";
import { errorText } from "../bridge";
import { Toast } from "../components/Toast";
import { ShortcutSettings } from "../shortcuts/ShortcutSettings";
import { AppearanceSettings } from "./AppearanceSettings";
import { GeneralSettings } from "./GeneralSettings";
import { SupportSettings } from "./SupportSettings";
import "../styles/settings.css";

export interface SettingsTab {
  id: "general" | "appearance" | "shortcuts" | "support";
  label: string;
  icon: LucideIcon;
  pane: ComponentType;
  subtitle: string;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  {
    id: "general",
    label: "General",
    icon: Settings,
    pane: GeneralSettings,
    subtitle: "Configure app behavior and file associations.",
  },
  {
    id: "appearance",
    label: "Appearance",
    icon: Palette,
    pane: AppearanceSettings,
    subtitle: "Customize how the player looks.",
  },
  {
    id: "shortcuts",
    label: "Shortcuts",
    icon: Keyboard,
    pane: ShortcutSettings,
    subtitle: "Manage keyboard shortcuts and hotkeys.",
  },
  {
    id: "support",
    label: "Support",
    icon: CircleHelp,
    pane: SupportSettings,
    subtitle: "Get help, send feedback, or rate the app.",
  },
];

const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

export function SettingsWindow() {
  const { bridge, helpers } = useAppContext();
  const [activeId, setActiveId] = useState<SettingsTab["id"]>("general");
  const [version, setVersion] = useState({ version: "", build: "", build_date: "" });
  const [isMac, setIsMac] = useState(false);

  useEffect(() => installDragRegions(document), []);

  useEffect(() => {
    let live = true;
    bridge.getAppVersionInfo().then(
      (info) => {
        if (live && info) setVersion({ version: info.version ?? "", build: info.build ?? "", build_date: info.build_date ?? "" });
      },
      () => {},
    );
    void helpers.getPlatform().then((p) => {
      if (live) setIsMac(p === "macos");
    });
    return () => {
      live = false;
    };
  }, [bridge, helpers]);

  const closeWindow = () => {
    currentWindow()
      .close()
      .catch((e: unknown) => console.error("Failed to close the window:", errorText(e)));
  };

  const tab = SETTINGS_TABS.find((t) => t.id === activeId) ?? SETTINGS_TABS[0];
  const Pane = tab.pane;

  return (
    <div className="window-view md-settings" data-view="settings">
      <header className={`md-window-header${isMac ? " is-mac" : ""}`} {...drag}>
        <div className={isMac ? "md-header-gap-mac" : "md-header-gap"} {...drag} />
        <div className="md-header-title" {...drag}>
          Settings
        </div>
        {!isMac && (
          <button type="button" className="md-header-close" aria-label="Close" onClick={closeWindow}>
            <X size={14} />
          </button>
        )}
      </header>
      <div className="md-settings-body">
        <aside className="md-sidebar">
          <nav className="md-nav">
            {SETTINGS_TABS.map((t) => {
              const Icon = t.icon;
              const active = t.id === tab.id;
              return (
                <button
                  type="button"
                  key={t.id}
                  data-tab={t.id}
                  className={`md-nav-item${active ? " is-active" : ""}`}
                  aria-current={active ? "page" : undefined}
                  onClick={() => setActiveId(t.id)}
                >
                  <Icon size={18} className="md-nav-icon" />
                  <span>{t.label}</span>
                  {active && <span className="md-nav-dot" />}
                </button>
              );
            })}
          </nav>
          <div className="md-sidebar-footer">
            <div className="md-footer-version">{`Melodrift v${version.version}`}</div>
            <div className="md-footer-build">{`Build: ${version.build} (${version.build_date})`}</div>
          </div>
        </aside>
        <main className="md-settings-main">
          <div className="md-settings-content">
            <div className="md-pane-heading">
              <h2>{tab.label}</h2>
              <p>{tab.subtitle}</p>
            </div>
            <Pane key={tab.id} />
            <div className="md-pane-spacer" />
          </div>
        </main>
      </div>
      <Toast className="md-toast-anchor" />
    </div>
  );
}
