// Lyrics over the cover art: three synchronized lines around the current one, or the
// plain text to scroll, or a note that there are none. The wheel sizes the synchronized
// text.
import { useLayoutEffect, type CSSProperties, type WheelEvent } from "react";
import { Music } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { LineSwap } from "../components/LineSwap";
import { registerFontFamily } from "../styles/cjkFaces";
import { usePlayerStore, usePlayerStoreApi } from "../store";
import { isLightOverlay, outlineShadow } from "./appearance";
import { wheelFontSize } from "./lyrics";
import { useLyrics } from "./useLyrics";

// A new line comes in, and the old one fades, over this time (milliseconds), easing out in
// four steps whose looks the style sheet gives.
const LINE_CHANGE_MS = 250;
const LINE_CHANGE_STEPS = 4;

export function LyricsOverlay() {
  const store = usePlayerStoreApi();
  const lyrics = useLyrics();
  const s = usePlayerStore(
    useShallow((st) => ({
    theme: st.activeTheme,
    bg: st.customBackgroundColor,
    blur: st.lyricsBlur,
    opacity: st.lyricsOverlayOpacity,
    size: st.lyricsFontSize,
    family: st.lyricsFontFamily,
    outline: st.lyricsOutlineEnabled,
    alpha: st.lyricsOutlineAlpha,
    width: st.lyricsOutlineWidth,
    scale: st.lyricsInactiveScale,
    })),
  );
  // Before the frame that first draws the lines in the family.
  useLayoutEffect(() => registerFontFamily(s.family), [s.family]);
  const light = isLightOverlay(s.theme, s.bg);
  const tint = light ? "255, 255, 255" : "2, 6, 23";
  const shadow = outlineShadow(s.outline, s.alpha, s.width);
  const surface: CSSProperties = {
    backgroundColor: `rgba(${tint}, ${s.opacity})`,
    backdropFilter: `blur(${s.blur}px)`,
    WebkitBackdropFilter: `blur(${s.blur}px)`,
    fontFamily: s.family,
  };
  const onWheel = (e: WheelEvent) => {
    store.getState().setLyricsFontSize(wheelFontSize(store.getState().lyricsFontSize, e.deltaY));
  };

  if (!lyrics.isSynchronized) {
    if (lyrics.plainText) {
      return (
        <div className="lyrics-overlay" data-light={light} style={surface}>
          <div className="lyrics-plain custom-scrollbar" style={{ textShadow: shadow }}>
            {lyrics.plainText}
          </div>
        </div>
      );
    }
    return (
      <div className="lyrics-overlay" data-light={light} style={surface} onWheel={onWheel}>
        <div className="lyrics-none">
          <Music size={40} className="lyrics-none-icon" />
          <span>No lyrics found for this track</span>
        </div>
      </div>
    );
  }

  const { lines, activeIndex } = lyrics;
  const prev = activeIndex > 0 ? lines[activeIndex - 1] : undefined;
  const cur = activeIndex >= 0 ? lines[activeIndex] : undefined;
  const next = lines[activeIndex + 1];
  const inactive: CSSProperties = { fontSize: s.size * s.scale, textShadow: shadow };
  const glow = !light && !s.outline ? "0 0 15px color-mix(in srgb, var(--primary), transparent 60%)" : undefined;
  const current: CSSProperties = { fontSize: s.size, textShadow: glow ? `${shadow === "none" ? "" : shadow + ", "}${glow}` : shadow };
  return (
    <div className="lyrics-overlay" data-light={light} style={surface} onWheel={onWheel}>
      <div className="lyrics-synced">
        <LyricSlot slot="previous" entry={prev} text={prev ? prev.text : " "} className="lyric-line inactive" style={inactive} />
        <LyricSlot slot="current" entry={cur} text={cur ? cur.text : activeIndex === -1 ? "..." : " "} className="lyric-line current" style={current} />
        <LyricSlot slot="next" entry={next} text={next ? next.text : " "} className="lyric-line inactive" style={inactive} />
      </div>
    </div>
  );
}

// One of the three lines: keyed by its place and its entry's time, so a new entry comes in
// while the old one fades in the same place.
function LyricSlot({ slot, entry, text, className, style }: { slot: string; entry: { time: number } | undefined; text: string; className: string; style: CSSProperties }) {
  return (
    <div className="lyric-slot">
      <LineSwap
        together
        leaveMs={LINE_CHANGE_MS}
        steps={LINE_CHANGE_STEPS}
        line={{ key: `${slot}-${entry?.time ?? "none"}`, node: text }}
        render={(l, phase, step) => (
          <p key={l.key} className={className} data-line={slot} data-present={l.key !== `${slot}-none`} data-swap={phase} data-step={step} style={style}>
            {l.node}
          </p>
        )}
      />
    </div>
  );
}
