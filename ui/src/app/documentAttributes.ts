// Attributes on the document's root element that the style sheet and the views read.
import type { Platform } from "./platform";
import { windowTypeAttribute, type WindowRole } from "./role";

const root = (doc: Document) => doc.documentElement;

export function setWindowType(doc: Document, role: WindowRole): void {
  root(doc).dataset.windowType = windowTypeAttribute(role);
}

export function setPlatformAttribute(doc: Document, platform: Platform): void {
  root(doc).dataset.platform = platform;
}

export function setThemeAttribute(doc: Document, theme: string): void {
  root(doc).dataset.theme = theme;
}

export function setWindowFocused(doc: Document, focused: boolean): void {
  root(doc).dataset.windowFocused = String(focused);
}

export function setAppFocused(doc: Document, focused: boolean): void {
  root(doc).dataset.appFocused = String(focused);
}

// Marks whether backdrop blurs are drawn. They are not where the view composites on the CPU
// (the compositor would work each of them out again in every frame there); without
// compositing the engine draws none anyway. The panels stay translucent.
export function setBackdropBlur(doc: Document, drawn: boolean): void {
  root(doc).dataset.backdropBlur = String(drawn);
}

// Marks whether the window can be seen (not minimized, hidden or fully covered, as the
// engine reports it); the style sheet holds every animation still while it cannot.
export function setPageHidden(doc: Document, hidden: boolean): void {
  root(doc).dataset.pageHidden = String(hidden);
}
