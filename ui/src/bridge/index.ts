// The typed bridge the whole page uses: every program command, every event, and the raw
// invoke for the framework keys ("plugin:window|set_size", ...). A bridge wraps one
// HostBridge: the host object of the window the page runs in, or a fake window in tests.
import * as core from "./core";
import { errorText, type HostBridge, type Unlisten } from "./core";
import {
  COMMAND_NAMES,
  camelCaseName,
  type CommandAnswer,
  type CommandArgs,
  type CommandFunctions,
  type CommandName,
} from "./commands";
import type { EventMap, EventName, PageEventMap, PageEventName } from "./events";

export type { HostBridge, Unlisten, BridgeEvent, EventHandler } from "./core";
export { errorText } from "./core";
export * from "./types";
export * from "./commands";
export * from "./events";

export interface Bridge extends CommandFunctions {
  // Label of the window this bridge belongs to.
  readonly label: string;
  // A program command by name, with its typed arguments and answer.
  command<K extends CommandName>(name: K, args?: CommandArgs<K>): Promise<CommandAnswer<K>>;
  // Any key, framework keys included. Rejects with the failure message as a string.
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  // Calls handler with the payload of every event of that name delivered to this window.
  listen<K extends EventName>(event: K, handler: (payload: EventMap[K]) => void): Promise<Unlisten>;
  // Sends a page event to every window, this one included.
  emit<K extends PageEventName>(event: K, payload: PageEventMap[K]): Promise<void>;
}

export function createBridge(host: HostBridge): Bridge {
  const invoke = <T>(name: string, args?: Record<string, unknown>): Promise<T> => {
    let pending: Promise<T>;
    try {
      pending = host.invoke<T>(name, args);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return pending.catch((e: unknown) => {
      throw errorText(e);
    });
  };
  const bridge = {
    get label() {
      return host.label;
    },
    invoke,
    command: <K extends CommandName>(name: K, args?: CommandArgs<K>) =>
      invoke<CommandAnswer<K>>(name, args as Record<string, unknown> | undefined),
    listen: <K extends EventName>(event: K, handler: (payload: EventMap[K]) => void) =>
      host.listen<EventMap[K]>(event, (e) => handler(e.payload)),
    emit: <K extends PageEventName>(event: K, payload: PageEventMap[K]) => host.emit(event, payload),
  } as Record<string, unknown>;
  for (const name of COMMAND_NAMES) {
    bridge[camelCaseName(name)] = (args?: Record<string, unknown>) => invoke(name, args);
  }
  return bridge as unknown as Bridge;
}

// The host object of the window this page runs in, read when each call is made.
export const pageHost: HostBridge = {
  get label() {
    return core.currentWindowLabel();
  },
  invoke: core.invoke,
  listen: core.listen,
  emit: core.emit,
};

// The bridge of this window's page.
export const bridge: Bridge = createBridge(pageHost);

// Registers several listeners at once; the returned function removes them all, also those
// whose registration had not finished yet.
export function listenAll(registrations: Promise<Unlisten>[]): Unlisten {
  let removed = false;
  const unlistens: Unlisten[] = [];
  for (const r of registrations) {
    r.then(
      (unlisten) => {
        if (removed) unlisten();
        else unlistens.push(unlisten);
      },
      (e: unknown) => console.error("Failed to listen:", errorText(e)),
    );
  }
  return () => {
    removed = true;
    for (const u of unlistens.splice(0)) u();
  };
}
