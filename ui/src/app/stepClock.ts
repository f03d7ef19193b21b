// The indicators that move in a few visible steps a second (the title-bar pulse, the
// turning disc, the playing-row bars) are moved by one script clock rather than by endless
// CSS animations. A running CSS animation makes the engine service the animation timeline
// and repaint on every frame of the display, even where its value changes only a few
// times a second; the clock wakes only at the steps, and only for the indicators shown.
//
// Every indicator has a step length, a phase and a function that sets its look for a step
// number. Step numbers count whole step lengths from the indicator's phase. Indicators whose
// changes must not share a frame are given different phases, so that each step repaints
// one small box: a change inside the scrolled list drawn in the same frame as one outside
// it repaints most of the window between them (see indicators.tsx). The clock sleeps until
// the next step of any indicator shown, stops when none is shown, and stops while the
// window cannot be seen (it catches up at once when the window shows again).

export interface Stepper {
  // Milliseconds each step is held (a whole number).
  stepMs: number;
  // Where its steps fall: milliseconds after the boundaries of stepMs (0 when absent).
  phaseMs?: number;
  // Sets the look for this step number (0, 1, 2, ... since the clock's origin).
  apply(step: number): void;
}

export interface StepClockHost {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  hidden(): boolean;
  onVisibilityChange(fn: () => void): () => void;
}

export interface StepClock {
  // Starts moving the indicator (it gets its current step at once); answers the stop
  // function.
  add(stepper: Stepper): () => void;
  // Whether a wake-up is scheduled (for tests and diagnostics).
  readonly scheduled: boolean;
}

export function createStepClock(host: StepClockHost): StepClock {
  const steppers = new Map<Stepper, number>(); // stepper -> last step applied
  let timer: unknown = null;
  let stopVisibility: (() => void) | null = null;

  const cancel = () => {
    if (timer !== null) host.clearTimeout(timer);
    timer = null;
  };

  const tick = () => {
    cancel(); // a tick out of turn (a new indicator, the window shown) replaces the wake-up

    const now = host.now();
    for (const [s, last] of steppers) {
      const step = Math.floor((now - (s.phaseMs ?? 0)) / s.stepMs);
      if (step === last) continue;
      steppers.set(s, step);
      s.apply(step);
    }
    schedule();
  };

  const schedule = () => {
    cancel();
    if (steppers.size === 0 || host.hidden()) return;
    const now = host.now();
    // The next step of any indicator; a little late rather than early, so that a wake-up
    // never lands just before the boundary it is for.
    let next = Infinity;
    for (const s of steppers.keys()) {
      const phase = s.phaseMs ?? 0;
      next = Math.min(next, (Math.floor((now - phase) / s.stepMs) + 1) * s.stepMs + phase);
    }
    timer = host.setTimeout(tick, next - now + 1);
  };

  return {
    add(stepper) {
      if (steppers.size === 0) stopVisibility = host.onVisibilityChange(() => (host.hidden() ? cancel() : tick()));
      steppers.set(stepper, NaN);
      tick();
      return () => {
        if (!steppers.delete(stepper)) return;
        cancel();
        if (steppers.size > 0) return tick();
        stopVisibility?.();
        stopVisibility = null;
      };
    },
    get scheduled() {
      return timer !== null;
    },
  };
}

let shared: StepClock | null = null;

// The page's one clock.
export function stepClock(): StepClock {
  shared ??= createStepClock({
    now: () => performance.now(),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
    hidden: () => document.visibilityState === "hidden",
    onVisibilityChange(fn) {
      document.addEventListener("visibilitychange", fn);
      return () => document.removeEventListener("visibilitychange", fn);
    },
  });
  return shared;
}

// Where a back-and-forth sweep that takes `halfMs` each way stands `ms` after it started:
// 0 at the start, 1 at the far end, 0 again after twice halfMs.
export function sweep(ms: number, halfMs: number): number {
  const i = ((ms % (2 * halfMs)) + 2 * halfMs) % (2 * halfMs);
  return (i <= halfMs ? i : 2 * halfMs - i) / halfMs;
}

// The value at fraction t (0..1) of a path through evenly spaced points.
export function along(points: readonly number[], t: number): number {
  const x = Math.min(Math.max(t, 0), 1) * (points.length - 1);
  const i = Math.min(Math.floor(x), points.length - 2);
  return points[i] + (points[i + 1] - points[i]) * (x - i);
}
