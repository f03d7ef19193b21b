// The layer shown while files are dragged over the window: the two drop zones, or a red
// warning when the dragged files hold nothing playable.
import { CircleAlert, Disc, ListPlus } from "lucide-react";
import { Presence } from "../components/Presence";
import { usePlayerStore } from "../store";

// The layer comes and goes over this time (its box's transitions).
const DROP_FADE_MS = 150;

export function DropOverlay() {
  const dragging = usePlayerStore((s) => s.isDragging);
  const valid = usePlayerStore((s) => s.dragValid);
  const zone = usePlayerStore((s) => s.dragHoverZone);
  const shown = zone ?? "top";
  const invalid = !valid && zone !== null;
  const content = invalid ? (
    <div className="drop-invalid" data-zone="invalid">
      <CircleAlert size={64} className="drop-invalid-icon" />
      <h2>Unsupported Media</h2>
      <p>Drop valid audio files (.mp3, .flac, etc.) to play.</p>
    </div>
  ) : (
    <>
      <div className="drop-half top" data-zone="top" data-shown={shown === "top"}>
        <Disc size={48} className="drop-icon" />
        <h2>Play Now</h2>
        <p>Replaces the current playlist</p>
      </div>
      <div className="drop-half bottom" data-zone="bottom" data-shown={shown === "bottom"}>
        <ListPlus size={48} className="drop-icon" />
        <h2>Add to Queue</h2>
        <p>Appends to the current playlist</p>
      </div>
    </>
  );
  return <Presence item={dragging ? { key: "drop", content } : null} leaveMs={DROP_FADE_MS} className="drop-overlay" />;
}
