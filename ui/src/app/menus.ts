// Opening the main window's native menu from a right-click.
import type { PlayerStore } from "../store";
import type { PlatformHelpers } from "./platform";

export function openWindowMenu(store: PlayerStore, helpers: PlatformHelpers): Promise<void> {
  const { isAlwaysOnTop, isCompact } = store.getState();
  return helpers.invokeMenu("show_context_menu", { isAlwaysOnTop, isCompact });
}
