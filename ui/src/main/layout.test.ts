import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentWindow } from "../bridge/plugins/window";
import { harness, type Harness } from "../store/testSupport";
import { createWindowSizer, type WindowSizer } from "./layout";

// The window requests of the sizing as [key, value] pairs, framework prefix left out.
const requests = (h: Harness) =>
  h.host
    .callsOf(["plugin:window|set_size", "plugin:window|set_min_size", "plugin:window|set_max_size"])
    .map((c) => {
      const v = (c.args as { value: { width: number; height: number } | null }).value;
      return `${c.name.replace("plugin:window|", "")} ${v ? `${v.width}x${v.height}` : "none"}`;
    });

let h: Harness;
let sizer: WindowSizer;
let release: (() => void)[];
// Settling waits end only when the test lets them.
const wait = () => new Promise<void>((ok) => release.push(ok));
const settle = async () => {
  await h.host.flush();
  while (release.length) release.shift()!();
  await h.host.flush();
};

function windowOfSize(width: number, height: number, scale = 1) {
  h.host.answer("plugin:window|inner_size", { width: width * scale, height: height * scale });
  h.host.answer("plugin:window|scale_factor", scale);
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  h = harness();
  h.host.install("main");
  release = [];
  sizer = createWindowSizer(currentWindow(), h.store(), wait);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__MELODRIFT__;
});

describe("resizeWindow", () => {
  it.each([
    ["playlist closed at 320", 320, false, false, ["set_size 320x490", "set_min_size 320x490", "set_max_size 480x490"]],
    ["playlist closed at 400", 400, false, false, ["set_size 400x570", "set_min_size 320x570", "set_max_size 480x570"]],
    ["playlist open at 320", 320, true, false, ["set_size 320x840", "set_min_size 320x590", "set_max_size 480x8000"]],
    ["playlist open at 500 (kept to 480)", 500, true, false, ["set_size 480x1000", "set_min_size 320x750", "set_max_size 480x8000"]],
    ["compact at 200 (kept to 320)", 200, true, true, ["set_size 320x80", "set_min_size 320x80", "set_max_size 480x80"]],
  ])("%s", async (_, w, open, compact, expected) => {
    const done = sizer.resizeWindow(w, open, compact, undefined, true);
    await settle();
    await done;
    expect(requests(h)).toEqual(["set_min_size none", "set_max_size none", ...expected]);
  });

  it("with the playlist open and a given height only raises a height below the least", async () => {
    await settle();
    const done = sizer.resizeWindow(320, true, false, 500);
    await settle();
    await done;
    const second = sizer.resizeWindow(320, true, false, 700);
    await settle();
    await second;
    expect(requests(h)).toEqual([
      "set_min_size none", "set_max_size none", "set_size 320x590", "set_min_size 320x590", "set_max_size 480x8000",
      "set_min_size none", "set_max_size none", "set_min_size 320x590", "set_max_size 480x8000",
    ]);
  });

  it("drops unforced requests while busy, queues forced ones, and is idle 100 ms after the last call", async () => {
    const first = sizer.resizeWindow(320, false, false, undefined, true);
    await h.host.flush();
    expect(sizer.busy).toBe(true);
    void sizer.resizeWindow(400, false, false);  // dropped
    void sizer.resizeWindow(480, false, false, undefined, true);  // queued
    await h.host.flush();
    expect(requests(h).filter((r) => r.startsWith("set_size"))).toEqual(["set_size 320x490"]);
    release.shift()!();
    await first;
    await h.host.flush();
    expect(requests(h).filter((r) => r.startsWith("set_size"))).toEqual(["set_size 320x490", "set_size 480x650"]);
    expect(sizer.busy).toBe(true);
    await settle();
    expect(sizer.busy).toBe(false);
  });

  it("a failed window call ends the job, is reported, and busy still clears", async () => {
    h.host.answerOnce("plugin:window|set_size", () => {
      throw "no such window";
    });
    const done = sizer.resizeWindow(320, false, false, undefined, true);
    await settle();
    await done;
    expect(console.error).toHaveBeenCalledWith("Window scaling error:", "no such window");
    expect(requests(h)).toEqual(["set_min_size none", "set_max_size none", "set_size 320x490"]);
    expect(sizer.busy).toBe(false);
  });
});

describe("resize notices", () => {
  const notice = async () => {
    const done = sizer.onResized();
    await settle();
    await done;
  };

  it.each([
    ["compact, 82 tall", { isCompact: true }, 320, 82, []],
    ["compact, 78 tall", { isCompact: true }, 320, 78, []],
    ["compact, 83 tall", { isCompact: true }, 320, 83, ["set_size 320x80"]],
    ["closed, 492 tall at 320", { isPlaylistOpen: false }, 320, 492, []],
    ["closed, 493 tall at 320", { isPlaylistOpen: false }, 320, 493, ["set_size 320x490"]],
    ["open, below the least height", { isPlaylistOpen: true }, 320, 560, ["set_size 320x590"]],
  ])("%s", async (_, flags, w, hgt, sizes) => {
    h.store().setState(flags);
    windowOfSize(w, hgt);
    await notice();
    expect(requests(h).filter((r) => r.startsWith("set_size"))).toEqual(sizes);
  });

  it("with the playlist open takes the user's height without a broadcast and locks the least height", async () => {
    h.store().setState({ isPlaylistOpen: true, playlistHeight: 350 });
    windowOfSize(400, 1000, 1.5);
    h.host.clearRecords();
    await notice();
    expect(h.store().getState().playlistHeight).toBe(430);
    expect(requests(h)).toEqual(["set_min_size 320x670", "set_max_size 480x8000"]);
    expect(h.host.emitsOf("sync-settings")).toEqual([]);
  });

  it("is ignored while a sizing job runs", async () => {
    const job = sizer.resizeWindow(320, false, false, undefined, true);
    await h.host.flush();
    windowOfSize(320, 700);
    h.host.clearRecords();
    await sizer.onResized();
    expect(h.host.callsOf("plugin:window|inner_size")).toEqual([]);
    await settle();
    await job;
  });

  it("closing and reopening the playlist at width 400 gives 570, then base + stored height", async () => {
    const s = h.store();
    s.setState({ isPlaylistOpen: false, playlistHeight: 260 });
    windowOfSize(400, 830);
    let done = sizer.fitLayout();
    await settle();
    await done;
    s.setState({ isPlaylistOpen: true });
    done = sizer.fitLayout();
    await settle();
    await done;
    expect(requests(h).filter((r) => r.startsWith("set_size"))).toEqual(["set_size 400x570", "set_size 400x830"]);
  });
});
