// Window requests on the page's own window or on a window by label, and the notices of the
// page's own window (focus changes, resizes, file drops).
import * as core from "../core";
import type { Unlisten } from "../core";
import { call } from "./call";

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface LogicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over"; position: PhysicalPosition }
  | { type: "leave" }
  | { type: "drop"; paths: string[]; position: PhysicalPosition };

export const FOCUS_CHANGED_EVENT = "window:focus-changed";
export const RESIZED_EVENT = "window:resized";
export const DRAG_DROP_EVENT = "window:drag-drop";

export interface AppWindow {
  readonly label: string | undefined;
  innerSize(): Promise<PhysicalSize>;
  scaleFactor(): Promise<number>;
  // Logical pixels; null lifts a limit.
  setSize(size: LogicalSize): Promise<void>;
  setMinSize(size: LogicalSize | null): Promise<void>;
  setMaxSize(size: LogicalSize | null): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  isAlwaysOnTop(): Promise<boolean>;
  startDragging(): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
  isFocused(): Promise<boolean>;
}

// label undefined: the window the page runs in.
function windowFor(label: string | undefined): AppWindow {
  const target = (args: Record<string, unknown> = {}) => (label === undefined ? args : { label, ...args });
  const request = <T>(name: string, args?: Record<string, unknown>) => call<T>(`plugin:window|${name}`, target(args));
  return {
    label,
    innerSize: () => request<PhysicalSize>("inner_size"),
    scaleFactor: () => request<number>("scale_factor"),
    setSize: (value) => request<void>("set_size", { value }),
    setMinSize: (value) => request<void>("set_min_size", { value }),
    setMaxSize: (value) => request<void>("set_max_size", { value }),
    setAlwaysOnTop: (value) => request<void>("set_always_on_top", { value }),
    isAlwaysOnTop: () => request<boolean>("is_always_on_top"),
    startDragging: () => request<void>("start_dragging"),
    minimize: () => request<void>("minimize"),
    close: () => request<void>("close"),
    isFocused: () => request<boolean>("is_focused"),
  };
}

export function currentWindow(): AppWindow {
  return windowFor(undefined);
}

// The window with that label. Requests on a window that does not exist fail with
// "Window not found".
export function windowByLabel(label: string): AppWindow {
  return windowFor(label);
}

// Notices of the page's own window.
export function onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten> {
  return core.listen<boolean>(FOCUS_CHANGED_EVENT, (e) => handler(e.payload));
}

export function onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten> {
  return core.listen<PhysicalSize>(RESIZED_EVENT, (e) => handler(e.payload));
}

export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  return core.listen<DragDropEvent>(DRAG_DROP_EVENT, (e) => handler(e.payload));
}

// Elements marked with this attribute move the window when pressed with the primary button
// (the press must land on the marked element itself, not on a control inside it).
export const DRAG_REGION_ATTRIBUTE = "data-melodrift-drag-region";

export function installDragRegions(root: Document | HTMLElement = document): () => void {
  const onMouseDown = (e: Event) => {
    const m = e as MouseEvent;
    if (m.button !== 0 || m.detail > 1) return;  // a double click is not a drag
    const target = m.target as Element | null;
    if (!target || typeof target.hasAttribute !== "function" || !target.hasAttribute(DRAG_REGION_ATTRIBUTE)) return;
    m.preventDefault();
    currentWindow()
      .startDragging()
      .catch((err: unknown) => console.error("Failed to start dragging:", err));
  };
  root.addEventListener("mousedown", onMouseDown);
  return () => root.removeEventListener("mousedown", onMouseDown);
}
