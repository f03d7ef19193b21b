// Attributes on the document's root element that the style sheet and the views read.
import type { Platform } from "./platform";
import { windowTypeAttribute, type WindowRole } from "./role";

const root = (doc: Document) => doc.documentElement;

// Each change of a mark on the root restyles the whole document: a value it already has is
// left alone.
function mark(doc: Document, key: string, value: string): void {
  const data = root(doc).dataset;
  if (data[key] !== value) data[key] = value;
}

export function setWindowType(doc: Document, role: WindowRole): void {
  mark(doc, "windowType", windowTypeAttribute(role));
}

export function setPlatformAttribute(doc: Document, platform: Platform): void {
  mark(doc, "platform", platform);
}

export function setThemeAttribute(doc: Document, theme: string): void {
  mark(doc, "theme", theme);
}

export function setWindowFocused(doc: Document, focused: boolean): void {
  mark(doc, "windowFocused", String(focused));
}

export function setAppFocused(doc: Document, focused: boolean): void {
  mark(doc, "appFocused", String(focused));
}

// Marks whether backdrop blurs are drawn. They are not where the view composites on the CPU
// (the compositor would work each of them out again in every frame there); without
// compositing the engine draws none anyway. The panels stay translucent.
export function setBackdropBlur(doc: Document, drawn: boolean): void {
  mark(doc, "backdropBlur", String(drawn));
}

// Marks whether the window can be seen (not minimized, hidden or fully covered, as the
// engine reports it); the style sheet holds every animation still while it cannot.
export function setPageHidden(doc: Document, hidden: boolean): void {
  mark(doc, "pageHidden", String(hidden));
}
