// Which rows of a long list of equal-height rows are drawn, and where to scroll so that one
// row is in view.

// Rows drawn beyond each edge of the view, so that a short scroll (a wheel step) shows rows
// already drawn. A longer one draws the rows in view within its scroll event, and every drawn
// row is an animated, measured element: a jump costs about one row's drawing per row drawn.
export const OVERSCAN = 2;
// Rows drawn while the list's height is not known yet (before the first layout).
export const UNMEASURED_ROWS = 24;

export interface RowRange {
  // First drawn row and one past the last.
  start: number;
  end: number;
}

export interface RowView {
  count: number;
  rowHeight: number;
  scrollTop: number;
  viewHeight: number;
  // A row that must stay drawn (the one being dragged), or -1.
  keep?: number;
}

export function rowWindow({ count, rowHeight, scrollTop, viewHeight, keep = -1 }: RowView): RowRange {
  if (count <= 0) return { start: 0, end: 0 };
  const h = rowHeight > 0 ? rowHeight : 1;
  const first = Math.min(count - 1, Math.max(0, Math.floor(scrollTop / h)));
  const shown = viewHeight > 0 ? Math.ceil(viewHeight / h) + 1 : UNMEASURED_ROWS;
  let start = Math.max(0, first - OVERSCAN);
  let end = Math.min(count, first + shown + OVERSCAN);
  if (keep >= 0 && keep < count) {
    start = Math.min(start, keep);
    end = Math.max(end, keep + 1);
  }
  return { start, end };
}

// The scroll position that brings row index fully into view moving as little as needed, or
// null when it is in view already.
export function scrollToShow(index: number, rowHeight: number, scrollTop: number, viewHeight: number): number | null {
  const top = index * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewHeight) return Math.max(0, bottom - viewHeight);
  return null;
}
