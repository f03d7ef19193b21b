// Lyrics over the cover art: three synchronized lines around the current one, or the
// plain text to scroll, or a note that there are none. The wheel sizes the synchronized
// text.
import type { CSSProperties, WheelEvent } from "react";
import { Music } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { LineSwap } from "../components/LineSwap";
import { usePlayerStore, usePlayerStoreApi } from "../store";
import { isLightOverlay, outlineShadow } from "./appearance";
import { wheelFontSize } from "./lyrics";
import { useLyrics } from "./useLyrics";

// A new line comes in, and the old one fades, over this time (milliseconds), easing out in
// steps drawn by the style sheet.
const LINE_CHANGE_MS = 250;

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
        <div className="lyric-slot">
          <LineSwap
            together
            leaveMs={LINE_CHANGE_MS}
            line={{ key: `prev-${prev?.time ?? "none"}`, node: prev ? prev.text : " " }}
            render={(l, phase) => (
              <p key={l.key} className="lyric-line inactive" data-line="previous" data-present={l.key !== "prev-none"} data-swap={phase} style={inactive}>
                {l.node}
              </p>
            )}
          />
        </div>
        <div className="lyric-slot">
          <LineSwap
            together
            leaveMs={LINE_CHANGE_MS}
            line={{ key: `cur-${cur?.time ?? "none"}`, node: cur ? cur.text : activeIndex === -1 ? "..." : " " }}
            render={(l, phase) => (
              <p key={l.key} className="lyric-line current" data-line="current" data-present={l.key !== "cur-none"} data-swap={phase} style={current}>
                {l.node}
              </p>
            )}
          />
        </div>
        <div className="lyric-slot">
          <LineSwap
            together
            leaveMs={LINE_CHANGE_MS}
            line={{ key: `next-${next?.time ?? "none"}`, node: next ? next.text : " " }}
            render={(l, phase) => (
              <p key={l.key} className="lyric-line inactive" data-line="next" data-present={l.key !== "next-none"} data-swap={phase} style={inactive}>
                {l.node}
              </p>
            )}
          />
        </div>
      </div>
    </div>
  );
}
