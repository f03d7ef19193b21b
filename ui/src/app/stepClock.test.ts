import { describe, expect, it } from "vitest";
import { along, createStepClock, sweep, type StepClockHost } from "./stepClock";

// A host whose time moves only when the test says so.
function fakeHost(start = 0) {
  let now = start;
  let hidden = false;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const listeners = new Set<() => void>();
  let next = 1;
  const wakeUps: number[] = [];
  const host: StepClockHost = {
    now: () => now,
    setTimeout(fn, ms) {
      const id = next++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout: (id) => void timers.delete(id as number),
    hidden: () => hidden,
    onVisibilityChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
  return {
    host,
    timers,
    listeners,
    wakeUps,
    // Runs every timer due up to `until`, in order.
    advance(until: number) {
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        wakeUps.push(now);
        due[1].fn();
      }
      now = until;
    },
    setHidden(h: boolean) {
      hidden = h;
      for (const l of [...listeners]) l();
    },
  };
}

function recorder(stepMs: number) {
  const seen: Array<[number, number]> = [];
  return { stepMs, seen, apply: (step: number) => void seen.push([step, -1]) };
}

describe("step clock", () => {
  it("applies each indicator's step once when it changes, waking only at the shortest step", () => {
    const f = fakeHost(1030);
    const clock = createStepClock(f.host);
    const fast = recorder(100);
    const slow = recorder(500);
    clock.add(fast);
    clock.add(slow);
    // Both get their current step at once.
    expect(fast.seen.map((s) => s[0])).toEqual([10]);
    expect(slow.seen.map((s) => s[0])).toEqual([2]);
    f.advance(2050);
    expect(fast.seen.map((s) => s[0])).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);
    expect(slow.seen.map((s) => s[0])).toEqual([2, 3, 4]);
    // Ten wake-ups in a second, each just after a boundary of 100 ms, so the slow
    // indicator's changes fall on the same wake-ups as the fast one's.
    expect(f.wakeUps).toHaveLength(10);
    for (const t of f.wakeUps) expect(t % 100).toBe(1);
  });

  it("runs what waits for the next step in that wake-up, after the indicators, once however often it was asked", () => {
    const f = fakeHost(1010);
    const clock = createStepClock(f.host);
    const order: string[] = [];
    clock.add({ stepMs: 125, apply: (step) => order.push(`bars ${step}`) });
    const render = () => order.push(`render at ${f.host.now()}`);
    clock.withNextStep(render, 130);
    clock.withNextStep(render, 130);
    expect(order).toEqual(["bars 8"]);
    f.advance(1130);
    expect(order).toEqual(["bars 8", "bars 9", "render at 1126"]);
  });

  it.each([
    // what is moving, how long a wait is allowed
    ["nothing", [], 130],
    ["only the pulse, its next step far off", [500], 130],
    ["the bars, with no wait allowed", [125], 0],
  ])("runs it at once when %s", (_what, steps, withinMs) => {
    const f = fakeHost(1010);
    const clock = createStepClock(f.host);
    for (const stepMs of steps) clock.add(recorder(stepMs));
    let runs = 0;
    clock.withNextStep(() => runs++, withinMs);
    expect(runs).toBe(1);
  });

  it("runs what waits once the last indicator stops", () => {
    const f = fakeHost(1010);
    const clock = createStepClock(f.host);
    const stop = clock.add(recorder(125));
    let runs = 0;
    clock.withNextStep(() => runs++, 130);
    expect(runs).toBe(0);
    stop();
    expect(runs).toBe(1);
    expect(clock.scheduled).toBe(false);
  });

  it("wakes at the step of the indicators still shown, and not at all once none is", () => {
    const f = fakeHost(0);
    const clock = createStepClock(f.host);
    const fast = recorder(100);
    const slow = recorder(500);
    const stopFast = clock.add(fast);
    const stopSlow = clock.add(slow);
    f.advance(1000);
    stopFast();
    f.wakeUps.length = 0;
    f.advance(3000);
    expect(f.wakeUps).toEqual([1501, 2001, 2501]);
    expect(fast.seen).toHaveLength(10);
    stopSlow();
    expect(clock.scheduled).toBe(false);
    expect(f.timers.size).toBe(0);
    expect(f.listeners.size).toBe(0);
    f.advance(10_000);
    expect(slow.seen.map((s) => s[0])).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it("sleeps while the window cannot be seen and catches up when it shows", () => {
    const f = fakeHost(0);
    const clock = createStepClock(f.host);
    const fast = recorder(100);
    clock.add(fast);
    f.advance(250);
    f.setHidden(true);
    expect(clock.scheduled).toBe(false);
    expect(f.timers.size).toBe(0);
    f.advance(5000);
    expect(fast.seen.map((s) => s[0])).toEqual([0, 1, 2]);
    f.setHidden(false);
    expect(fast.seen.map((s) => s[0])).toEqual([0, 1, 2, 50]);
    expect(clock.scheduled).toBe(true);
    // An indicator shown while the window is hidden gets its look but no timer.
    f.setHidden(true);
    const late = recorder(500);
    clock.add(late);
    expect(late.seen.map((s) => s[0])).toEqual([10]);
    expect(f.timers.size).toBe(0);
  });
});

describe("step paths", () => {
  it.each([
    // ms each way, moments (ms), positions
    [500, [0, 125, 250, 500, 625, 875, 1000, 1125], [0, 0.25, 0.5, 1, 0.75, 0.25, 0, 0.25]],
    [700, [0, 350, 700, 1050, 1400, 2100], [0, 0.5, 1, 0.5, 0, 1]],
    [600, [-150], [0.25]],
  ])("a sweep of %i ms each way", (halfMs, at, want) => {
    at.forEach((ms, i) => expect(sweep(ms, halfMs)).toBeCloseTo(want[i], 12));
  });

  it.each([
    [0, 0.2],
    [0.25, 0.6],
    [0.5, 1],
    [0.75, 0.7],
    [1, 0.4],
    [-1, 0.2],
    [2, 0.4],
  ])("along the path at %f is %f", (t, want) => {
    expect(along([0.2, 1, 0.4], t)).toBeCloseTo(want, 10);
  });
});
