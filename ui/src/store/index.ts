// The store as the views use it: one store per window, handed down by the page root.
import { createContext, createElement, useContext, type ReactNode } from "react";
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
