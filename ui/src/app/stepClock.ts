// The indicators that move in a few visible steps a second (the title-bar pulse, the
// turning disc, the playing-row bars) are moved by one script clock rather than by endless
// CSS animations. A running CSS animation makes the engine service the animation timeline
// and repaint on every frame of the display, even where its value changes only a few
// times a second; the clock wakes only at the steps, and only for the indicators shown.
//
// Every indicator has a step length, an offset of its steps and a function that sets its
// look for a step number. Step numbers count whole step lengths from one shared origin,
// shifted by the indicator's offset. The offsets keep indicators that sit far apart from
// changing in the same frame: the engine, painting without compositing, repaints the box
// around everything that changed in a frame when the changed parts fill enough of it, so
// the disc and the playing row's bars changing together repaint most of the window, while
// apart they repaint their own small boxes. The clock sleeps until the next step of any
// indicator shown, stops when none is shown, and stops while the window cannot be seen (it
// catches up at once when the window shows again).

export interface Stepper {
  // Milliseconds each step is held (a whole number).
  stepMs: number;
  // Milliseconds the steps come after the shared origin (0 <= offsetMs < stepMs).
  offsetMs?: number;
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

// Before its first offset has passed, an indicator holds step 0.
const stepAt = (s: Stepper, now: number) => Math.max(0, Math.floor((now - (s.offsetMs ?? 0)) / s.stepMs));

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
      const step = stepAt(s, now);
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
    let next = Infinity;
    for (const s of steppers.keys()) next = Math.min(next, (stepAt(s, now) + 1) * s.stepMs + (s.offsetMs ?? 0));
    // The next boundary of any indicator; a little late rather than early, so that a
    // wake-up never lands just before the boundary it is for.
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

// Position within a back-and-forth sweep of `steps` steps each way: 0, 1, ..., steps,
// steps - 1, ..., 1, 0, 1, ...
export function pingPong(step: number, steps: number): number {
  const i = step % (2 * steps);
  return i <= steps ? i : 2 * steps - i;
}

// The value at fraction t (0..1) of a path through evenly spaced points.
export function along(points: readonly number[], t: number): number {
  const x = Math.min(Math.max(t, 0), 1) * (points.length - 1);
  const i = Math.min(Math.floor(x), points.length - 2);
  return points[i] + (points[i + 1] - points[i]) * (x - i);
}
