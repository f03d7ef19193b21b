import { describe, expect, it, vi } from "vitest";
import { createSeekDrag } from "./seekThrottle";

describe("seek drag", () => {
  it("sends the first change at once and later ones only after more than 150 ms", () => {
    let now = 0;
    const seekTo = vi.fn((_seconds: number) => Promise.resolve());
    const drag = createSeekDrag(seekTo, () => now);
    for (const [t, pos] of [[0, 10], [100, 11], [150, 12], [151, 13], [200, 14], [302, 15]]) {
      now = t;
      drag.change(pos);
    }
    expect(seekTo.mock.calls.map((c) => c[0])).toEqual([10, 13, 15]);
    expect(drag.value).toBe(15);
  });

  it("release drops the held position and the next drag sends at once", () => {
    let now = 0;
    const seekTo = vi.fn((_seconds: number) => Promise.resolve());
    const drag = createSeekDrag(seekTo, () => now);
    drag.change(10);
    drag.release();
    expect(drag.value).toBeUndefined();
    now = 50;
    drag.change(20);
    expect(seekTo.mock.calls.map((c) => c[0])).toEqual([10, 20]);
  });

  it("a failed seek is logged and the drag goes on", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const drag = createSeekDrag(() => Promise.reject("Cannot seek right now"), () => 0);
    drag.change(5);
    await Promise.resolve();
    await Promise.resolve();
    expect(error).toHaveBeenCalledWith("Seek failed:", "Cannot seek right now");
    expect(drag.value).toBe(5);
    error.mockRestore();
  });
});
