// The store's toast as a small pill; the host view places it with its classes.
import { AnimatePresence, motion } from "motion/react-sync";
import { Palette, Repeat, Repeat1, Shuffle, SlidersHorizontal, Volume2, type LucideIcon } from "lucide-react";
import { usePlayerStore } from "../store";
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

export function Toast({ className = "" }: { className?: string }) {
  const toast = usePlayerStore((s) => s.toast);
  const Icon = toast?.iconType ? ICONS[toast.iconType] : undefined;
  return (
    <div className={`toast-host ${className}`}>
      <AnimatePresence>
        {toast && (
          <motion.div
            key={toast.message}
            className="toast"
            role="status"
            initial={{ opacity: 0, y: 10, scale: 0.95 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, scale: 0.95 }}
            transition={{ duration: 0.2, ease: "easeOut" }}
          >
            {Icon && <Icon size={14} className={isOffMessage(toast.message) ? "toast-icon dim" : "toast-icon"} data-icon={toast.iconType} />}
            <span>{toast.message}</span>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
