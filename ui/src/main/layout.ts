// The main window is exactly as tall as its parts: title bar, a square cover as wide as the
// window, the controls and, while open, the playlist; in compact mode only the compact
// player. These rules keep the native window in step with that layout.
import type { PlayerStore } from "../store";

export const MIN_WIDTH = 320;
export const MAX_WIDTH = 480;
export const TITLE_BAR_HEIGHT = 32;
export const CONTROLS_HEIGHT = 138;
export const COMPACT_HEIGHT = 80;
export const MIN_PLAYLIST_HEIGHT = 100;
export const MAX_WINDOW_HEIGHT = 8000;
// Resize notices within this many pixels of the wanted height are left alone.
const TOLERANCE = 2;
// Time after a job's last window call during which the window's own notices are ignored.
const SETTLE_MS = 100;

interface Size {
  width: number;
  height: number;
}

// The window calls the sizing needs (the page's own window).
export interface SizedWindow {
  innerSize(): Promise<Size>;
  scaleFactor(): Promise<number>;
  setSize(size: Size): Promise<void>;
  setMinSize(size: Size | null): Promise<void>;
  setMaxSize(size: Size | null): Promise<void>;
}

// Height of everything above the playlist at a given window width.
export const baseHeight = (width: number) => Math.floor(TITLE_BAR_HEIGHT + width + CONTROLS_HEIGHT);

export async function logicalInnerSize(win: SizedWindow): Promise<Size> {
  const [size, scale] = await Promise.all([win.innerSize(), win.scaleFactor()]);
  const f = scale > 0 ? scale : 1;
  return { width: size.width / f, height: size.height / f };
}

export interface WindowSizer {
  readonly busy: boolean;
  resizeWindow(width: number, playlistOpen: boolean, compact: boolean, height?: number, force?: boolean): Promise<void>;
  // Answers a resize notice of the window.
  onResized(): Promise<void>;
  // Sizes the window for the current layout flags (first show and every change of them).
  fitLayout(): Promise<void>;
}

export function createWindowSizer(
  win: SizedWindow,
  store: PlayerStore,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((ok) => setTimeout(ok, ms)),
): WindowSizer {
  let busy = false;
  let chain: Promise<void> = Promise.resolve();
  const report = (e: unknown) => console.error("Window scaling error:", e);
  // The window's logical inner size; null (and the failure reported) when it cannot be read.
  const currentSize = () =>
    logicalInnerSize(win).catch((e: unknown) => {
      report(e);
      return null;
    });

  const job = async (w: number, open: boolean, compact: boolean, h: number | undefined) => {
    busy = true;
    try {
      const W = Math.max(MIN_WIDTH, Math.min(w, MAX_WIDTH));
      await win.setMinSize(null);
      await win.setMaxSize(null);
      if (compact) {
        await win.setSize({ width: W, height: COMPACT_HEIGHT });
        await win.setMinSize({ width: MIN_WIDTH, height: COMPACT_HEIGHT });
        await win.setMaxSize({ width: MAX_WIDTH, height: COMPACT_HEIGHT });
      } else if (open) {
        const base = baseHeight(W);
        const least = base + MIN_PLAYLIST_HEIGHT;
        if (h === undefined) {
          const playlist = Math.max(MIN_PLAYLIST_HEIGHT, store.getState().playlistHeight);
          await win.setSize({ width: W, height: base + playlist });
        } else if (h < least) {
          await win.setSize({ width: W, height: least });
        }
        await win.setMinSize({ width: MIN_WIDTH, height: least });
        await win.setMaxSize({ width: MAX_WIDTH, height: MAX_WINDOW_HEIGHT });
      } else {
        const base = baseHeight(W);
        await win.setSize({ width: W, height: base });
        await win.setMinSize({ width: MIN_WIDTH, height: base });
        await win.setMaxSize({ width: MAX_WIDTH, height: base });
      }
    } catch (e) {
      report(e);
    }
    await wait(SETTLE_MS);
    busy = false;
  };

  const sizer: WindowSizer = {
    get busy() {
      return busy;
    },
    resizeWindow(w, open, compact, h, force = false) {
      if (busy && !force) return Promise.resolve();
      chain = chain.then(() => job(w, open, compact, h));
      return chain;
    },
    async onResized() {
      if (busy) return;
      const size = await currentSize();
      if (!size) return;
      const { width: w, height: h } = size;
      const { isCompact, isPlaylistOpen } = store.getState();
      if (isCompact) {
        if (Math.abs(h - COMPACT_HEIGHT) > TOLERANCE) await sizer.resizeWindow(w, isPlaylistOpen, isCompact, h);
      } else if (isPlaylistOpen) {
        const base = baseHeight(w);
        const least = base + MIN_PLAYLIST_HEIGHT;
        if (h < least) {
          await sizer.resizeWindow(w, isPlaylistOpen, isCompact, h);
          return;
        }
        // The user's height is taken; it stays in this window's store and is not sent to
        // the other windows.
        store.setState({ playlistHeight: Math.max(MIN_PLAYLIST_HEIGHT, h - base) });
        try {
          await win.setMinSize({ width: MIN_WIDTH, height: least });
          await win.setMaxSize({ width: MAX_WIDTH, height: MAX_WINDOW_HEIGHT });
        } catch (e) {
          report(e);
        }
      } else {
        const base = baseHeight(w);
        if (Math.abs(h - base) > TOLERANCE) await sizer.resizeWindow(w, isPlaylistOpen, isCompact, h);
      }
    },
    async fitLayout() {
      const size = await currentSize();
      if (!size) return;
      const { isCompact, isPlaylistOpen } = store.getState();
      await sizer.resizeWindow(size.width, isPlaylistOpen, isCompact, undefined, true);
    },
  };
  return sizer;
}
