// What the page root hands down to every view of its window.
import { createContext, useContext } from "react";
import type { Bridge } from "../bridge";
import type { Platform, PlatformHelpers } from "./platform";
import type { WindowRole } from "./role";

export interface AppContextValue {
  role: WindowRole;
  bridge: Bridge;
  helpers: PlatformHelpers;
  // Empty until the platform is known.
  platform: Platform | "";
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useAppContext(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useAppContext needs the App root above it");
  return value;
}

