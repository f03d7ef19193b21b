// The seek bar of the controls and of the compact player: while dragged it shows the held
// position and sends at most one seek per 150 ms; released, it follows the player again.
// The fill (and the value of the control over it) moves in whole pixels of the track: a
// time update that moves it by less than a pixel leaves the page as it was drawn. Where a
// pixel of the track holds a second or more, the fill follows the shown second, so that it
// moves in the same frame as the time text beside it, not in frames of its own. A move of a
// pixel or two is drawn at once; the fill's 75 ms follow (or the compact bar's 0.1 s spring)
// is for the longer moves of a seek or a drag, where each of its steps draws something.
import { useLayoutEffect, useMemo, useReducer, useRef, useState, type RefObject } from "react";
import { createSeekDrag, usePlayerStore, usePlayerStoreApi, useShownPlayerStore } from "../store";

export function useSeekDrag() {
  const store = usePlayerStoreApi();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  return useMemo(() => createSeekDrag((s) => store.getState().seekTo(s), undefined, redraw), [store]);
}

// The element's width in CSS pixels, kept up to date; 0 until it is laid out.
function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.getBoundingClientRect().width);
    if (typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(() => setWidth(el.getBoundingClientRect().width));
    o.observe(el);
    return () => o.disconnect();
  }, [ref]);
  return width;
}

// The fill's share of the track, rounded to the track's whole pixels when its width is known.
export function fillFraction(fraction: number, trackWidth: number): number {
  return trackWidth > 0 ? Math.round(fraction * trackWidth) / trackWidth : fraction;
}

// The position the fill stands for while it follows the player: the whole second the time
// text shows, where a pixel of the track holds at least a second; the position itself on a
// track so short (or a bar so wide) that the fill moves more often than the text.
export function followedPosition(time: number, duration: number, trackWidth: number): number {
  return trackWidth > 0 && duration >= trackWidth ? Math.floor(time) : time;
}

// The position the bar shows while it follows the player: the followed position rounded to
// the fill's whole pixels once the track is laid out. The bar renders only when this
// changes: rendering the range control sets its attributes again even where its value is
// the same, and every such change makes the engine work the page's style out again.
export function shownPosition(time: number, duration: number, trackWidth: number): number {
  const followed = followedPosition(time, duration, trackWidth);
  if (duration <= 0 || trackWidth <= 0) return followed;
  return fillFraction(Math.min(1, Math.max(0, followed / duration)), trackWidth) * duration;
}

// Moves of at most this many pixels are drawn at once, without the follow's steps.
export const NEAR_PX = 2;

export function SeekBar({ spring = false, drag }: { spring?: boolean; drag: ReturnType<typeof useSeekDrag> }) {
  const duration = usePlayerStore((s) => s.currentTrack?.duration ?? 0);
  const track = useRef<HTMLDivElement>(null);
  const trackWidth = useWidth(track);
  const followed = useShownPlayerStore((s) => shownPosition(s.currentTime, duration, trackWidth), true);
  const shown = drag.value ?? followed;
  const fraction = fillFraction(duration > 0 ? Math.min(1, Math.max(0, shown / duration)) : 0, trackWidth);
  // The fraction drawn last, to tell a step of the playing track from a seek.
  const drawn = useRef(fraction);
  const near = trackWidth > 0 && Math.abs(fraction - drawn.current) * trackWidth <= NEAR_PX;
  useLayoutEffect(() => {
    drawn.current = fraction;
  }, [fraction]);
  // The control itself is not drawn, but every change of its value repaints its box: while
  // it follows the player it holds the position the fill shows, so it changes with the fill.
  const value = drag.value ?? (duration > 0 && trackWidth > 0 ? fraction * duration : shown);
  return (
    <div className="bar seek-bar" onMouseDown={(e) => e.stopPropagation()}>
      <div className="bar-track" ref={track}>
        <div className={`bar-fill primary${spring ? " spring" : ""}${near ? " near" : ""}`} style={{ width: `${fraction * 100}%` }} />
      </div>
      <input
        className="bar-range"
        type="range"
        aria-label="Seek"
        min={0}
        max={duration > 0 ? duration : 100}
        step="any"
        value={value}
        onChange={(e) => {
          // The button may be released outside the bar: the release is heard on the window.
          if (drag.value === undefined) window.addEventListener("pointerup", () => drag.release(), { once: true });
          drag.change(Number(e.target.value));
        }}
        onKeyUp={() => drag.release()}
      />
    </div>
  );
}
