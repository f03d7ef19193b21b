// The moving indicators: the title-bar pulse, the disc that turns while a track without a
// cover plays, and the playing row's bars. Each moves in visible steps set by the page's
// step clock, so nothing is drawn between the steps and nothing at all where none shows.
import { useLayoutEffect, useRef } from "react";
import { Disc } from "lucide-react";
import { along, stepClock, sweep } from "../app/stepClock";

// Moves the referenced element through the steps while `active`; `rest` puts it back when
// it stops.
function useSteps<T extends Element>(
  active: boolean,
  { stepMs }: { stepMs: number },
  apply: (el: T, step: number) => void,
  rest?: (el: T) => void,
) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!active || !el) return;
    const stop = stepClock().add({ stepMs, apply: (step) => apply(el, step) });
    return () => {
      stop();
      rest?.(el);
    };
  }, [active, stepMs, apply, rest]);
  return ref;
}

// Every indicator steps on the boundaries of its step length, and the lengths are multiples
// of the bars' 125 ms: the disc's mark steps in every other frame of the bars, the pulse in
// every fourth, so a playing window draws eight frames a second for all three. Each of them
// is one element whose change repaints its own small box: drawn without compositing, the
// engine paints the boxes of one frame one by one while they are few, but once a frame's
// changes make many separate rectangles it paints the single rectangle around them all (the
// bars as three elements of their own, with the mark and the dot, repainted most of the
// window between the list and the title bar in every shared frame).

// To half opacity and back every 2 s, in four steps.
export const PULSE = { stepMs: 500, values: [1, 0.75, 0.5, 0.75] } as const;
const pulse = (el: HTMLElement, step: number) => el.style.setProperty("--pulse", String(PULSE.values[step % 4]));

export function StatusDot() {
  const ref = useSteps<HTMLSpanElement>(true, PULSE, pulse);
  return <span ref={ref} className="window-status-dot" />;
}

// One full turn in 8 s, in 32 steps of 11.25 degrees, four a second. The disc's rings are
// round, so the turn shows by a mark on the disc that goes round with it; only the mark is
// drawn again at each step (its own small box, where turning the whole disc would draw the
// disc's box again).
export const DISC = { stepMs: 250, steps: 32 } as const;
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

// Each bar grows from the bottom along its own path and back: over 0.5 s, 0.7 s and 0.6 s
// each way. They are drawn where the paths stand every 125 ms, eight times a second: each bar
// keeps its own pace, seen at those moments. The three bars are the backgrounds of one
// element (their heights in --bar-1 to --bar-3), so a step repaints one box and needs no
// layout.
export const BARS = {
  stepMs: 125,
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
  for (let i = 0; i < BARS.bars.length; i++) el.style.setProperty(`--bar-${i + 1}`, `${(barScale(i, step) * 100).toFixed(1)}%`);
};

export function PlayingBars() {
  const ref = useSteps<HTMLSpanElement>(true, BARS, swing);
  return <span ref={ref} className="playing-bars" aria-label="Playing" />;
}
