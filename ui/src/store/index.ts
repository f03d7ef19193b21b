// The store as the views use it: one store per window, handed down by the page root.
import { createContext, createElement, useCallback, useContext, useSyncExternalStore, type ReactNode } from "react";
import { useStore } from "zustand";
import type { PlayerState, PlayerStore } from "./playerStore";
import { stepClock } from "../app/stepClock";

export * from "./playerStore";
export * from "./state";
export * from "./tables";
export { registerMenuListeners, registerPlaybackListeners, registerWindowReceivers, applySyncSettings } from "./listeners";
export { createSeekDrag, type SeekDrag } from "./seekThrottle";

const PlayerStoreContext = createContext<PlayerStore | null>(null);

export function PlayerStoreProvider({ store, children }: { store: PlayerStore; children?: ReactNode }) {
  return createElement(PlayerStoreContext.Provider, { value: store }, children);
}

export function usePlayerStoreApi(): PlayerStore {
  const store = useContext(PlayerStoreContext);
  if (!store) throw new Error("usePlayerStore needs a PlayerStoreProvider above it");
  return store;
}

// Reads the window's store; the view re-renders when the selected value changes.
export function usePlayerStore<T>(selector: (state: PlayerState) => T): T {
  return useStore(usePlayerStoreApi(), selector);
}

// A shown value's change waits at most this long for the moving indicators' next step.
const SHOWN_STEP_WAIT_MS = 130;

// Reads the window's store for a view that only shows the value: while the window cannot be
// seen (minimized, hidden, fully covered) the view is not rendered again for its changes,
// and it catches up when the window shows. For the position and what follows it, which
// change ten times a second. With `inStep`, while the playing row's bars move a change is
// rendered in their next step (at most SHOWN_STEP_WAIT_MS later), so that the time text and
// the seek fill are drawn in a frame the bars draw anyway rather than in one of their own.
// The lyrics do not wait: a line is shown as soon as the position reaches it.
export function useShownPlayerStore<T>(selector: (state: PlayerState) => T, inStep = false): T {
  const store = usePlayerStoreApi();
  const subscribe = useCallback(
    (changed: () => void) => {
      let live = true;
      const render = () => {
        if (live && document.visibilityState !== "hidden") changed();
      };
      const onChange = () => {
        if (document.visibilityState === "hidden") return;
        if (inStep) stepClock().withNextStep(render, SHOWN_STEP_WAIT_MS);
        else changed();
      };
      const stop = store.subscribe(onChange);
      document.addEventListener("visibilitychange", render);
      return () => {
        live = false;
        stop();
        document.removeEventListener("visibilitychange", render);
      };
    },
    [store, inStep],
  );
  return useSyncExternalStore(subscribe, () => selector(store.getState()));
}
