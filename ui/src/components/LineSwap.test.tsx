// Lines swapped by their keys: the old line leaves, the new one enters after it (or beside it,
// together), and the newest line asked for is the one that ends up shown.
import { describe, expect, it, vi } from "vitest";
import { LineSwap, type SwapLine } from "./LineSwap";
import { componentTestRoot } from "./testRoot";

const root = componentTestRoot();
const line = (key: string, text = key): SwapLine => ({ key, node: text });

function show(l: SwapLine | null, together = false) {
  root.render(
    <LineSwap
      line={l}
      leaveMs={200}
      together={together}
      steps={4}
      render={(x, phase, step) => (
        <span key={x.key} data-phase={phase} data-step={step}>
          {x.node}
        </span>
      )}
    />,
  );
}

// What is in the document: each line's text and phase, in order.
const drawn = () => [...root.container().querySelectorAll("span")].map((s) => `${s.textContent}:${s.dataset.phase}`);
const wait = root.wait;
// Each line's text, phase and step.
const stepped = () => [...root.container().querySelectorAll("span")].map((s) => `${s.textContent}:${s.dataset.phase}:${s.dataset.step}`);

describe("line swap", () => {
  it("shows the first line without an animation and an unchanged key without a new one", () => {
    show(line("a", "one"));
    expect(drawn()).toEqual(["one:"]);
    show(line("a", "one, corrected"));
    expect(drawn()).toEqual(["one, corrected:"]);
    wait(1000);
    expect(drawn()).toEqual(["one, corrected:"]);
  });

  it.each([
    {
      name: "one after the other",
      together: false,
      during: ["a:leave"],
      after: ["b:enter"],
    },
    {
      name: "together",
      together: true,
      during: ["b:enter", "a:leave"],
      after: ["b:enter"],
    },
  ])("a new key: the old line leaves and the new one enters, $name", ({ together, during, after }) => {
    show(line("a"), together);
    show(line("b"), together);
    expect(drawn()).toEqual(during);
    wait(199);
    expect(drawn()).toEqual(during);
    wait(1);
    expect(drawn()).toEqual(after);
  });

  it("keeps the element of a line from shown to leaving, so its leaving animation starts where it stands", () => {
    show(line("a"));
    const el = root.container().querySelector("span");
    show(line("b"));
    expect(root.container().querySelector("span")).toBe(el);
    expect(el?.dataset.phase).toBe("leave");
  });

  it("shows the newest line asked for while the old one was leaving", () => {
    show(line("a"));
    show(line("b"));
    show(line("c"));
    wait(100);
    show(line("d"));
    expect(drawn()).toEqual(["a:leave"]);
    wait(100);
    expect(drawn()).toEqual(["d:enter"]);
    wait(1000);
    expect(drawn()).toEqual(["d:enter"]);
  });

  it.each([
    { name: "from no line", from: null, to: line("a"), during: ["a:enter"], after: ["a:enter"] },
    { name: "to no line", from: line("a"), to: null, during: ["a:leave"], after: [] },
  ])("$name", ({ from, to, during, after }) => {
    show(from);
    show(to);
    expect(drawn()).toEqual(during);
    wait(200);
    expect(drawn()).toEqual(after);
  });

  // The looks are steps the script sets (4 of 50 ms here): each phase starts at its first
  // step and is over ("end") after the last, the old line's leaving steps starting afresh
  // on the element it had while shown.
  it.each([
    {
      name: "one after the other",
      together: false,
      at: [
        [0, ["a:leave:0"]],
        [49, ["a:leave:0"]],
        [50, ["a:leave:1"]],
        [150, ["a:leave:3"]],
        [200, ["b:enter:0"]],
        [300, ["b:enter:2"]],
        [400, ["b:enter:end"]],
      ],
    },
    {
      name: "together",
      together: true,
      at: [
        [0, ["b:enter:0", "a:leave:0"]],
        [100, ["b:enter:2", "a:leave:2"]],
        [200, ["b:enter:end"]],
      ],
    },
  ] as const)("steps of a change, $name", ({ together, at }) => {
    show(line("a"), together);
    expect(stepped()).toEqual(["a::end"]);
    show(line("b"), together);
    let now = 0;
    for (const [t, seen] of at) {
      wait(t - now);
      now = t;
      expect(stepped(), `at ${t} ms`).toEqual(seen);
    }
  });

  it("shows the end of a change at once in a window out of sight", () => {
    const state = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    try {
      show(line("a"), true);
      show(line("b"), true);
      expect(stepped()).toEqual(["b:enter:end", "a:leave:end"]);
    } finally {
      state.mockRestore();
    }
  });
});
