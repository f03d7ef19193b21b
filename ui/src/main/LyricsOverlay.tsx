// Lyrics over the cover art: three synchronized lines around the current one, or the
// plain text to scroll, or a note that there are none. The wheel sizes the synchronized
// text.
import type { CSSProperties, WheelEvent } from "react";
import { AnimatePresence, motion } from "motion/react-sync";
import { Music } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { usePlayerStore, usePlayerStoreApi } from "../store";
import { isLightOverlay, outlineShadow } from "./appearance";
import { wheelFontSize } from "./lyrics";
import { useLyrics } from "./useLyrics";

const EASE = { duration: 0.25, ease: "easeOut" } as const;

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
  return (
    <div className="lyrics-overlay" data-light={light} style={surface} onWheel={onWheel}>
      <div className="lyrics-synced">
        <AnimatePresence mode="popLayout" initial={false}>
          <motion.p
            key={`prev-${prev?.time ?? "none"}`}
            className="lyric-line inactive"
            data-line="previous"
            style={inactive}
            initial={{ opacity: 0, y: 10 }}
            animate={{ opacity: prev ? 0.8 : 0, y: 0 }}
            exit={{ opacity: 0 }}
            transition={EASE}
          >
            {prev ? prev.text : " "}
          </motion.p>
          <motion.p
            key={`cur-${cur?.time ?? "none"}`}
            className="lyric-line current"
            data-line="current"
            style={{ fontSize: s.size, textShadow: glow ? `${shadow === "none" ? "" : shadow + ", "}${glow}` : shadow }}
            initial={{ opacity: 0, scale: 0.95 }}
            animate={{ opacity: 1, scale: cur ? 1.05 : 1 }}
            exit={{ opacity: 0 }}
            transition={EASE}
          >
            {cur ? cur.text : activeIndex === -1 ? "..." : " "}
          </motion.p>
          <motion.p
            key={`next-${next?.time ?? "none"}`}
            className="lyric-line inactive"
            data-line="next"
            style={inactive}
            initial={{ opacity: 0, y: -10 }}
            animate={{ opacity: next ? 0.8 : 0, y: 0 }}
            exit={{ opacity: 0 }}
            transition={EASE}
          >
            {next ? next.text : " "}
          </motion.p>
        </AnimatePresence>
      </div>
    </div>
  );
}
