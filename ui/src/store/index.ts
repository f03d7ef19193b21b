// The store as the views use it: one store per window, handed down by the page root.
import { createContext, createElement, useCallback, useContext, useSyncExternalStore, type ReactNode } from "react";
import { useStore } from "zustand";
import type { PlayerState, PlayerStore } from "./playerStore";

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

// Reads the window's store for a view that only shows the value: while the window cannot be
// seen (minimized, hidden, fully covered) the view is not rendered again for its changes,
// and it catches up when the window shows. For the position and what follows it, which
// change ten times a second.
export function useShownPlayerStore<T>(selector: (state: PlayerState) => T): T {
  const store = usePlayerStoreApi();
  const subscribe = useCallback(
    (changed: () => void) => {
      const onChange = () => {
        if (document.visibilityState !== "hidden") changed();
      };
      const stop = store.subscribe(onChange);
      document.addEventListener("visibilitychange", onChange);
      return () => {
        stop();
        document.removeEventListener("visibilitychange", onChange);
      };
    },
    [store],
  );
  return useSyncExternalStore(subscribe, () => selector(store.getState()));
}
