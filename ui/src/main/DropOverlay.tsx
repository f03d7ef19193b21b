// The layer shown while files are dragged over the window: the two drop zones, or a red
// warning when the dragged files hold nothing playable.
import { AnimatePresence, motion } from "motion/react-sync";
import { CircleAlert, Disc, ListPlus } from "lucide-react";
import { usePlayerStore } from "../store";

export function DropOverlay() {
  const dragging = usePlayerStore((s) => s.isDragging);
  const valid = usePlayerStore((s) => s.dragValid);
  const zone = usePlayerStore((s) => s.dragHoverZone);
  const shown = zone ?? "top";
  const invalid = !valid && zone !== null;
  return (
    <AnimatePresence>
      {dragging && (
        <motion.div className="drop-overlay" key="drop" initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }} transition={{ duration: 0.15 }}>
          {invalid ? (
            <div className="drop-invalid" data-zone="invalid">
              <CircleAlert size={64} className="drop-invalid-icon" />
              <h2>Unsupported Media</h2>
              <p>Drop valid audio files (.mp3, .flac, etc.) to play.</p>
            </div>
          ) : (
            <>
              <motion.div className="drop-half top" data-zone="top" data-shown={shown === "top"} initial={{ opacity: 0 }} animate={{ opacity: shown === "top" ? 1 : 0.5 }}>
                <Disc size={48} className="drop-icon" />
                <h2>Play Now</h2>
                <p>Replaces the current playlist</p>
              </motion.div>
              <motion.div className="drop-half bottom" data-zone="bottom" data-shown={shown === "bottom"} initial={{ opacity: 0 }} animate={{ opacity: shown === "bottom" ? 1 : 0.5 }}>
                <ListPlus size={48} className="drop-icon" />
                <h2>Add to Queue</h2>
                <p>Appends to the current playlist</p>
              </motion.div>
            </>
          )}
        </motion.div>
      )}
    </AnimatePresence>
  );
}
