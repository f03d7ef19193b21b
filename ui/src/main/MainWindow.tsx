// The player window's view: title bar, cover art, controls and playlist, or the compact
// player alone. It keeps the native window as tall as this layout, accepts dropped files,
// and opens the window's native menu on a right-click that no inner part handled.
import { useEffect, useMemo, type MouseEvent } from "react";
import { listenAll } from "../bridge";
import { currentWindow } from "../bridge/plugins/window";
import { useAppContext } from "../app/context";
import { openWindowMenu } from "../app/menus";
import { usePlayerStore, usePlayerStoreApi } from "../store";
import { AlbumArt } from "./AlbumArt";
import { CompactPlayer } from "./CompactPlayer";
import { DropOverlay } from "./DropOverlay";
import { createWindowSizer } from "./layout";
import { createDropHandler } from "./opening";
import { PlayerControls } from "./PlayerControls";
import { PlaylistPanel } from "./PlaylistPanel";
import { TitleBar } from "./TitleBar";
import "../styles/main.css";

export function MainWindow() {
  const store = usePlayerStoreApi();
  const { helpers, bridge, platform } = useAppContext();
  const compact = usePlayerStore((s) => s.isCompact);
  const playlistOpen = usePlayerStore((s) => s.isPlaylistOpen);
  const sizer = useMemo(() => createWindowSizer(currentWindow(), store), [store]);
  const drops = useMemo(() => createDropHandler(store, bridge, currentWindow()), [store, bridge]);

  useEffect(() => {
    void sizer.fitLayout();
  }, [sizer, compact, playlistOpen]);

  useEffect(
    () =>
      listenAll([
        bridge.listen("window:resized", () => void sizer.onResized()),
        bridge.listen("window:drag-drop", (notice) => void drops.handle(notice ?? {})),
      ]),
    [bridge, sizer, drops],
  );

  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    void openWindowMenu(store, helpers);
  };

  return (
    <div className="window-view main-view" data-view="main" data-platform={platform || undefined} data-compact={compact} onContextMenu={onContextMenu}>
      <DropOverlay />
      {compact ? (
        <CompactPlayer />
      ) : (
        <>
          <TitleBar />
          <AlbumArt />
          <PlayerControls />
          {playlistOpen && <PlaylistPanel />}
        </>
      )}
    </div>
  );
}
