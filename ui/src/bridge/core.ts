// The page's one way to the native side: the object the host injects into every page
// before the page's own scripts run. Every typed wrapper of the page goes through here.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => void;

export interface HostBridge {
  // The label of the window this page runs in ("main", "settings", "tag_editor").
  readonly label: string;
  // Whether the page's view draws through compositing (on a GPU); absent where the host
  // does not say.
  readonly composited?: boolean;
  // Whether that compositing runs on the CPU, through a software OpenGL stack (no GPU).
  readonly softwareCompositing?: boolean;
  // Resolves with the command's JSON answer; rejects with the failure message (a string).
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  // Handlers receive every event of that name sent to this window, in the order sent.
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  // Sends an event to every window, this one included.
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __MELODRIFT__?: HostBridge;
  }
}

function host(): HostBridge {
  const h = window.__MELODRIFT__;
  if (!h) throw "The native bridge is not available";
  return h;
}

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return host().invoke<T>(name, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  try {
    return host().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return host().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Whether the view composites on the CPU: each frame is put together whole there, with every
// effect the compositor applies in it, such as a backdrop blur, worked out again.
export function viewCompositedInSoftware(): boolean {
  return window.__MELODRIFT__?.softwareCompositing ?? false;
}

export function currentWindowLabel(): string {
  return window.__MELODRIFT__?.label ?? "main";
}

// The text of a failure, whatever form the host gave it.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
