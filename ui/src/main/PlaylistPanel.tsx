// The playlist under the controls: a header with the count and the file buttons, the
// reorderable rows, and an empty state with the two ways to fill it.
import { useEffect, useRef, type MouseEvent } from "react";
import { Reorder } from "motion/react-sync";
import { FileUp, FolderOpen, ListMusic, Music2, Save } from "lucide-react";
import { listenAll } from "../bridge";
import type { PlaylistEntry } from "../bridge/types";
import { useAppContext } from "../app/context";
import { usePlayerStore, usePlayerStoreApi } from "../store";
import { formatDuration } from "./appearance";
import { addTracks, loadPlaylist, openFolder, reportAddFailure, savePlaylist } from "./opening";
import { PlayingBars } from "./indicators";

// A press that moves less than this (both ways) is a click; more is a row drag.
const CLICK_SLOP = 4;
const SCROLL_DELAY_MS = 100;

interface ItemProps {
  entry: PlaylistEntry;
  index: number;
  active: boolean;
  playing: boolean;
  onPlay(index: number): void;
}

export function PlaylistItem({ entry, index, active, playing, onPlay }: ItemProps) {
  const { helpers } = useAppContext();
  const pressedAt = useRef<{ x: number; y: number } | null>(null);
  const ref = useRef<HTMLLIElement>(null);

  useEffect(() => {
    if (!active) return;
    const t = setTimeout(() => ref.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" }), SCROLL_DELAY_MS);
    return () => clearTimeout(t);
  }, [active]);

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button === 0) pressedAt.current = { x: e.clientX, y: e.clientY };
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const at = pressedAt.current;
    pressedAt.current = null;
    if (e.button !== 0 || !at) return;
    if (Math.abs(e.clientX - at.x) >= CLICK_SLOP || Math.abs(e.clientY - at.y) >= CLICK_SLOP) return;
    if (helpers.menuRecentlyShown()) return;
    onPlay(index);
  };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    void helpers.invokeMenu("show_track_context_menu", { index, name: entry.name });
  };

  return (
    <Reorder.Item
      ref={ref}
      value={entry}
      as="li"
      className="playlist-item"
      data-active={active}
      data-index={index}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
      onContextMenu={onContextMenu}
    >
      <span className="item-index">
        {active && playing ? (
          <PlayingBars />
        ) : (
          index + 1
        )}
      </span>
      <span className="item-text">
        <span className="item-title">{entry.name}</span>
        <span className="item-artist">{entry.artist || "Unknown Artist"}</span>
      </span>
      <span className="item-duration">{formatDuration(entry.duration)}</span>
    </Reorder.Item>
  );
}

export function PlaylistPanel() {
  const store = usePlayerStoreApi();
  const { bridge, helpers } = useAppContext();
  const playlist = usePlayerStore((s) => s.playlist);
  const currentIndex = usePlayerStore((s) => s.currentIndex);
  const currentId = usePlayerStore((s) => s.currentTrack?.id);
  const playing = usePlayerStore((s) => s.isPlaying);
  const listRef = useRef<HTMLUListElement>(null);

  const add = () => void addTracks(store, bridge).catch(reportAddFailure);
  const folder = () => void openFolder(store, bridge).catch(reportAddFailure);
  const load = () => void loadPlaylist(store, bridge);
  const save = () => void savePlaylist(store, bridge);

  useEffect(
    () =>
      listenAll([
        bridge.listen("playlist-action-add", () => void addTracks(store, bridge).catch(reportAddFailure)),
        bridge.listen("playlist-action-load", () => void loadPlaylist(store, bridge)),
      ]),
    [store, bridge],
  );

  const play = (index: number) => {
    const s = store.getState();
    const isCurrent = index === s.currentIndex && (!s.currentTrack || s.currentTrack.id === s.playlist[index]?.id);
    if (isCurrent) {
      if (!s.isPlaying) void s.setPlaying(true);
      return;
    }
    void s.setCurrentTrack(index);
  };

  // Right-clicks on the panel itself or in the list (between and below rows too) open the
  // playlist menu; the header and the empty state leave them to the window's menu.
  const onContextMenu = (e: MouseEvent) => {
    const target = e.target as Element;
    const inList = listRef.current?.contains(target) ?? false;
    if (target !== e.currentTarget && !inList) return;
    e.preventDefault();
    e.stopPropagation();
    void helpers.invokeMenu("show_playlist_context_menu");
  };

  const empty = playlist.length === 0;
  return (
    <section className="playlist-panel" onContextMenu={onContextMenu}>
      <header className="playlist-header">
        <span className="playlist-count">{playlist.length} Tracks</span>
        <div className="playlist-buttons">
          <button type="button" className="header-button" title="Load Playlist (.m3u)" aria-label="Load Playlist (.m3u)" onClick={load}>
            <FileUp size={14} />
          </button>
          <button type="button" className="header-button" title="Save Playlist (.m3u)" aria-label="Save Playlist (.m3u)" disabled={empty} onClick={save}>
            <Save size={14} />
          </button>
          <span className="header-divider" />
          <button type="button" className="header-button" title="Add Tracks" aria-label="Add Tracks" onClick={add}>
            <Music2 size={14} />
          </button>
          <button type="button" className="header-button" title="Open Folder" aria-label="Open Folder" onClick={folder}>
            <FolderOpen size={14} />
          </button>
        </div>
      </header>
      <Reorder.Group
        ref={listRef}
        axis="y"
        as="ul"
        values={playlist}
        onReorder={(list: PlaylistEntry[]) => store.getState().reorderPlaylist(list)}
        className="playlist-scroll-area custom-scrollbar"
        data-empty={empty}
      >
        {playlist.map((entry, index) => (
          <PlaylistItem
            key={entry.id}
            entry={entry}
            index={index}
            active={index === currentIndex && (currentId === undefined || currentId === entry.id)}
            playing={playing}
            onPlay={play}
          />
        ))}
      </Reorder.Group>
      {empty && (
        <div className="playlist-empty">
          <ListMusic size={40} className="playlist-empty-icon" />
          <div className="playlist-empty-buttons">
            <button type="button" className="empty-button" onClick={add}>
              <Music2 size={14} /> Add Tracks
            </button>
            <button type="button" className="empty-button" onClick={folder}>
              <FolderOpen size={14} /> Open Folder
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
