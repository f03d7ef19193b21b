// In-window shortcuts: what a key press does in any of the program's windows. The player's
// transport is driven through the page's "system-" events, which the main window carries
// out, so a key pressed in the settings window or the tag editor acts on the player too.
import { errorText, type Bridge } from "../bridge";
import type { PlayerStore } from "../store";
import { effectiveBinding, matchesBinding, primaryDown, type KeyLike, type ShortcutPlatform } from "./bindings";
import { APP_SHORTCUT_DEFAULTS, type AppShortcutId } from "./tables";

export interface KeyEventLike extends KeyLike {
  target: EventTarget | null;
  preventDefault(): void;
}

export interface ShortcutContext {
  store: PlayerStore;
  bridge: Bridge;
  platform: ShortcutPlatform;
  // Windows that do not run the playback policy send relative volume and seek changes, so
  // the main window applies them to its own, current values.
  relativePlayerEvents: boolean;
  // The shell's folder dialog: one folder, null when cancelled.
  pickFolder(): Promise<string | null>;
}

const VOLUME_STEP = 0.05;
const SEEK_STEP = 5;
const SEEK_STEP_SHIFT = 30;

// Keys typed into a field belong to the field: text inputs, but also sliders and colour
// pickers that hold the focus.
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const tag = (target as Element).tagName.toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA";
}

const isBackquote = (e: KeyLike) => e.key === "`" || e.code === "Backquote";
const digitOf = (e: KeyLike): string | null => {
  if (e.key === "1" || e.key === "2" || e.key === "3") return e.key;
  const m = /^Digit([123])$/.exec(e.code ?? "");
  return m ? m[1] : null;
};

function report(prefix: string) {
  return (e: unknown) => console.error(prefix, errorText(e));
}

async function openFolder(ctx: ShortcutContext): Promise<void> {
  let path: string | null;
  try {
    path = await ctx.pickFolder();
  } catch (e) {
    report("Failed to open folder dialog:")(e);
    return;
  }
  if (!path) return;
  let tracks;
  try {
    tracks = await ctx.bridge.scanDirectory({ path });
  } catch (e) {
    report("Failed to scan folder:")(e);
    return;
  }
  if (Array.isArray(tracks) && tracks.length > 0) await ctx.store.getState().setPlaylist(tracks);
}

// Handles one key-down. Returns the promise of the folder scan when the key opened the
// folder dialog (tests wait for it); otherwise nothing to wait for.
export function handleShortcutKey(e: KeyEventLike, ctx: ShortcutContext): Promise<void> | void {
  if (isEditableTarget(e.target)) return;
  const { store, bridge, platform } = ctx;
  const s = store.getState();
  const is = (id: AppShortcutId) =>
    matchesBinding(e, effectiveBinding(s.customShortcuts, id, APP_SHORTCUT_DEFAULTS[id]), platform);
  const primary = primaryDown(e, platform);
  const emit = (...args: Parameters<Bridge["emit"]>) => {
    bridge.emit(...args).catch(report(`Failed to send ${args[0]}:`));
  };
  const done = () => e.preventDefault();

  if (is("play_pause")) return done(), emit("system-toggle", null);
  if (is("next_track") || (primary && e.key === "ArrowRight")) return done(), emit("system-next", null);
  if (is("prev_track") || (primary && e.key === "ArrowLeft")) return done(), emit("system-prev", null);
  if (is("volume_up") || is("volume_down")) {
    done();
    const change = is("volume_up") ? VOLUME_STEP : -VOLUME_STEP;
    if (ctx.relativePlayerEvents) emit("system-volume-relative", change);
    else emit("system-volume", Math.min(1, Math.max(0, s.volume + change)));
    return;
  }
  if (is("toggle_playlist")) return done(), s.setPlaylistOpen(!s.isPlaylistOpen);
  if (is("toggle_compact")) return done(), s.setCompact(!s.isCompact);
  if (is("toggle_always_on_top")) return done(), emit("system-always-on-top", !s.isAlwaysOnTop);
  if (primary && isBackquote(e)) {
    done();
    bridge.cycleWindows().catch(report("Failed to cycle windows:"));
    return;
  }
  if (is("toggle_lyrics") || (isBackquote(e) && !e.metaKey && !e.ctrlKey && !e.altKey)) {
    return done(), s.setLyricsOpen(!s.isLyricsOpen);
  }
  if (primary && (e.key === "," || e.code === "Comma")) {
    done();
    bridge.openSettingsWindow().catch(report("Failed to open settings:"));
    return;
  }
  if (primary && ((e.key ?? "").toLowerCase() === "o" || e.code === "KeyO")) {
    done();
    return openFolder(ctx);
  }
  if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && !primary) {
    const duration = s.currentTrack?.duration;
    if (typeof duration === "number" && duration !== 0 && Number.isFinite(duration)) {
      done();
      const step = (e.shiftKey ? SEEK_STEP_SHIFT : SEEK_STEP) * (e.key === "ArrowRight" ? 1 : -1);
      if (ctx.relativePlayerEvents) emit("system-seek-relative", step);
      else {
        const target = Math.min(duration, Math.max(0, s.currentTime + step));
        s.seekTo(target).catch(report("Failed to seek:"));
      }
    }
    return;
  }
  const digit = digitOf(e);
  if (digit && !primary && !e.altKey && !e.shiftKey) {
    done();
    if (digit === "1") {
      s.setCompact(false);
      s.setPlaylistOpen(true);
      s.setEqOpen(false);
    } else if (digit === "2") {
      s.setCompact(false);
      s.setPlaylistOpen(false);
      s.setEqOpen(false);
    } else {
      s.setCompact(true);
    }
    // The same key may also be bound to one of the actions below.
  }
  // Re-read: the view mode keys above changed the store.
  const t = store.getState();
  if (is("toggle_eq_ui")) return done(), t.setEqOpen(!t.isEqOpen);
  if (is("toggle_eq_enabled")) return done(), emit("system-eq-toggle", !t.isEqEnabled);
  if (is("next_eq_preset")) return done(), emit("system-next-eq", null);
  if (is("prev_eq_preset")) return done(), emit("system-prev-eq", null);
  if (is("next_theme")) return done(), t.nextTheme();
  if (is("prev_theme")) return done(), t.prevTheme();
  if (is("toggle_repeat")) return done(), emit("system-repeat-toggle", null);
  if (is("toggle_shuffle")) return done(), emit("system-shuffle-toggle", null);
}
