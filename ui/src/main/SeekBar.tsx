// The seek bar of the controls and of the compact player: while dragged it shows the held
// position and sends at most one seek per 150 ms; released, it follows the player again.
import { useMemo, useReducer } from "react";
import { motion } from "motion/react-sync";
import { createSeekDrag, usePlayerStore, usePlayerStoreApi } from "../store";

export function useSeekDrag() {
  const store = usePlayerStoreApi();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  return useMemo(() => createSeekDrag((s) => store.getState().seekTo(s), undefined, redraw), [store]);
}

export function SeekBar({ spring = false, drag }: { spring?: boolean; drag: ReturnType<typeof useSeekDrag> }) {
  const time = usePlayerStore((s) => s.currentTime);
  const duration = usePlayerStore((s) => s.currentTrack?.duration ?? 0);
  const shown = drag.value ?? time;
  const fraction = duration > 0 ? Math.min(1, Math.max(0, shown / duration)) : 0;
  return (
    <div className="bar seek-bar" onMouseDown={(e) => e.stopPropagation()}>
      <div className="bar-track">
        {spring ? (
          <motion.div
            className="bar-fill primary"
            animate={{ width: `${fraction * 100}%` }}
            transition={{ type: "spring", bounce: 0, duration: 0.1 }}
          />
        ) : (
          <div className="bar-fill primary" style={{ width: `${fraction * 100}%` }} />
        )}
      </div>
      <input
        className="bar-range"
        type="range"
        aria-label="Seek"
        min={0}
        max={duration > 0 ? duration : 100}
        step="any"
        value={shown}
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
