// One keyed line at a time, changed by CSS animations: the old line plays its leaving
// animation, and then (or at once, side by side, with `together`) the new line plays its
// entering one. The animations of the style sheet step at a few frames a second (steps()
// timing), so the engine draws only those steps; a script-driven animation would draw every
// frame of the display while it runs.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface SwapLine {
  key: string;
  node: ReactNode;
}

export type SwapPhase = "enter" | "leave" | "";

export interface LineSwapProps {
  // The line to show, or null for none.
  line: SwapLine | null;
  // How long the leaving animation lasts (ms): the old line is dropped after it.
  leaveMs: number;
  // Both lines at once (the new one enters while the old one leaves) instead of one after
  // the other.
  together?: boolean;
  // Renders a line in its phase: entering, leaving, or "" for a line shown without an
  // animation. Its element carries the line's key, so a line keeps its element from entering
  // to leaving.
  render(line: SwapLine, phase: SwapPhase): ReactNode;
}

interface Swap {
  // The line shown (null for none, and in the gap while an old line leaves before the new
  // one comes), and whether it came in by a change (and so plays the entering animation).
  shown: SwapLine | null;
  entered: boolean;
  leaving: SwapLine | null;
}

export function LineSwap({ line, leaveMs, together = false, render }: LineSwapProps) {
  // The first line is shown as it is, without an entering animation.
  const [swap, setSwapState] = useState<Swap>({ shown: line, entered: false, leaving: null });
  const state = useRef(swap);
  const setSwap = (next: Swap) => {
    state.current = next;
    setSwapState(next);
  };
  const latest = useRef(line);
  latest.current = line;
  const timer = useRef<number | null>(null);
  useLayoutEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );

  const key = line?.key ?? null;
  useLayoutEffect(() => {
    const s = state.current;
    // One after the other: while the old line leaves, the newest line waits for its turn.
    if (s.leaving && !together) return;
    if ((s.shown?.key ?? null) === key) return;
    if (!s.shown) return setSwap({ shown: latest.current, entered: true, leaving: s.leaving });
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      const t = state.current;
      setSwap(together ? { ...t, leaving: null } : { shown: latest.current, entered: latest.current !== null, leaving: null });
    }, leaveMs);
    setSwap(together ? { shown: latest.current, entered: true, leaving: s.shown } : { shown: null, entered: false, leaving: s.shown });
  }, [key, together, leaveMs]);

  // The same line with new content (same key) shows the new content at once.
  const { shown, entered, leaving } = swap;
  const current = shown && line && shown.key === line.key ? line : shown;
  return (
    <>
      {current && render(current, entered ? "enter" : "")}
      {leaving && render(leaving, "leave")}
    </>
  );
}
