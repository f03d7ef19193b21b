// Tasks queued to run as soon as the page's current task and the ones already waiting are
// done: what setImmediate gives where it exists, and what React's scheduler asks for each
// time it renders. Without setImmediate the scheduler posts to a MessageChannel, and the
// engine carries every such message through its network process and back: two hops between
// processes for each render. A message to the window itself stays in the page.
const MARK = "melodrift:immediate:";

export interface ImmediateWindow {
  setImmediate?: unknown;
  clearImmediate?: unknown;
  postMessage(message: unknown, targetOrigin: string): void;
  addEventListener(type: "message", listener: (e: MessageEvent) => void): void;
}

// Gives the window setImmediate and clearImmediate, unless it has them.
export function installImmediate(win: ImmediateWindow): void {
  if (typeof win.setImmediate === "function") return;
  // Each task's message names it; a cleared task's message finds nothing to run.
  const tasks = new Map<number, () => void>();
  let nextId = 1;
  win.addEventListener("message", (e) => {
    if (e.source !== win || typeof e.data !== "string" || !e.data.startsWith(MARK)) return;
    e.stopImmediatePropagation();
    const id = Number(e.data.slice(MARK.length));
    const run = tasks.get(id);
    if (!run) return;
    tasks.delete(id);
    run();
  });
  win.setImmediate = (fn: (...args: unknown[]) => void, ...args: unknown[]) => {
    const id = nextId++;
    tasks.set(id, () => fn(...args));
    // The message goes to this window only, and carries nothing but the task's number.
    win.postMessage(MARK + id, "*");
    return id;
  };
  win.clearImmediate = (id: number) => void tasks.delete(id);
}

installImmediate(window as unknown as ImmediateWindow);
