// The settings window's own toast bubble: the message of this window's store with its icon.
// A new message replaces the bubble and fades it in.
import { Palette, Repeat, Repeat1, Shuffle, SlidersVertical, Volume2, type LucideIcon } from "lucide-react";
import { usePlayerStore } from "../store";

const ICONS: Record<string, LucideIcon> = {
  palette: Palette,
  eq: SlidersVertical,
  volume: Volume2,
  shuffle: Shuffle,
  repeat: Repeat,
  repeat1: Repeat1,
};

export function SettingsToast() {
  const toast = usePlayerStore((s) => s.toast);
  const Icon = toast?.iconType ? ICONS[toast.iconType] : undefined;
  return (
    <div className="md-toast-anchor" aria-live="polite">
      {toast && (
        <div key={toast.message} className="md-toast" role="status">
          {Icon && <Icon size={14} className="md-toast-icon" />}
          <span>{toast.message}</span>
        </div>
      )}
    </div>
  );
}
