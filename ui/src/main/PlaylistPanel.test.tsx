// The panel over a long list: position updates and unchanged status reports redraw nothing,
// and the drawn window of rows follows the scroll position.
import { act, Profiler } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, deferred } from "../bridge/fake";
import type { PlaylistEntry } from "../bridge/types";
import { AppContext } from "../app/context";
import { createPlatformHelpers } from "../app/platform";
import { PlayerStoreProvider, createPlayerStore, registerPlaybackListeners } from "../store";
import { PlaylistPanel } from "./PlaylistPanel";
import { OVERSCAN, rowWindow, scrollToShow } from "./rowWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  vi.restoreAllMocks();
});

const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `id-${i}`, path: `/m/${i}.mp3`, name: `Song ${i + 1}`, duration: 200 }));

// The panel in the main window of `host`, over `store`; `onRender` sees its commits.
async function mountPanel(host: ReturnType<typeof createFakeHost>, store: ReturnType<typeof createPlayerStore>, onRender: () => void = () => {}) {
  const w = host.window("main");
  const container = document.createElement("div");
  document.body.appendChild(container);
  await act(async () => {
    root = createRoot(container);
    root.render(
      <AppContext.Provider value={{ role: "main", bridge: w.bridge, helpers: createPlatformHelpers(w.bridge), platform: "windows" }}>
        <PlayerStoreProvider store={store}>
          <Profiler id="panel" onRender={onRender}>
            <PlaylistPanel />
          </Profiler>
        </PlayerStoreProvider>
      </AppContext.Provider>,
    );
    await host.flush();
  });
  return container;
}

describe("a long playlist in the panel", () => {
  it("time updates and status reports that change nothing redraw neither the panel nor a row", async () => {
    const host = createFakeHost();
    const w = host.window("main");
    const store = createPlayerStore({ bridge: w.bridge, storage: w.storage });
    const list = entries(10_000);
    store.setState({ playlist: list, currentIndex: 3, currentTrack: list[3], isPlaying: true });
    registerPlaybackListeners(store, w.bridge);
    const commits = vi.fn();
    const container = await mountPanel(host, store, commits);
    const drawn = container.querySelectorAll(".playlist-item").length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(60);
    commits.mockClear();

    await act(async () => {
      for (let t = 1; t <= 20; t++) host.emitNative("time-update", t / 10);
      host.emitNative("playback-status", { is_empty: false, is_paused: false, volume: 0.7 });
      await host.flush();
    });
    expect(store.getState().currentTime).toBe(2);
    expect(commits).not.toHaveBeenCalled();

    // A pause does redraw: the current row's bars give way to its number.
    await act(async () => {
      host.emitNative("playback-status", { is_empty: false, is_paused: true, volume: 0.7 });
      await host.flush();
    });
    expect(commits).toHaveBeenCalledTimes(1);
    expect(container.querySelector('.playlist-item[data-index="3"] .item-index')?.textContent).toBe("4");
  });
});

describe("scrolling the long list", () => {
  it("a jump past the drawn rows draws the rows in view within its scroll event; a short scroll finds them drawn", async () => {
    const host = createFakeHost();
    const w = host.window("main");
    const store = createPlayerStore({ bridge: w.bridge, storage: w.storage });
    store.setState({ playlist: entries(10_000), currentIndex: -1, currentTrack: null });
    const container = await mountPanel(host, store);
    const area = container.querySelector<HTMLElement>(".playlist-scroll-area")!;
    let top = 0;
    Object.defineProperty(area, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    Object.defineProperty(area, "clientHeight", { get: () => 400, configurable: true });
    const row = (i: number) => container.querySelector(`.playlist-item[data-index="${i}"]`);
    // Rows are 41 px high until one is measured (jsdom lays nothing out).
    const scrollTo = (px: number) => {
      top = px;
      area.dispatchEvent(new Event("scroll"));
    };

    // Not inside act: what is drawn when the event's handler returns is what the frame shows.
    scrollTo(4000 * 41);
    expect(row(4000)).not.toBeNull();
    expect(row(4009)).not.toBeNull();
    scrollTo(4003 * 41);
    expect(row(4003)).not.toBeNull();
    expect(row(4012)).not.toBeNull();
    await act(async () => {});
    expect(container.querySelectorAll(".playlist-item").length).toBeLessThan(60);
  });
});

describe("a click on a row", () => {
  it("shows the row current at once, before its track's tags are read", async () => {
    const host = createFakeHost();
    const meta = deferred<unknown>();
    host.answer("get_track_metadata", () => meta.promise);
    const w = host.window("main");
    const store = createPlayerStore({ bridge: w.bridge, storage: w.storage });
    const list = entries(100);
    store.setState({ playlist: list, currentIndex: 0, currentTrack: list[0] });
    const container = await mountPanel(host, store);
    const row = (i: number) => container.querySelector<HTMLElement>(`.playlist-item[data-index="${i}"]`)!;
    const press = (type: string) => new MouseEvent(type, { bubbles: true, button: 0, clientX: 5, clientY: 5 });
    await act(async () => {
      row(2).dispatchEvent(press("pointerdown"));
      row(2).dispatchEvent(press("pointerup"));
    });
    expect(row(2).dataset.active).toBe("true");
    expect(row(0).dataset.active).toBe("false");
    await act(async () => {
      meta.resolve({ ...list[2], cover: null, lyrics: null });
      await host.flush();
    });
    expect(store.getState().currentTrack?.id).toBe("id-2");
    expect(row(2).dataset.active).toBe("true");
  });

  // The list moves under a pointer that stays put when the current row is scrolled into view
  // (or the wheel turns) between the press and the release: the release lands on another row.
  it("plays the pressed row when the list moved under the still pointer before the release", async () => {
    const host = createFakeHost();
    const w = host.window("main");
    const store = createPlayerStore({ bridge: w.bridge, storage: w.storage });
    const list = entries(100);
    store.setState({ playlist: list, currentIndex: 0, currentTrack: list[0], isPlaying: true });
    const container = await mountPanel(host, store);
    const area = container.querySelector<HTMLElement>(".playlist-scroll-area")!;
    let top = 0;
    Object.defineProperty(area, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    Object.defineProperty(area, "clientHeight", { get: () => 400, configurable: true });
    const row = (i: number) => container.querySelector<HTMLElement>(`.playlist-item[data-index="${i}"]`)!;
    const at = (type: string) => new MouseEvent(type, { bubbles: true, button: 0, clientX: 40, clientY: 100 });
    await act(async () => {
      row(2).dispatchEvent(at("pointerdown"));
      top = 2 * 41;
      area.dispatchEvent(new Event("scroll"));
      row(4).dispatchEvent(at("pointerup"));
      await host.flush();
    });
    expect(store.getState().currentIndex).toBe(2);
    expect(row(2).dataset.active).toBe("true");
    expect(row(4).dataset.active).toBe("false");
    expect(host.callsOf("play_track").map((c) => (c.args as { path: string }).path)).toEqual(["/m/2.mp3"]);
  });
});

describe("a press while the list glides to the current row", () => {
  it("stops the list where it is, so the row pressed is the row clicked and stays in view", async () => {
    const host = createFakeHost();
    const w = host.window("main");
    const store = createPlayerStore({ bridge: w.bridge, storage: w.storage });
    const list = entries(10_000);
    store.setState({ playlist: list, currentIndex: 2, currentTrack: list[2], isPlaying: true });
    const container = await mountPanel(host, store);
    const area = container.querySelector<HTMLElement>(".playlist-scroll-area")!;
    let top = 0;
    Object.defineProperty(area, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    Object.defineProperty(area, "clientHeight", { get: () => 400, configurable: true });
    const glides: ScrollToOptions[] = [];
    area.scrollTo = ((o: ScrollToOptions) => glides.push(o)) as typeof area.scrollTo;
    const moveTo = async (px: number) => {
      await act(async () => {
        top = px;
        area.dispatchEvent(new Event("scroll"));
      });
    };
    const row = (i: number) => container.querySelector<HTMLElement>(`.playlist-item[data-index="${i}"]`);
    await moveTo(5000 * 41);
    await new Promise((r) => setTimeout(r, 200));
    glides.length = 0;

    // The track ends; the next one is current and the list starts gliding back to it.
    await act(async () => store.setState({ currentIndex: 3, currentTrack: list[3] }));
    await new Promise((r) => setTimeout(r, 200));
    expect(glides).toEqual([{ top: expect.any(Number), behavior: "smooth" }]);
    await moveTo(2500 * 41);

    // A click on a row half way there.
    const at = (type: string) => new MouseEvent(type, { bubbles: true, button: 0, clientX: 40, clientY: 100 });
    await act(async () => {
      row(2502)!.dispatchEvent(at("pointerdown"));
      row(2502)!.dispatchEvent(at("pointerup"));
      await host.flush();
    });
    expect(glides.slice(1)).toEqual([{ top: 2500 * 41, behavior: "instant" }]);
    expect(store.getState().currentIndex).toBe(2502);
    expect(row(2502)!.dataset.active).toBe("true");
    // The clicked row is in view: nothing glides again.
    await new Promise((r) => setTimeout(r, 200));
    expect(glides.length).toBe(2);

    // A press once the list is still moves nothing.
    await act(async () => {
      row(2503)!.dispatchEvent(at("pointerdown"));
      row(2503)!.dispatchEvent(at("pointerup"));
      await host.flush();
    });
    expect(glides.length).toBe(2);
  });
});

// The row group's props as React last gave them: its reorder handler and the rows it orders.
function rowGroup(container: HTMLElement): { onReorder: (moved: PlaylistEntry[]) => void; values: PlaylistEntry[] } {
  const ul = container.querySelector(".playlist-rows")!;
  type Fiber = { return: Fiber | null; memoizedProps: Record<string, unknown> | null };
  const key = Object.keys(ul).find((k) => k.startsWith("__reactFiber$"))!;
  for (let f = (ul as unknown as Record<string, Fiber | null>)[key]; f; f = f.return) {
    const props = f.memoizedProps;
    if (typeof props?.onReorder === "function") return props as ReturnType<typeof rowGroup>;
  }
  throw new Error("no row group with a reorder handler");
}

describe("a row drag's reorder handler", () => {
  // The animation library keeps the handlers of rows that have gone (scrolled out, or their
  // entry removed) for a while; a handler holding the list of its drawing would keep every
  // list drawn meanwhile, and an old one would write that list back.
  it("stays the same while the list and the drawn rows change, and reorders the list as last drawn", async () => {
    const host = createFakeHost();
    const w = host.window("main");
    const store = createPlayerStore({ bridge: w.bridge, storage: w.storage });
    const list = entries(100);
    store.setState({ playlist: list, currentIndex: 80, currentTrack: list[80] });
    const container = await mountPanel(host, store);
    const area = container.querySelector<HTMLElement>(".playlist-scroll-area")!;
    let top = 0;
    Object.defineProperty(area, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
    Object.defineProperty(area, "clientHeight", { get: () => 400, configurable: true });
    const scrollTo = async (row: number) => {
      await act(async () => {
        top = row * 41;
        area.dispatchEvent(new Event("scroll"));
      });
    };
    await scrollTo(40);
    const first = rowGroup(container).onReorder;

    // A removal above the drawn rows, one among them, and a scroll further down.
    for (const index of [5, 45]) {
      await act(async () => {
        store.getState().removeTrack(index);
        await host.flush();
      });
    }
    await scrollTo(50);
    const { onReorder, values } = rowGroup(container);
    expect(onReorder).toBe(first);

    // A step swapping the first two drawn rows, through the handler of the first drawing.
    const start = Number(container.querySelector(".playlist-item")!.getAttribute("data-index"));
    expect(start).toBeGreaterThan(0);
    const [a, b, ...rest] = values;
    act(() => first([b, a, ...rest]));
    const ids = store.getState().playlist.map((e) => e.id);
    const expected = list.filter((_, i) => i !== 5 && i !== 46).map((e) => e.id);
    [expected[start], expected[start + 1]] = [expected[start + 1], expected[start]];
    expect(ids).toEqual(expected);
    expect(store.getState().currentIndex).toBe(ids.indexOf("id-80"));
  });
});

describe("the drawn rows", () => {
  it.each([
    ["an empty list", { count: 0, rowHeight: 40, scrollTop: 0, viewHeight: 400 }, { start: 0, end: 0 }],
    ["the top of a long list", { count: 10_000, rowHeight: 40, scrollTop: 0, viewHeight: 400 }, { start: 0, end: 11 + OVERSCAN }],
    ["scrolled into the middle", { count: 10_000, rowHeight: 40, scrollTop: 200_020, viewHeight: 400 }, { start: 5000 - OVERSCAN, end: 5011 + OVERSCAN }],
    ["scrolled to the end", { count: 10_000, rowHeight: 40, scrollTop: 399_600, viewHeight: 400 }, { start: 9990 - OVERSCAN, end: 10_000 }],
    ["a short list", { count: 3, rowHeight: 40, scrollTop: 0, viewHeight: 400 }, { start: 0, end: 3 }],
    ["a dragged row below the view stays drawn", { count: 10_000, rowHeight: 40, scrollTop: 0, viewHeight: 400, keep: 30 }, { start: 0, end: 31 }],
    ["a dragged row above the view stays drawn", { count: 10_000, rowHeight: 40, scrollTop: 40_000, viewHeight: 400, keep: 980 }, { start: 980, end: 1011 + OVERSCAN }],
    ["before the first layout", { count: 10_000, rowHeight: 40, scrollTop: 0, viewHeight: 0 }, { start: 0, end: 24 + OVERSCAN }],
  ])("%s", (_, view, range) => {
    expect(rowWindow(view)).toEqual(range);
  });

  it.each([
    ["above the view: its top edge at the top", 10, 4000, 400, 400],
    ["below the view: its bottom edge at the bottom", 200, 4000, 400, 7640],
    ["in view: no scroll", 105, 4000, 400, null],
    ["partly below: as little as needed", 110, 4000, 400, 4040],
  ])("scrolling to a row %s", (_, index, scrollTop, viewHeight, expected) => {
    expect(scrollToShow(index, 40, scrollTop, viewHeight)).toBe(expected);
  });
});
