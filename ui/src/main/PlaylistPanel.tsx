// The playlist under the controls: a header with the count and the file buttons, the
// reorderable rows, and an empty state with the two ways to fill it. Only the rows in view,
// and a few around them, are drawn: a list of ten thousand entries costs no more to show,
// scroll or reorder than one screenful.
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { flushSync } from "react-dom";
import { Reorder, motion } from "motion/react-sync";
import { FileUp, FolderOpen, ListMusic, Music2, Save } from "lucide-react";
import { listenAll } from "../bridge";
import type { PlaylistEntry } from "../bridge/types";
import { useAppContext } from "../app/context";
import { holdListEdit, usePlayerStore, usePlayerStoreApi } from "../store";
import { formatDuration } from "./appearance";
import { addTracks, loadPlaylist, openFolder, reportAddFailure, savePlaylist } from "./opening";
import { PlayingBars } from "./indicators";
import { rowWindow, scrollToShow } from "./rowWindow";

// A press that moves less than this (both ways) is a click; more is a row drag.
const CLICK_SLOP = 4;
const SCROLL_DELAY_MS = 100;
// A jump draws plain rows (no animation, no measuring) in its scroll event. The full rows,
// which can be dragged, replace them when the pointer moves over the list once it has been
// still for PLAIN_ROWS_STILL_MS (a drag starts with a move to the row), or after
// PLAIN_ROWS_MS of stillness whatever the pointer does. Drawing them costs about what the
// jump saved, so it is not done right when the next input may come.
const PLAIN_ROWS_STILL_MS = 150;
const PLAIN_ROWS_MS = 1000;
// Every row has the same height; this guess holds until the first drawn row is measured.
const ROW_HEIGHT_GUESS = 41;

interface ItemProps {
  entry: PlaylistEntry;
  index: number;
  active: boolean;
  playing: boolean;
  // Drawn as a plain element: it looks and answers clicks and menus the same, but cannot be
  // dragged.
  plain?: boolean;
  onPress(id: string, index: number, x: number, y: number): void;
  onDragStart(id: string): void;
  onDragEnd(): void;
}

export const PlaylistItem = memo(function PlaylistItem({ entry, index, active, playing, plain, onPress, onDragStart, onDragEnd }: ItemProps) {
  const { helpers } = useAppContext();

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button === 0) onPress(entry.id, index, e.clientX, e.clientY);
  };
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    void helpers.invokeMenu("show_track_context_menu", { index, name: entry.name });
  };

  const content = (
    <>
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
    </>
  );
  if (plain) {
    return (
      <li className="playlist-item" data-active={active} data-index={index} onPointerDown={onPointerDown} onContextMenu={onContextMenu}>
        {content}
      </li>
    );
  }
  return (
    <Reorder.Item
      value={entry}
      as="li"
      className="playlist-item"
      data-active={active}
      data-index={index}
      onPointerDown={onPointerDown}
      onContextMenu={onContextMenu}
      onDragStart={() => onDragStart(entry.id)}
      onDragEnd={onDragEnd}
    >
      {content}
    </Reorder.Item>
  );
});

// The entry shown as current and whether it plays. The drawn rows read it from here rather
// than from the row group: a new current row or a pause then draws the row that was current
// and the one that is, while a drawing of the group draws (and has the animation library
// measure) every drawn row.
const Highlight = createContext<{ id: string | undefined; playing: boolean }>({ id: undefined, playing: false });

const DrawnRow = memo(function DrawnRow(props: Omit<ItemProps, "active" | "playing">) {
  const { id, playing } = useContext(Highlight);
  const active = id === props.entry.id;
  return <PlaylistItem {...props} active={active} playing={active && playing} />;
});

export function PlaylistPanel() {
  const store = usePlayerStoreApi();
  const { bridge, helpers } = useAppContext();
  const playlist = usePlayerStore((s) => s.playlist);
  const currentIndex = usePlayerStore((s) => s.currentIndex);
  const currentId = usePlayerStore((s) => s.currentTrack?.id);
  const playing = usePlayerStore((s) => s.isPlaying);
  const scrollRef = useRef<HTMLDivElement>(null);
  // Where the list glides to while it brings the current row into view, null when it does not.
  const glideTo = useRef<number | null>(null);
  const [view, setView] = useState({ scrollTop: 0, viewHeight: 0 });
  const [rowHeight, setRowHeight] = useState(ROW_HEIGHT_GUESS);
  const [draggedId, setDraggedId] = useState<string | null>(null);
  const draggingRef = useRef(false);
  draggingRef.current = draggedId !== null;
  const [plain, setPlain] = useState(false);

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

  // The drawn rows follow the scroll position and the list's height. A scroll within one
  // row draws nothing new.
  const rowHeightRef = useRef(rowHeight);
  rowHeightRef.current = rowHeight;
  const drawnRef = useRef({ start: 0, end: 0, count: 0 });
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const update = () => {
      const h = rowHeightRef.current;
      const scrollTop = el.scrollTop;
      const viewHeight = el.clientHeight;
      setView((v) =>
        Math.floor(v.scrollTop / h) === Math.floor(scrollTop / h) && v.viewHeight === viewHeight ? v : { scrollTop, viewHeight },
      );
    };
    // A scroll past the drawn rows (a jump, a fast fling) draws the rows now, so that the
    // frame showing the new position shows them too; a shorter one finds them drawn already.
    // Rows drawn within a scroll event are plain ones, cheap to draw, unless a row is being
    // dragged; the full rows replace them once the list has been still for a moment.
    let settle: ReturnType<typeof setTimeout> | null = null;
    let plainShown = false;
    let lastScroll = 0;
    let pointerAt: [number, number] | null = null;
    const showFullRows = (now = false) => {
      if (settle !== null) clearTimeout(settle);
      settle = null;
      if (!plainShown) return;
      plainShown = false;
      if (now) flushSync(() => setPlain(false));
      else setPlain(false);
    };
    const settleLater = () => {
      if (settle !== null) clearTimeout(settle);
      settle = setTimeout(() => showFullRows(), PLAIN_ROWS_MS);
    };
    // The engine repeats the pointer's last move after a scroll under a still pointer: only a
    // move to another place counts.
    const pointerMoved = (e: PointerEvent) => {
      const at: [number, number] = [e.clientX, e.clientY];
      const moved = pointerAt === null || pointerAt[0] !== at[0] || pointerAt[1] !== at[1];
      pointerAt = at;
      // Drawn within the move, so that a press right after it finds rows it can drag.
      if (moved && plainShown && performance.now() - lastScroll >= PLAIN_ROWS_STILL_MS) showFullRows(true);
    };
    const scrolled = () => {
      lastScroll = performance.now();
      if (glideTo.current !== null && Math.abs(el.scrollTop - glideTo.current) < 1) glideTo.current = null;
      const h = rowHeightRef.current;
      const first = Math.floor(el.scrollTop / h);
      const { start, end, count } = drawnRef.current;
      const last = Math.min(count - 1, Math.floor((el.scrollTop + el.clientHeight - 1) / h));
      if (first < start || last >= end) {
        if (!draggingRef.current) {
          plainShown = true;
          flushSync(() => {
            setPlain(true);
            update();
          });
        } else flushSync(update);
      } else update();
      if (plainShown) settleLater();
    };
    update();
    el.addEventListener("scroll", scrolled, { passive: true });
    el.addEventListener("pointermove", pointerMoved, { passive: true });
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    resize?.observe(el);
    return () => {
      el.removeEventListener("scroll", scrolled);
      el.removeEventListener("pointermove", pointerMoved);
      resize?.disconnect();
      if (settle !== null) clearTimeout(settle);
    };
  }, []);

  // The rows' height comes from the first drawn row (fonts and themes decide it).
  useLayoutEffect(() => {
    const row = scrollRef.current?.querySelector<HTMLElement>(".playlist-item");
    const h = row?.offsetHeight ?? 0;
    if (h > 0 && h !== rowHeight) setRowHeight(h);
  });

  // A row clicked here is shown current at once, while its track's tags are still read.
  const [chosenId, setChosenId] = useState<string | null>(null);
  const activeAt =
    currentIndex >= 0 &&
    currentIndex < playlist.length &&
    (currentId === undefined || playlist[currentIndex].id === currentId || playlist[currentIndex].id === chosenId)
      ? currentIndex
      : -1;
  const activeId = activeAt >= 0 ? playlist[activeAt].id : undefined;
  const highlight = useMemo(() => ({ id: activeId, playing }), [activeId, playing]);

  // A press on the list ends a glide to the current row where it is: the row under the pointer stays there
  // to be clicked or dragged, instead of moving away under a still pointer (and coming back
  // once the clicked row, now current, is scrolled into view again).
  const stopGlide = () => {
    const el = scrollRef.current;
    const top = glideTo.current;
    glideTo.current = null;
    if (el && top !== null && Math.abs(el.scrollTop - top) >= 1) el.scrollTo?.({ top: el.scrollTop, behavior: "instant" });
  };

  // When a row becomes active it is scrolled into view 100 ms later, unless it stopped being
  // active before.
  useEffect(() => {
    if (activeId === undefined) return;
    const t = setTimeout(() => {
      const el = scrollRef.current;
      if (!el) return;
      const s = store.getState();
      const index = s.playlist[s.currentIndex]?.id === activeId ? s.currentIndex : s.playlist.findIndex((e) => e.id === activeId);
      if (index < 0) return;
      const top = scrollToShow(index, rowHeightRef.current, el.scrollTop, el.clientHeight);
      if (top === null) return;
      glideTo.current = top;
      el.scrollTo?.({ top, behavior: "smooth" });
    }, SCROLL_DELAY_MS);
    return () => clearTimeout(t);
  }, [activeId, store]);

  const play = useCallback(
    (index: number) => {
      const s = store.getState();
      const isCurrent = index === s.currentIndex && (!s.currentTrack || s.currentTrack.id === s.playlist[index]?.id);
      if (isCurrent) {
        if (!s.isPlaying) void s.setPlaying(true);
        return;
      }
      const id = s.playlist[index]?.id ?? null;
      setChosenId(id);
      void s.setCurrentTrack(index).finally(() => setChosenId((c) => (c === id ? null : c)));
    },
    [store],
  );
  // A press on a row and a release anywhere in the list with the pointer still (within the
  // slop both ways) is a click of the row pressed. The list can move under a still pointer
  // between the two (the current row scrolled into view, a wheel turn), so the release may
  // land on another row.
  const pressed = useRef<{ id: string; index: number; x: number; y: number } | null>(null);
  const press = useCallback((id: string, index: number, x: number, y: number) => {
    pressed.current = { id, index, x, y };
  }, []);
  const release = (e: React.PointerEvent) => {
    const at = pressed.current;
    pressed.current = null;
    if (e.button !== 0 || !at) return;
    if (Math.abs(e.clientX - at.x) >= CLICK_SLOP || Math.abs(e.clientY - at.y) >= CLICK_SLOP) return;
    if (helpers.menuRecentlyShown()) return;
    const list = store.getState().playlist;
    const index = list[at.index]?.id === at.id ? at.index : list.findIndex((x) => x.id === at.id);
    if (index >= 0) play(index);
  };
  // A drag's reorder steps stay in this window; its end writes the record and tells the
  // other windows once.
  const releaseDrag = useRef<(() => void) | null>(null);
  const dragStarted = useCallback(
    (id: string) => {
      releaseDrag.current?.();
      releaseDrag.current = holdListEdit(store);
      setDraggedId(id);
    },
    [store],
  );
  const dragEnded = useCallback(() => {
    releaseDrag.current?.();
    releaseDrag.current = null;
    setDraggedId(null);
  }, []);
  useEffect(() => () => releaseDrag.current?.(), []);

  const keep = draggedId === null ? -1 : playlist.findIndex((e) => e.id === draggedId);
  const { start, end } = rowWindow({ count: playlist.length, rowHeight, ...view, keep });
  drawnRef.current = { start, end, count: playlist.length };
  const drawnListRef = useRef(playlist);
  drawnListRef.current = playlist;
  const rows = useMemo(() => playlist.slice(start, end), [playlist, start, end]);
  // A drag reorders the drawn rows; the rows before and after them keep their places. The
  // handler reads the list of the last drawing through a ref rather than holding it: the
  // reorder group hands its handler to every row, and a row that has gone (scrolled out of
  // the window, or its entry removed) can stay referenced by the animation library for a
  // while, with the whole list it would otherwise hold.
  const reorder = useCallback(
    (moved: PlaylistEntry[]) => {
      const list = drawnListRef.current;
      const { start: first, end: last } = drawnRef.current;
      store.getState().reorderPlaylist([...list.slice(0, first), ...moved, ...list.slice(last)]);
    },
    [store],
  );

  // The row group is drawn again only when the drawn rows change: a new current row, a pause or
  // a change in the header leaves it and its rows alone.
  const count = playlist.length;
  const plainRows = plain && draggedId === null;
  const group = useMemo(
    () => (
      <Reorder.Group
        axis="y"
        as="ul"
        values={rows}
        onReorder={reorder}
        className="playlist-rows"
        style={{ paddingTop: start * rowHeight, paddingBottom: (count - end) * rowHeight }}
      >
        {rows.map((entry, i) => (
          <DrawnRow
            key={entry.id}
            entry={entry}
            index={start + i}
            plain={plainRows}
            onPress={press}
            onDragStart={dragStarted}
            onDragEnd={dragEnded}
          />
        ))}
      </Reorder.Group>
    ),
    [rows, start, end, count, rowHeight, plainRows, reorder, press, dragStarted, dragEnded],
  );

  // Right-clicks on the panel itself or in the list (between and below rows too) open the
  // playlist menu; the header and the empty state leave them to the window's menu.
  const onContextMenu = (e: MouseEvent) => {
    const target = e.target as Element;
    const inList = scrollRef.current?.contains(target) ?? false;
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
      {/* layoutScroll: the rows' measured places take this element's scroll into account. */}
      <motion.div
        ref={scrollRef}
        layoutScroll
        className="playlist-scroll-area custom-scrollbar"
        data-empty={empty}
        onPointerDownCapture={() => {
          pressed.current = null;
          stopGlide();
        }}
        onPointerUp={release}
        onPointerCancel={() => (pressed.current = null)}
      >
        <Highlight.Provider value={highlight}>{group}</Highlight.Provider>
      </motion.div>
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
