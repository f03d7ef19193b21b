import { describe, expect, it } from "vitest";
import { installImmediate, type ImmediateWindow } from "./immediate";

// A window whose posted messages arrive when the test delivers them, from the window itself
// or from elsewhere.
function fakeWindow() {
  const listeners: Array<(e: MessageEvent) => void> = [];
  const posted: unknown[] = [];
  const win: ImmediateWindow & { setImmediate?: (fn: (...a: unknown[]) => void, ...a: unknown[]) => number; clearImmediate?: (id: number) => void } = {
    postMessage: (m) => void posted.push(m),
    addEventListener: (_t, l) => void listeners.push(l),
  };
  const others: string[] = [];
  listeners.push((e) => others.push(String(e.data)));
  const deliver = (data: unknown, source: unknown = win) => {
    let stopped = false;
    const e = { data, source, stopImmediatePropagation: () => (stopped = true) } as unknown as MessageEvent;
    for (const l of [...listeners].reverse()) {
      if (stopped) break;
      l(e);
    }
  };
  return {
    win,
    others,
    // Delivers every message posted so far, in order.
    flush() {
      for (const m of posted.splice(0)) deliver(m);
    },
    deliver,
  };
}

describe("setImmediate for the page", () => {
  it("runs the tasks in the order they were queued, with their arguments, once each", () => {
    const f = fakeWindow();
    installImmediate(f.win);
    const ran: string[] = [];
    f.win.setImmediate!((x) => ran.push(`a${x}`), 1);
    f.win.setImmediate!(() => ran.push("b"));
    expect(ran).toEqual([]);
    f.flush();
    expect(ran).toEqual(["a1", "b"]);
    f.flush();
    expect(ran).toEqual(["a1", "b"]);
  });

  it("drops a cleared task; a task queued by a task runs after the ones already waiting", () => {
    const f = fakeWindow();
    installImmediate(f.win);
    const ran: string[] = [];
    f.win.setImmediate!(() => {
      ran.push("a");
      f.win.setImmediate!(() => ran.push("c"));
    });
    const b = f.win.setImmediate!(() => ran.push("b"));
    const d = f.win.setImmediate!(() => ran.push("d"));
    f.win.clearImmediate!(d);
    f.flush();
    expect(ran).toEqual(["a", "b"]);
    f.flush();
    expect(ran).toEqual(["a", "b", "c"]);
    f.win.clearImmediate!(b);
    f.flush();
    expect(ran).toEqual(["a", "b", "c"]);
  });

  it("leaves other messages to the page's listeners, and runs nothing for a message from elsewhere", () => {
    const f = fakeWindow();
    installImmediate(f.win);
    const ran: string[] = [];
    f.win.setImmediate!(() => ran.push("a"));
    f.deliver("melodrift:immediate:1", { other: "window" });
    f.deliver("hello");
    expect(ran).toEqual([]);
    expect(f.others).toEqual(["melodrift:immediate:1", "hello"]);
    f.flush();
    expect(ran).toEqual(["a"]);
    expect(f.others).toEqual(["melodrift:immediate:1", "hello"]);
  });

  it("keeps a setImmediate the window already has", () => {
    const f = fakeWindow();
    const own = () => 0;
    f.win.setImmediate = own;
    installImmediate(f.win);
    expect(f.win.setImmediate).toBe(own);
  });
});
