// One keyed line at a time: the old line plays its leaving look, and then (or at once, side
// by side, with `together`) the new line plays its entering one. Each look is a few steps a
// few tens of milliseconds apart (`steps` of them over `leaveMs`): the line's element carries the step in
// `data-step` ("0", "1", ... and "end" once it is over) and the style sheet gives each step's
// look. The steps are set by timers, so the engine draws each step once and nothing between
// them; a CSS animation, even a stepped one, has the engine service its timeline on every
// frame of the display while it runs.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface SwapLine {
  key: string;
  node: ReactNode;
}

export type SwapPhase = "enter" | "leave" | "";

// A line's step in its phase: "0", "1", ... while it plays, "end" once it is over (and for a
// line shown without an animation).
export type SwapStep = string;
const STEP_END = "end";

export interface LineSwapProps {
  // The line to show, or null for none.
  line: SwapLine | null;
  // How long the leaving look lasts, and the entering one (ms): the old line is dropped after
  // it.
  leaveMs: number;
  // Both lines at once (the new one enters while the old one leaves) instead of one after
  // the other.
  together?: boolean;
  // The steps of the entering and the leaving look, each held for leaveMs / steps.
  steps: number;
  // Renders a line in its phase (entering, leaving, or "" for a line shown without an
  // animation) and its step in that phase. Its element carries the line's key.
  render(line: SwapLine, phase: SwapPhase, step: SwapStep): ReactNode;
}

// The step of a line in its phase, from "0" when the phase starts to "end" after `steps`
// steps of `stepMs`. A window out of sight shows the end at once: nobody sees the steps.
function useSwapStep(phase: SwapPhase, steps: number, stepMs: number): SwapStep {
  const startOf = (p: SwapPhase): SwapStep => (p && !pageHidden() ? "0" : STEP_END);
  const [state, setState] = useState(() => ({ phase, step: startOf(phase) }));
  let shown = state;
  if (state.phase !== phase) {
    // The same line in a new phase (shown, then leaving) starts that phase's steps at once.
    shown = { phase, step: startOf(phase) };
    setState(shown);
  }
  useLayoutEffect(() => {
    if (!phase || pageHidden()) return;
    const timers: number[] = [];
    for (let i = 1; i <= steps; ++i) {
      timers.push(window.setTimeout(() => setState({ phase, step: i < steps ? String(i) : STEP_END }), i * stepMs));
    }
    return () => timers.forEach((t) => window.clearTimeout(t));
  }, [phase, steps, stepMs]);
  return shown.step;
}

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

function SteppedLine({ line, phase, steps, stepMs, render }: { line: SwapLine; phase: SwapPhase; stepMs: number } & Pick<LineSwapProps, "steps" | "render">) {
  return <>{render(line, phase, useSwapStep(phase, steps, stepMs))}</>;
}

interface Swap {
  // The line shown (null for none, and in the gap while an old line leaves before the new
  // one comes), and whether it came in by a change (and so plays the entering animation).
  shown: SwapLine | null;
  entered: boolean;
  leaving: SwapLine | null;
}

export function LineSwap({ line, leaveMs, together = false, steps, render }: LineSwapProps) {
  const stepMs = leaveMs / steps;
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
      {current && <SteppedLine key={current.key} line={current} phase={entered ? "enter" : ""} steps={steps} stepMs={stepMs} render={render} />}
      {leaving && <SteppedLine key={leaving.key} line={leaving} phase="leave" steps={steps} stepMs={stepMs} render={render} />}
    </>
  );
}
