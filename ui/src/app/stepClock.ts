// The indicators that move in a few visible steps a second (the title-bar pulse, the
// turning disc, the playing-row bars) are moved by one script clock rather than by endless
// CSS animations. A running CSS animation makes the engine service the animation timeline
// and repaint on every frame of the display, even where its value changes only a few
// times a second; the clock wakes only at the steps, and only for the indicators shown.
//
// Every indicator has a step length and a function that sets its look for a step number.
// Step numbers count whole step lengths from the clock's origin, so indicators whose step
// lengths divide one another change in the same wake-ups, and so in the same frames (see
// indicators.tsx). The clock sleeps until the next step of any indicator shown, stops when
// none is shown, and stops while the window cannot be seen (it catches up at once when the
// window shows again).

export interface Stepper {
  // Milliseconds each step is held (a whole number).
  stepMs: number;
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
  // Runs fn in the clock's next wake-up when that comes within withinMs, so that what it
  // changes is drawn in the indicators' next frame rather than in one of its own; else (no
  // indicator moving soon, or the window out of sight) at once. A function already waiting
  // is not queued twice.
  withNextStep(fn: () => void, withinMs: number): void;
  // Whether a wake-up is scheduled (for tests and diagnostics).
  readonly scheduled: boolean;
}

export function createStepClock(host: StepClockHost): StepClock {
  const steppers = new Map<Stepper, number>(); // stepper -> last step applied
  // What waits for the next wake-up (withNextStep), and when that wake-up is due (Infinity
  // while none is scheduled).
  const waiting = new Set<() => void>();
  let dueAt = Infinity;
  let timer: unknown = null;
  let stopVisibility: (() => void) | null = null;

  const cancel = () => {
    if (timer !== null) host.clearTimeout(timer);
    timer = null;
    dueAt = Infinity;
  };

  const runWaiting = () => {
    if (waiting.size === 0) return;
    const fns = [...waiting];
    waiting.clear();
    for (const fn of fns) fn();
  };

  const tick = () => {
    cancel(); // a tick out of turn (a new indicator, the window shown) replaces the wake-up

    const now = host.now();
    for (const [s, last] of steppers) {
      const step = Math.floor(now / s.stepMs);
      if (step === last) continue;
      steppers.set(s, step);
      s.apply(step);
    }
    runWaiting();
    schedule();
  };

  const schedule = () => {
    cancel();
    if (steppers.size === 0 || host.hidden()) return runWaiting();
    const now = host.now();
    // The next step of any indicator; a little late rather than early, so that a wake-up
    // never lands just before the boundary it is for.
    let next = Infinity;
    for (const s of steppers.keys()) next = Math.min(next, (Math.floor(now / s.stepMs) + 1) * s.stepMs);
    timer = host.setTimeout(tick, next - now + 1);
    dueAt = next + 1;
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
        runWaiting();
      };
    },
    withNextStep(fn, withinMs) {
      if (dueAt - host.now() <= withinMs) return void waiting.add(fn);
      waiting.delete(fn);
      fn();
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
