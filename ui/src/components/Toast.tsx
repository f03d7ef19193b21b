// The store's toast as a small pill; the host view places it with its classes.
import { Palette, Repeat, Repeat1, Shuffle, SlidersHorizontal, Volume2, type LucideIcon } from "lucide-react";
import { usePlayerStore } from "../store";
import { Presence } from "./Presence";
import "../styles/toast.css";

const ICONS: Record<string, LucideIcon> = {
  shuffle: Shuffle,
  repeat: Repeat,
  repeat1: Repeat1,
  volume: Volume2,
  eq: SlidersHorizontal,
  palette: Palette,
};

// Messages that announce something switched off show their icon dimmed.
export const isOffMessage = (message: string) => /off|disabled|returned/i.test(message);

// A toast comes and goes over this time (its box's transitions).
const TOAST_FADE_MS = 200;
const TOAST_ATTRS = { role: "status" } as const;

export function Toast({ className = "" }: { className?: string }) {
  const toast = usePlayerStore((s) => s.toast);
  const Icon = toast?.iconType ? ICONS[toast.iconType] : undefined;
  return (
    <div className={`toast-host ${className}`}>
      <Presence
        item={
          toast && {
            key: toast.message,
            content: (
              <>
                {Icon && <Icon size={14} className={isOffMessage(toast.message) ? "toast-icon dim" : "toast-icon"} data-icon={toast.iconType} />}
                <span>{toast.message}</span>
              </>
            ),
          }
        }
        leaveMs={TOAST_FADE_MS}
        className="toast"
        attrs={TOAST_ATTRS}
      />
    </div>
  );
}
