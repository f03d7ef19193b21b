// The player window's view. Its title bar, cover art, controls and playlist are built on
// the store; until they exist the window shows its frame, and a right-click anywhere opens
// the window's native menu.
import type { MouseEvent } from "react";
import { useAppContext } from "../app/context";
import { openWindowMenu } from "../app/menus";
import { usePlayerStoreApi } from "../store";

export function MainWindow() {
  const store = usePlayerStoreApi();
  const { helpers } = useAppContext();
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    void openWindowMenu(store, helpers);
  };
  return <div className="window-view" data-view="main" onContextMenu={onContextMenu} />;
}
