// The moving indicators: the title-bar pulse, the disc that turns while a track without a
// cover plays, and the playing row's bars. Each moves in visible steps set by the page's
// step clock, so nothing is drawn between the steps and nothing at all where none shows.
import { useLayoutEffect, useRef } from "react";
import { Disc } from "lucide-react";
import { along, stepClock, sweep } from "../app/stepClock";
import { viewComposited } from "../bridge/core";

// Moves the referenced element through the steps while `active`; `rest` puts it back when
// it stops.
function useSteps<T extends Element>(
  active: boolean,
  { stepMs, phaseMs }: { stepMs: number; phaseMs: number },
  apply: (el: T, step: number) => void,
  rest?: (el: T) => void,
) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!active || !el) return;
    // Composited, the indicators step together: fewer frames, each put together whole.
    const stop = stepClock().add({ stepMs, phaseMs: viewComposited() ? 0 : phaseMs, apply: (step) => apply(el, step) });
    return () => {
      stop();
      rest?.(el);
    };
  }, [active, stepMs, phaseMs, apply, rest]);
  return ref;
}

// Drawn without compositing, the bars step on the 125 ms boundaries and the disc's mark and
// the pulse together, half-way between two of them: the bars are inside the scrolled list,
// and a frame that changes something there and something outside it repaints the whole
// width from the higher change to the bottom of the window; the mark and the dot, both
// above the list, drawn in one frame are painted as their own two small boxes. Composited,
// they all step on the boundaries: the disc with every other step of the bars, the pulse
// with every fourth.
// To half opacity and back every 2 s, in four steps.
export const PULSE = { stepMs: 500, phaseMs: 62, values: [1, 0.75, 0.5, 0.75] } as const;
const pulse = (el: HTMLElement, step: number) => el.style.setProperty("--pulse", String(PULSE.values[step % 4]));

export function StatusDot() {
  const ref = useSteps<HTMLSpanElement>(true, PULSE, pulse);
  return <span ref={ref} className="window-status-dot" />;
}

// One full turn in 8 s, in 32 steps of 11.25 degrees, four a second. The disc's rings are
// round, so the turn shows by a mark on the disc that goes round with it; only the mark is
// drawn again at each step (its own small box, where turning the whole disc would draw the
// disc's box again).
export const DISC = { stepMs: 250, phaseMs: 62, steps: 32 } as const;
export const discMarkTransform = (step: number) => `rotate(${((step % DISC.steps) * 360) / DISC.steps}deg) translateY(var(--mark-radius))`;
const turn = (el: HTMLSpanElement, step: number) => {
  el.style.transform = discMarkTransform(step);
};
const unturn = (el: HTMLSpanElement) => {
  el.style.transform = "";
};

export function TurningDisc({ turning }: { turning: boolean }) {
  const ref = useSteps<HTMLSpanElement>(turning, DISC, turn, unturn);
  return (
    <span className="cover-disc">
      <Disc size={120} />
      <span ref={ref} className="cover-disc-mark" />
    </span>
  );
}

// Each bar grows from the bottom (by scaling, which needs no layout) along its own path
// and back: over 0.5 s, 0.7 s and 0.6 s each way. They are drawn where the paths stand every
// 125 ms, eight times a second: each bar keeps its own pace, seen at those moments.
export const BARS = {
  stepMs: 125,
  phaseMs: 0,
  bars: [
    { halfMs: 500, points: [0.2, 1, 0.4] },
    { halfMs: 700, points: [1, 0.3, 0.8] },
    { halfMs: 600, points: [0.4, 0.9, 0.2] },
  ],
} as const;
export const barScale = (bar: number, step: number) => {
  const { halfMs, points } = BARS.bars[bar];
  return along(points, sweep(step * BARS.stepMs, halfMs));
};
const swing = (el: HTMLSpanElement, step: number) => {
  el.querySelectorAll<HTMLElement>("i").forEach((bar, i) => {
    bar.style.transform = `scaleY(${barScale(i, step).toFixed(3)})`;
  });
};

export function PlayingBars() {
  const ref = useSteps<HTMLSpanElement>(true, BARS, swing);
  return (
    <span ref={ref} className="playing-bars" aria-label="Playing">
      <i />
      <i />
      <i />
    </span>
  );
}
