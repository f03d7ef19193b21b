// The platform the page runs on, and the one caller of the native context menus.
import { bridge as pageBridge, errorText, type Bridge } from "../bridge";
import type { CommandArgs } from "../bridge/commands";

// "macos" or "windows". Every platform other than macOS gets the Windows behaviour (Ctrl as
// the primary modifier, framed windows with their own buttons); so does a page whose query
// fails, since this program runs on Windows and Linux.
export type Platform = "macos" | "windows";

export function platformFromOsType(osType: unknown): Platform | undefined {
  if (typeof osType !== "string" || osType === "") return undefined;
  return osType.toLowerCase() === "macos" ? "macos" : "windows";
}

// The operating system by name, for the texts that name its parts ("Linux" where the
// behaviour above is that of Windows). An unknown name counts as Windows.
export type SystemName = "macos" | "windows" | "linux";

export function systemFromOsType(osType: unknown): SystemName | undefined {
  if (typeof osType !== "string" || osType === "") return undefined;
  const t = osType.toLowerCase();
  return t === "macos" ? "macos" : t === "linux" ? "linux" : "windows";
}

type MenuCommand = "show_context_menu" | "show_track_context_menu" | "show_playlist_context_menu";

export interface PlatformHelpers {
  getPlatform(): Promise<Platform>;
  getSystem(): Promise<SystemName>;
  invokeMenu<K extends MenuCommand>(name: K, args?: CommandArgs<K>): Promise<void>;
  menuRecentlyShown(): boolean;
}

const MENU_QUIET_MS = 150;

export function createPlatformHelpers(bridge: Bridge, now: () => number = () => Date.now()): PlatformHelpers {
  let known: string | undefined;
  let lastMenuAt = -Infinity;
  // The system's own name for itself; undefined (and not remembered) when no query answers.
  const osType = async (): Promise<string | undefined> => {
    if (known) return known;
    for (const key of ["plugin:os|os_type", "plugin:os|platform"]) {
      try {
        const answer = await bridge.invoke(key);
        if (platformFromOsType(answer)) {
          known = answer as string;
          return known;
        }
      } catch {
        // try the next query
      }
    }
    return undefined;
  };
  return {
    async getPlatform() {
      return platformFromOsType(await osType()) ?? "windows";
    },

    async getSystem() {
      return systemFromOsType(await osType()) ?? "windows";
    },

    async invokeMenu(name, args) {
      try {
        await bridge.invoke(name, (args ?? {}) as Record<string, unknown>);
        lastMenuAt = now();
      } catch (e) {
        console.error("Menu error:", errorText(e));
      }
    },

    // True shortly after a native menu closed, so the click that closed it does nothing else.
    menuRecentlyShown() {
      return now() - lastMenuAt < MENU_QUIET_MS;
    },
  };
}

const helpers = createPlatformHelpers(pageBridge);
export const getPlatform = helpers.getPlatform;
export const invokeMenu = helpers.invokeMenu;
export const menuRecentlyShown = helpers.menuRecentlyShown;
