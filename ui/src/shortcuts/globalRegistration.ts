// Registering the system-wide shortcuts with the desktop shell's global-shortcut service.
import { errorText } from "../bridge";
import { toAccelerator } from "./bindings";
import { GLOBAL_SHORTCUTS } from "./tables";

export interface GlobalShortcutService {
  unregisterAll(): Promise<void>;
  isRegistered(accelerator: string): Promise<boolean>;
  register(accelerator: string, handler: (event: { state: string }) => void): Promise<void>;
}

export interface GlobalRegistrationDeps {
  // Loads the service (a separately loaded part of the page).
  load(): Promise<GlobalShortcutService>;
  // What a press of each shortcut does.
  actions: Record<string, () => void>;
  // A toast in every window.
  triggerToast(message: string, iconType?: string): void;
  sleep(ms: number): Promise<void>;
}

const SETTLE_MS = 250;

// One registration run: drops every shortcut of the program, then registers the bound ones
// in table order. A shortcut already registered (the same accelerator bound twice) is
// skipped; a refused one is reported and the others are still tried.
export async function registerGlobalShortcuts(
  bindings: Readonly<Record<string, string | null>>,
  deps: GlobalRegistrationDeps,
): Promise<void> {
  try {
    const service = await deps.load();
    await service.unregisterAll();
    await deps.sleep(SETTLE_MS);
    for (const { id } of GLOBAL_SHORTCUTS) {
      const binding = bindings[id];
      if (typeof binding !== "string" || binding === "") continue;
      const accelerator = toAccelerator(binding);
      const action = deps.actions[id];
      try {
        if (await service.isRegistered(accelerator)) {
          console.log(`[GlobalShortcuts] Skipping ${accelerator}, already registered.`);
          continue;
        }
        await service.register(accelerator, (event) => {
          if (event?.state === "Pressed") action?.();
        });
      } catch (e) {
        const text = errorText(e);
        console.error(`!!!! [GlobalShortcuts] FAILED to register ${id} (${accelerator})`, text);
        if (!/already registered/i.test(text)) deps.triggerToast(`Global Shortcut Error: ${text}`, "shuffle");
      }
    }
  } catch (e) {
    console.error("Failed to register global shortcuts:", errorText(e));
  }
}

// Runs the registration after the bindings have been still for a moment, so that a burst of
// changes registers once.
export function createRegistrationScheduler(run: () => void, delayMs = 300) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    schedule() {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        run();
      }, delayMs);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
