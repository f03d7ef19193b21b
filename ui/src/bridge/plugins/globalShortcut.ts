// The global-shortcut service. The page loads this module on demand (import()), so the
// build puts it in a chunk of its own.
import * as core from "../core";
import type { Unlisten } from "../core";
import { call } from "./call";

export type ShortcutState = "Pressed" | "Released";

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: ShortcutState;
}

export type ShortcutHandler = (event: ShortcutEvent) => void;

export const SHORTCUT_EVENT = "global-shortcut:event";

// The host delivers every press and release to the registering window as one event that
// names the handler; this routes them.
const handlers = new Map<number, ShortcutHandler>();
let nextId = 1;
let listening: Promise<Unlisten> | null = null;

function ensureListening(): Promise<Unlisten> {
  if (!listening) {
    listening = core.listen<ShortcutEvent>(SHORTCUT_EVENT, (e) => {
      const handler = handlers.get(e.payload.id);
      if (handler) handler(e.payload);
    });
    listening.catch(() => {
      listening = null;
    });
  }
  return listening;
}

// Accelerators: modifier words "Command", "Control", "Shift", "Alt" and a key, joined
// with "+" ("Control+Alt+P"). A key another program holds fails with a message containing
// "already registered".
export async function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  await ensureListening();
  const id = nextId++;
  handlers.set(id, handler);
  try {
    await call<void>("plugin:global-shortcut|register", {
      shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
      handler: id,
    });
  } catch (e) {
    handlers.delete(id);
    throw e;
  }
}

export function unregister(shortcuts: string | string[]): Promise<void> {
  return call<void>("plugin:global-shortcut|unregister", {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
  });
}

export async function unregisterAll(): Promise<void> {
  await call<void>("plugin:global-shortcut|unregister_all");
  handlers.clear();
}

// Whether this program has registered the accelerator (not whether another program holds it).
export function isRegistered(shortcut: string): Promise<boolean> {
  return call<boolean>("plugin:global-shortcut|is_registered", { shortcut });
}
