// The root of every window: marks the document with the window's role, platform, theme
// and focus, keeps the custom theme style, registers the receivers every window needs and,
// in the main window, aligns the native player and answers the native menu; then draws the
// window's view.
import { useEffect, useState } from "react";
import { listenAll, type Bridge } from "../bridge";
import {
  PlayerStoreProvider,
  registerMenuListeners,
  registerWindowReceivers,
  type PlayerState,
  type PlayerStore,
} from "../store";
import { applyCustomThemeStyle } from "../store/customThemeStyle";
import { MainWindow } from "../main/MainWindow";
import "../styles/frame.css";
import { openFiles } from "../main/opening";
import { SettingsWindow } from "../settings/SettingsWindow";
import { TagEditorWindow } from "../tag_editor/TagEditorWindow";
import { useGlobalShortcuts, useKeyboardShortcuts } from "../shortcuts/hooks";
import { viewCompositedInSoftware } from "../bridge/core";
import {
  setAppFocused,
  setBackdropBlur,
  setPageHidden,
  setPlatformAttribute,
  setThemeAttribute,
  setWindowFocused,
  setWindowType,
} from "./documentAttributes";
import { AppContext } from "./context";
import { followPageVisibility } from "./pageVisibility";
import type { Platform, PlatformHelpers } from "./platform";
import { runsPlaybackPolicy, type WindowRole } from "./role";

// The start-up alignment runs once per store, also when the root mounts twice.
const synced = new WeakSet<PlayerStore>();

const themeInputs = (s: PlayerState) => [s.activeTheme, s.customThemes, s.customPrimaryColor, s.customBackgroundColor];

// The marks on the document that the views' style depends on and that are known before the
// first render: set before it, so that the first style and layout of the views are done with
// them, and not again when the effects below set the same values.
export function markDocumentBeforeViews(doc: Document, role: WindowRole, state: PlayerState): void {
  setWindowType(doc, role);
  setBackdropBlur(doc, !viewCompositedInSoftware());
  setThemeAttribute(doc, state.activeTheme);
  applyCustomThemeStyle(doc, state);
  setWindowFocused(doc, true);
  setAppFocused(doc, true);
  setPageHidden(doc, doc.visibilityState === "hidden");
}

export interface AppProps {
  role: WindowRole;
  store: PlayerStore;
  bridge: Bridge;
  helpers: PlatformHelpers;
}

export function App({ role, store, bridge, helpers }: AppProps) {
  const [platform, setPlatform] = useState<Platform | "">("");
  useKeyboardShortcuts(role, store, bridge);
  useGlobalShortcuts(role, store, bridge);

  useEffect(() => {
    setWindowType(document, role);
    setBackdropBlur(document, !viewCompositedInSoftware());
    let live = true;
    void helpers.getPlatform().then((p) => {
      if (!live) return;
      setPlatform(p);
      setPlatformAttribute(document, p);
    });
    return () => {
      live = false;
    };
  }, [role, helpers]);

  useEffect(() => {
    const apply = (s: PlayerState) => {
      setThemeAttribute(document, s.activeTheme);
      applyCustomThemeStyle(document, s);
    };
    apply(store.getState());
    return store.subscribe((s, prev) => {
      const now = themeInputs(s);
      const before = themeInputs(prev);
      if (now.some((v, i) => v !== before[i])) apply(s);
    });
  }, [store]);

  useEffect(() => followPageVisibility(document), []);

  useEffect(() => {
    setWindowFocused(document, true);
    setAppFocused(document, true);
    return listenAll([
      bridge.listen("window:focus-changed", (focused) => setWindowFocused(document, focused === true)),
      bridge.listen("app-focus-changed", (focused) => setAppFocused(document, focused === true)),
    ]);
  }, [bridge]);

  useEffect(() => registerWindowReceivers(store, bridge), [store, bridge]);

  useEffect(() => {
    if (!runsPlaybackPolicy(role)) return;
    if (!synced.has(store)) {
      synced.add(store);
      void store.getState().syncWithBackend();
    }
    const stopMenus = registerMenuListeners(store, bridge);
    const stopFiles = listenAll([bridge.listen("file-opened", (paths) => void openFiles(store, bridge, paths))]);
    return () => {
      stopMenus();
      stopFiles();
    };
  }, [role, store, bridge]);

  return (
    <AppContext.Provider value={{ role, bridge, helpers, platform }}>
      <PlayerStoreProvider store={store}>
        {role === "main" ? (
          <MainWindow />
        ) : (
          <div className="secondary-view" data-platform={platform || undefined}>
            {role === "settings" ? <SettingsWindow /> : <TagEditorWindow />}
          </div>
        )}
      </PlayerStoreProvider>
    </AppContext.Provider>
  );
}
