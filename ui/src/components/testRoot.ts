// A React root in a fresh container for each test of a component, with fake timers.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { ReactNode } from "react";
import { afterEach, beforeEach, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestRoot {
  container(): HTMLDivElement;
  render(node: ReactNode): void;
  unmount(): void;
  // Runs the timers due within ms, inside act.
  wait(ms: number): void;
}

export function componentTestRoot(): TestRoot {
  let root: Root | null = null;
  let container: HTMLDivElement;
  beforeEach(() => {
    vi.useFakeTimers();
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    container.remove();
    vi.useRealTimers();
  });
  return {
    container: () => container,
    render: (node) => act(() => root!.render(node)),
    unmount: () => {
      act(() => root?.unmount());
      root = null;
    },
    wait: (ms) => act(() => void vi.advanceTimersByTime(ms)),
  };
}
