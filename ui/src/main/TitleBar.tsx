// The main window's own title bar: status dot and name, compact / minimize / close, and a
// drag handle for the undecorated window.
import type { MouseEvent } from "react";
import { Minimize2, Minus, X } from "lucide-react";
import { currentWindow } from "../bridge/plugins/window";
import { usePlayerStoreApi } from "../store";
import { StatusDot } from "./indicators";

const onButton = (e: MouseEvent) => (e.target as Element).closest("button") !== null;
const report = (what: string) => (e: unknown) => console.error(what, e);

export function TitleBar() {
  const store = usePlayerStoreApi();
  const onMouseDown = (e: MouseEvent) => {
    // The second press of a double click is no drag.
    if (e.button !== 0 || e.detail > 1 || onButton(e)) return;
    e.preventDefault();
    currentWindow().startDragging().catch(report("Failed to start dragging:"));
  };
  const onDoubleClick = (e: MouseEvent) => {
    if (onButton(e)) return;
    store.getState().setCompact(!store.getState().isCompact);
  };
  return (
    <header className="title-bar" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="title-bar-name">
        <StatusDot />
        <span className="title-bar-label">Melodrift</span>
      </div>
      <div className="title-bar-buttons">
        <button type="button" className="title-button" title="Compact Mode" aria-label="Compact Mode" onClick={() => store.getState().setCompact(true)}>
          <Minimize2 size={12} />
        </button>
        <button type="button" className="title-button" title="Minimize" aria-label="Minimize" onClick={() => void currentWindow().minimize().catch(report("Failed to minimize:"))}>
          <Minus size={12} />
        </button>
        <button type="button" className="title-button close" title="Close" aria-label="Close" onClick={() => void currentWindow().close().catch(report("Failed to close:"))}>
          <X size={12} />
        </button>
      </div>
    </header>
  );
}
