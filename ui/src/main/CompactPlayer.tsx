// The whole window in compact mode: cover, play/next, title with time, the current lyric
// and a seek bar.
import type { MouseEvent } from "react";
import { Maximize2, Pause, Play, SkipForward } from "lucide-react";
import { currentWindow } from "../bridge/plugins/window";
import { LineSwap } from "../components/LineSwap";
import { Toast } from "../components/Toast";
import { usePlayerStore, usePlayerStoreApi, useShownPlayerStore } from "../store";
import { formatClock } from "./appearance";
import { LINE_MS, LINE_STEPS, NO_LINE } from "./lyrics";
import { SeekBar, useSeekDrag } from "./SeekBar";
import { useLyrics } from "./useLyrics";

const onControl = (e: MouseEvent) => (e.target as Element).closest("button, input, .bar") !== null;

// The parts that follow the position, each rendered on its own so that a time update
// leaves the rest of the compact player alone.
function CompactTime() {
  const clock = useShownPlayerStore((s) => formatClock(s.currentTime), true);
  const duration = usePlayerStore((s) => s.currentTrack?.duration ?? 0);
  return (
    <span className="compact-time">
      {clock} / {formatClock(duration)}
    </span>
  );
}

function CompactSeek() {
  const drag = useSeekDrag();
  return <SeekBar drag={drag} spring />;
}

function CompactLyric() {
  const lyrics = useLyrics();
  const synced = lyrics.isSynchronized && lyrics.activeLine !== NO_LINE;
  const plain = !lyrics.isSynchronized && Boolean(lyrics.firstLine);
  return (
    <div className="compact-lyric">
      <LineSwap
        line={synced ? { key: `line-${lyrics.activeIndex}`, node: lyrics.activeLine } : plain ? { key: "plain", node: lyrics.firstLine } : null}
        leaveMs={LINE_MS}
        steps={LINE_STEPS}
        render={(l, phase, step) => (
          <span key={l.key} className={l.key === "plain" ? "compact-lyric-plain" : "compact-lyric-synced"} data-swap={phase} data-step={step}>
            {l.node}
          </span>
        )}
      />
    </div>
  );
}

export function CompactPlayer() {
  const store = usePlayerStoreApi();
  const track = usePlayerStore((s) => s.currentTrack);
  const playing = usePlayerStore((s) => s.isPlaying);
  const st = () => store.getState();
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1 || onControl(e)) return;
    e.preventDefault();
    currentWindow().startDragging().catch((err: unknown) => console.error("Failed to start dragging:", err));
  };
  const onDoubleClick = (e: MouseEvent) => {
    if (!onControl(e)) st().setCompact(false);
  };
  return (
    <section className="compact-player" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="compact-cover">
        {track?.cover ? <img src={track.cover} alt="cover" draggable={false} /> : <Play size={16} className="compact-cover-icon" />}
      </div>
      <div className="compact-buttons">
        <button type="button" className="compact-play" aria-label={playing ? "Pause" : "Play"} onClick={(e) => { e.stopPropagation(); void st().setPlaying(!st().isPlaying); }}>
          {playing ? <Pause size={18} fill="currentColor" /> : <Play size={18} fill="currentColor" />}
        </button>
        <button type="button" className="compact-next" aria-label="Next" onClick={(e) => { e.stopPropagation(); st().nextTrack(); }}>
          <SkipForward size={18} fill="currentColor" />
        </button>
      </div>
      <div className="compact-middle">
        <div className="compact-heading">
          <span className="compact-title">{track?.name || "No Track Selected"}</span>
          <CompactTime />
        </div>
        <CompactLyric />
        <CompactSeek />
      </div>
      <button type="button" className="icon-button muted compact-exit" title="Exit Compact Mode" aria-label="Exit Compact Mode" onClick={() => st().setCompact(false)}>
        <Maximize2 size={16} />
      </button>
      <Toast className="toast-compact" />
    </section>
  );
}
