// A time update renders the seek row again only when what it shows changes: rendering the
// range control writes its attributes again even where its value is the same, and every
// such write makes the engine work the page's style out again, ten times a second.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderView, type RenderedView } from "../settings/testSupport";
import { createSeekDrag } from "../store";
import { entry, harness } from "../store/testSupport";
import { PlayerControls } from "./PlayerControls";
import { SeekBar } from "./SeekBar";

const TRACK_PX = 280;
let view: RenderedView | null = null;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  // jsdom lays nothing out: the track is given its width.
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: TRACK_PX, height: 12, x: 0, y: 0, top: 0, left: 0, right: TRACK_PX, bottom: 12, toJSON: () => ({}) } as DOMRect);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

// Mounts `shown` over a store playing a track of `duration` s from `start` s; answers the
// store, the container and a function that takes the DOM changes made since it was last
// called.
async function mount(shown: "bar" | "controls", duration: number, start: number) {
  const h = harness();
  const store = h.store();
  store.setState({ currentTrack: entry("a", { duration }), isPlaying: true, currentTime: start });
  const drag = createSeekDrag(async () => {});
  view = await renderView(h.host, "main", shown === "bar" ? <SeekBar drag={drag} /> : <PlayerControls />, { store });
  const observer = new MutationObserver(() => {});
  observer.observe(view.container, { attributes: true, childList: true, characterData: true, subtree: true });
  const changes = () => observer.takeRecords().map((r) => `${r.type} ${r.attributeName ?? ""}`.trim());
  return { store, container: view.container, changes };
}

describe("a time update that changes nothing shown", () => {
  it.each([
    // view, duration (s), start, updates within what is shown, the update that moves it
    ["bar", 300, 10.05, [10.15, 10.45, 10.95], 11.05], // a pixel holds about a second: waits for the second
    ["bar", 60, 10.0, [10.05], 10.2], // 4.7 px a second: waits for the next whole pixel
    ["controls", 300, 10.05, [10.15, 10.45, 10.95], 11.05], // the time text and the bar beside it
  ] as const)("%s of a %s s track: leaves the page as drawn, the next shown step changes it", async (shown, duration, start, within, next) => {
    const { store, changes } = await mount(shown, duration, start);
    for (const t of within) act(() => store.getState().setCurrentTime(t));
    expect(changes()).toEqual([]);
    act(() => store.getState().setCurrentTime(next));
    expect(changes().length).toBeGreaterThan(0);
  });

  it("shows the second and the fill's pixel of the latest update", async () => {
    const { store, container } = await mount("controls", 300, 10.05);
    act(() => store.getState().setCurrentTime(71.5));
    expect(container.querySelector('[data-time="position"]')?.textContent).toBe("1:11");
    const fill = container.querySelector<HTMLElement>(".bar-fill");
    // 71 s of 300 on 280 px: 66.3 px, drawn as 66.
    expect(Number.parseFloat(fill?.style.width ?? "")).toBeCloseTo((66 / TRACK_PX) * 100, 6);
    expect(Number((container.querySelector(".bar-range") as HTMLInputElement).value)).toBeCloseTo((66 / TRACK_PX) * 300, 6);
  });
});
