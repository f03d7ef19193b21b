// Views that only show a value (the position, the lyric line) are not rendered again while
// the window cannot be seen, and show the latest value as soon as it can.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stepClock } from "../app/stepClock";
import { PlayerStoreProvider, useShownPlayerStore } from "./index";
import { harness } from "./testSupport";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLDivElement;
let visibility: DocumentVisibilityState = "visible";
beforeEach(() => {
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  container = document.createElement("div");
  document.body.appendChild(container);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container.remove();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

function setVisibility(v: DocumentVisibilityState) {
  visibility = v;
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
}

describe("views that only show a value", () => {
  it("render again only while the window can be seen, and catch up when it shows", () => {
    const store = harness().store();
    const renders: number[] = [];
    function Position() {
      const t = useShownPlayerStore((s) => s.currentTime);
      renders.push(t);
      return <span>{t}</span>;
    }
    act(() => {
      root = createRoot(container);
      root.render(
        <PlayerStoreProvider store={store}>
          <Position />
        </PlayerStoreProvider>,
      );
    });
    act(() => store.getState().setCurrentTime(1));
    expect(container.textContent).toBe("1");

    setVisibility("hidden");
    const before = renders.length;
    for (const t of [2, 3, 4]) act(() => store.getState().setCurrentTime(t));
    expect(renders.length).toBe(before);
    expect(container.textContent).toBe("1");

    setVisibility("visible");
    expect(container.textContent).toBe("4");
    act(() => store.getState().setCurrentTime(5));
    expect(container.textContent).toBe("5");
  });

  it("with inStep, render in the moving indicators' next step; without, at once", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
    try {
      const store = harness().store();
      function Shown({ inStep }: { inStep: boolean }) {
        const t = useShownPlayerStore((s) => s.currentTime, inStep);
        return <span>{t} </span>;
      }
      act(() => {
        root = createRoot(container);
        root.render(
          <PlayerStoreProvider store={store}>
            <Shown inStep={true} />
            <Shown inStep={false} />
          </PlayerStoreProvider>,
        );
      });
      const steps: number[] = [];
      const stopBars = stepClock().add({ stepMs: 125, apply: (step) => steps.push(step) });
      try {
        act(() => store.getState().setCurrentTime(1));
        expect(container.textContent).toBe("0 1 ");
        act(() => void vi.advanceTimersByTime(130));
        expect(steps.length).toBeGreaterThan(1);
        expect(container.textContent).toBe("1 1 ");
      } finally {
        act(() => stopBars());
      }
      // Nothing moving: both at once.
      act(() => store.getState().setCurrentTime(2));
      expect(container.textContent).toBe("2 2 ");
    } finally {
      vi.useRealTimers();
    }
  });
});
