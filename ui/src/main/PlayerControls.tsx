// Transport, position, volume and the two panel switches under the cover art.
import { useEffect, useRef, useState } from "react";
import { ListMusic, Pause, Play, Repeat, Repeat1, Shuffle, SkipBack, SkipForward, SlidersVertical, Volume2 } from "lucide-react";
import type { RepeatMode } from "../bridge/types";
import { usePlayerStore, usePlayerStoreApi, useShownPlayerStore } from "../store";
import { formatClock } from "./appearance";
import { SeekBar, useSeekDrag } from "./SeekBar";

const NEXT_MODE: Record<RepeatMode, RepeatMode> = { off: "all", all: "one", one: "off" };
// How long the volume bar stays lit after its value changed.
const VOLUME_LIT_MS = 2000;

function VolumeBar() {
  const store = usePlayerStoreApi();
  const volume = usePlayerStore((s) => s.volume);
  const [hovered, setHovered] = useState(false);
  const [held, setHeld] = useState(false);
  const [recent, setRecent] = useState(false);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setRecent(true);
    const t = setTimeout(() => setRecent(false), VOLUME_LIT_MS);
    return () => clearTimeout(t);
  }, [volume]);
  const lit = hovered || held || recent;
  return (
    <div
      className="volume"
      data-lit={lit}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <Volume2 size={14} className="volume-icon" />
      <div className="bar volume-bar">
        <div className="bar-track">
          <div className="bar-fill volume-fill" style={{ width: `${volume * 100}%` }} />
        </div>
        <input
          className="bar-range"
          type="range"
          aria-label="Volume"
          min={0}
          max={1}
          step={0.01}
          value={volume}
          onPointerDown={() => {
            setHeld(true);
            window.addEventListener("pointerup", () => setHeld(false), { once: true });
          }}
          onChange={(e) => void store.getState().setVolume(Number(e.target.value)).catch((err: unknown) => console.error("Failed to set volume:", err))}
        />
      </div>
    </div>
  );
}

// The position and duration over the seek bar: the one part of the controls that a time
// update renders again, and only when the shown second changes.
function SeekRow() {
  const clock = useShownPlayerStore((s) => formatClock(s.currentTime), true);
  const duration = usePlayerStore((s) => s.currentTrack?.duration ?? 0);
  const drag = useSeekDrag();
  return (
    <div className="seek-row">
      <div className="times">
        <span data-time="position">{drag.value === undefined ? clock : formatClock(drag.value)}</span>
        <span data-time="duration">{formatClock(duration)}</span>
      </div>
      <SeekBar drag={drag} />
    </div>
  );
}

export function PlayerControls() {
  const store = usePlayerStoreApi();
  const playing = usePlayerStore((s) => s.isPlaying);
  const eqOpen = usePlayerStore((s) => s.isEqOpen);
  const eqEnabled = usePlayerStore((s) => s.isEqEnabled);
  const playlistOpen = usePlayerStore((s) => s.isPlaylistOpen);
  const shuffle = usePlayerStore((s) => s.isShuffle);
  const repeat = usePlayerStore((s) => s.repeatMode);
  const st = () => store.getState();
  const eqLook = eqOpen ? "active" : eqEnabled ? "on" : "idle";
  return (
    <section className="player-controls">
      <div className="controls-row">
        <div className="transport">
          <button type="button" className="icon-button muted" aria-label="Previous" onClick={() => st().prevTrack()}>
            <SkipBack size={18} fill="currentColor" />
          </button>
          <button type="button" className="play-button" aria-label={playing ? "Pause" : "Play"} onClick={() => void st().setPlaying(!st().isPlaying)}>
            {playing ? <Pause size={20} fill="currentColor" /> : <Play size={20} fill="currentColor" className="play-icon" />}
          </button>
          <button type="button" className="icon-button muted" aria-label="Next" onClick={() => st().nextTrack()}>
            <SkipForward size={18} fill="currentColor" />
          </button>
        </div>
        <div className="panel-switches">
          <button
            type="button"
            className="switch-button"
            data-look={eqLook}
            title={eqEnabled ? "Equalizer: Enabled" : "Equalizer: Disabled"}
            aria-label="Equalizer"
            onClick={() => st().setEqOpen(!st().isEqOpen)}
          >
            <SlidersVertical size={18} />
          </button>
          <button
            type="button"
            className="switch-button"
            data-look={playlistOpen ? "active" : "idle"}
            title="Playlist"
            aria-label="Playlist"
            onClick={() => st().setPlaylistOpen(!st().isPlaylistOpen)}
          >
            <ListMusic size={18} />
          </button>
        </div>
      </div>
      <SeekRow />
      <div className="controls-row">
        <VolumeBar />
        <div className="mode-buttons">
          <button
            type="button"
            className="mode-button"
            data-active={shuffle}
            title={shuffle ? "Shuffle: On" : "Shuffle: Off"}
            aria-label="Shuffle"
            onClick={() => st().setShuffle(!st().isShuffle)}
          >
            <Shuffle size={14} />
          </button>
          <button
            type="button"
            className="mode-button"
            data-active={repeat !== "off"}
            title={`Repeat: ${repeat}`}
            aria-label="Repeat"
            onClick={() => st().setRepeatMode(NEXT_MODE[st().repeatMode])}
          >
            {repeat === "one" ? <Repeat1 size={14} /> : <Repeat size={14} />}
          </button>
        </div>
      </div>
    </section>
  );
}
