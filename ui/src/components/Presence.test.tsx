// Boxes that come and go: a box enters and is shown, stays in the document (the same element)
// while it leaves, goes after the leaving time, and comes back shown when asked for again
// before it has gone.
import { describe, expect, it, vi } from "vitest";
import { Presence, type PresenceItem } from "./Presence";
import { componentTestRoot } from "./testRoot";

const root = componentTestRoot();
const item = (key: string, text = key): PresenceItem => ({ key, content: text });
const show = (i: PresenceItem | null) => root.render(<Presence item={i} leaveMs={200} className="box" attrs={{ role: "status" }} />);
const boxes = () => [...root.container().querySelectorAll<HTMLElement>(".box")];
const drawn = () => boxes().map((b) => `${b.textContent}:${b.dataset.presence}`);
const wait = root.wait;

describe("Presence", () => {
  it("shows a box, keeps its element while it leaves and removes it after the leaving time", () => {
    show(null);
    expect(drawn()).toEqual([]);
    show(item("a"));
    expect(drawn()).toEqual(["a:shown"]);
    expect(boxes()[0].getAttribute("role")).toBe("status");
    const element = boxes()[0];
    show(null);
    expect(drawn()).toEqual(["a:leave"]);
    expect(boxes()[0]).toBe(element);
    wait(199);
    expect(drawn()).toEqual(["a:leave"]);
    wait(1);
    expect(drawn()).toEqual([]);
  });

  it.each([
    ["a new key: the old box leaves while the new one is shown after it", ["a", "b"], ["a:leave", "b:shown"], ["b:shown"]],
    ["the same key again while it leaves: the box is shown again and stays", ["a", null, "a"], ["a:shown"], ["a:shown"]],
    ["three keys in quick turn: both old boxes leave, in order", ["a", "b", "c"], ["a:leave", "b:leave", "c:shown"], ["c:shown"]],
    ["a key back while another leaves: it is shown, the other leaves", ["a", "b", "a"], ["b:leave", "a:shown"], ["a:shown"]],
  ])("%s", (_name, keys, during, after) => {
    for (const k of keys) show(k === null ? null : item(k));
    expect(drawn()).toEqual(during);
    wait(200);
    expect(drawn()).toEqual(after);
  });

  it("shows the current item's latest content under the same key", () => {
    show(item("a", "one"));
    const element = boxes()[0];
    show(item("a", "two"));
    expect(drawn()).toEqual(["two:shown"]);
    expect(boxes()[0]).toBe(element);
  });

  it("leaves no timer behind when it is removed while a box leaves", () => {
    show(item("a"));
    show(null);
    root.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
