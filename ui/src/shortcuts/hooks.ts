// The two shortcut hooks the root view of every window installs.
import { useEffect } from "react";
import type { Bridge } from "../bridge";
import { errorText } from "../bridge";
import { open as openDialog } from "../bridge/plugins/dialog";
import { runsPlaybackPolicy, sendsRelativePlayerEvents, type WindowRole } from "../app/role";
import type { PlayerStore } from "../store";
import type { ShortcutPlatform } from "./bindings";
import { createRegistrationScheduler, registerGlobalShortcuts, type GlobalShortcutService } from "./globalRegistration";
import { handleShortcutKey } from "./keyActions";

// The platform as the page root has marked it on the document.
export function documentPlatform(doc: Document = document): ShortcutPlatform {
  const p = doc.documentElement.dataset.platform;
  return p === "windows" || p === "macos" ? p : "";
}

export function useKeyboardShortcuts(role: WindowRole, store: PlayerStore, bridge: Bridge): void {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      void handleShortcutKey(e, {
        store,
        bridge,
        platform: documentPlatform(),
        relativePlayerEvents: sendsRelativePlayerEvents(role),
        pickFolder: () => openDialog({ directory: true, multiple: false }),
      });
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [role, store, bridge]);
}

// The service, from the chunk the build loads on demand.
export async function loadGlobalShortcutService(): Promise<GlobalShortcutService> {
  const gs = await import("../bridge/plugins/globalShortcut");
  return { unregisterAll: gs.unregisterAll, isRegistered: gs.isRegistered, register: gs.register };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Registers the system-wide shortcuts from the main window whenever their bindings change.
// Only the main window registers: presses are delivered to the window that registered, and
// every run first drops all of the program's shortcuts, so a secondary window registering
// would leave the shortcuts dead once it closed.
export function useGlobalShortcuts(
  role: WindowRole,
  store: PlayerStore,
  bridge: Bridge,
  load: () => Promise<GlobalShortcutService> = loadGlobalShortcutService,
): void {
  useEffect(() => {
    if (!runsPlaybackPolicy(role)) return;
    const emit = (event: "system-toggle" | "system-next" | "system-prev") => () => {
      bridge.emit(event, null).catch((e) => console.error(`Failed to send ${event}:`, errorText(e)));
    };
    // Runs go one after another: two interleaved runs could leave a shortcut registered
    // that the later bindings no longer hold.
    let chain: Promise<void> = Promise.resolve();
    const runOnce = () =>
      registerGlobalShortcuts(store.getState().globalShortcuts, {
        load,
        sleep,
        triggerToast: (message, iconType) => store.getState().triggerToast(message, iconType),
        actions: {
          g_play_pause: emit("system-toggle"),
          g_next_track: emit("system-next"),
          g_prev_track: emit("system-prev"),
          g_show_hide: () => {
            bridge.toggleAppFocus().catch((e) => console.error("Failed to toggle focus:", errorText(e)));
          },
        },
      });
    const scheduler = createRegistrationScheduler(() => {
      chain = chain.then(runOnce, runOnce);
    });
    scheduler.schedule();
    const unsubscribe = store.subscribe((s, prev) => {
      if (s.globalShortcuts !== prev.globalShortcuts) scheduler.schedule();
    });
    return () => {
      unsubscribe();
      scheduler.cancel();
    };
  }, [role, store, bridge, load]);
}
