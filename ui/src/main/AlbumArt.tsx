// The square cover-art area: the cover (or a turning disc), its shade, the lyrics overlay,
// the caption with title, artist and the current lyric, the equalizer overlay and the
// toast. A click toggles the lyrics; pressing and moving drags the window.
import { useRef, type PointerEvent } from "react";
import { Music } from "lucide-react";
import { currentWindow } from "../bridge/plugins/window";
import { LineSwap } from "../components/LineSwap";
import { Presence } from "../components/Presence";
import { Toast } from "../components/Toast";
import { useAppContext } from "../app/context";
import { usePlayerStore, usePlayerStoreApi } from "../store";
import { isLightArea } from "./appearance";
import { EqPanel } from "./EqPanel";
import { TurningDisc } from "./indicators";
import { hasCaptionLine, LINE_MS, LINE_STEPS } from "./lyrics";
import { LyricsOverlay } from "./LyricsOverlay";
import { useLyrics } from "./useLyrics";

// A press that moves further than this (either way) becomes a window drag.
const DRAG_THRESHOLD = 5;
// Two clicks closer together than this toggle the lyrics once.
const TOGGLE_GAP_MS = 400;
// The lyrics and the equalizer come and go over these times (their boxes' transitions).
const LYRICS_FADE_MS = 300;
const EQ_FADE_MS = 250;

function Caption({ light, hasCover }: { light: boolean; hasCover: boolean }) {
  const track = usePlayerStore((s) => s.currentTrack);
  const lyricsOpen = usePlayerStore((s) => s.isLyricsOpen);
  const lyrics = useLyrics();
  const rowVisible = !lyricsOpen && hasCaptionLine(lyrics);
  const mode = rowVisible ? "lyric" : lyricsOpen ? "overlay" : "plain";
  return (
    <div className="caption" data-mode={mode} data-cover={hasCover} data-light={light}>
      <div className="caption-title">{track?.name || "No Track Selected"}</div>
      <div className="caption-artist">{track?.artist || "Unknown Artist"}</div>
      <div className="caption-lyric" data-visible={rowVisible}>
        {rowVisible && lyrics.isSynchronized && (
          <LineSwap
            line={{ key: String(lyrics.activeIndex), node: lyrics.activeLine }}
            leaveMs={LINE_MS}
            steps={LINE_STEPS}
            render={(l, phase, step) => (
              <span key={l.key} className="caption-lyric-synced" data-swap={phase} data-step={step}>
                {l.node}
              </span>
            )}
          />
        )}
        {rowVisible && !lyrics.isSynchronized && (
          <span className="caption-lyric-plain" data-swap="enter">
            <Music size={12} className="caption-lyric-icon" />
            <span>{lyrics.firstLine}</span>
          </span>
        )}
      </div>
    </div>
  );
}

export function AlbumArt() {
  const store = usePlayerStoreApi();
  const { helpers } = useAppContext();
  const cover = usePlayerStore((s) => s.currentTrack?.cover ?? null);
  const name = usePlayerStore((s) => s.currentTrack?.name ?? "");
  const playing = usePlayerStore((s) => s.isPlaying);
  const eqOpen = usePlayerStore((s) => s.isEqOpen);
  const lyricsOpen = usePlayerStore((s) => s.isLyricsOpen);
  const hasLyrics = usePlayerStore((s) => Boolean(s.currentTrack?.lyrics));
  const light = usePlayerStore((s) => isLightArea(s.activeTheme, s.customBackgroundColor));
  const pressedAt = useRef<{ x: number; y: number } | null>(null);
  const lastToggle = useRef(-Infinity);

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0 || store.getState().isEqOpen) return;
    pressedAt.current = { x: e.screenX, y: e.screenY };
  };
  const onPointerMove = (e: PointerEvent) => {
    const at = pressedAt.current;
    if (!at) return;
    if (Math.abs(e.screenX - at.x) <= DRAG_THRESHOLD && Math.abs(e.screenY - at.y) <= DRAG_THRESHOLD) return;
    pressedAt.current = null;
    if ((e.target as Element).closest("button")) return;
    currentWindow().startDragging().catch((err: unknown) => console.error("Failed to start dragging:", err));
  };
  const onPointerUp = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const had = pressedAt.current;
    pressedAt.current = null;
    const s = store.getState();
    if (!had || s.isEqOpen || !s.currentTrack) return;
    const now = Date.now();
    if (helpers.menuRecentlyShown() || now - lastToggle.current < TOGGLE_GAP_MS) return;
    lastToggle.current = now;
    s.setLyricsOpen(!s.isLyricsOpen);
  };

  return (
    <section
      className="album-art"
      data-light={light}
      data-playing={playing}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onClick={(e) => e.preventDefault()}
    >
      {cover ? (
        <>
          <img className="cover-image" src={cover} alt={name} draggable={false} />
          <div className="cover-shade" />
        </>
      ) : (
        <div className="cover-placeholder">
          <TurningDisc turning={playing} />
        </div>
      )}
      <Presence item={lyricsOpen && hasLyrics ? { key: "lyrics", content: <LyricsOverlay /> } : null} leaveMs={LYRICS_FADE_MS} className="overlay-layer" />
      <Caption light={light} hasCover={cover !== null} />
      <Presence
        item={eqOpen ? { key: "eq", content: <EqPanel isOpen={eqOpen} onClose={() => store.getState().setEqOpen(false)} /> } : null}
        leaveMs={EQ_FADE_MS}
        className="eq-overlay"
      />
      <Toast className="toast-cover" />
    </section>
  );
}
