// Page-side wrappers of the framework keys. The global-shortcut calls are not re-exported
// here: the page loads them on demand with import("./globalShortcut").
export * as appWindow from "./window";
export * as dialog from "./dialog";
export * as opener from "./opener";
export * as os from "./os";
export * as app from "./app";
export { Database } from "./sql";
export type { DragDropEvent, PhysicalSize, LogicalSize, PhysicalPosition, AppWindow } from "./window";
