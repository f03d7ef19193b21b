// A box that fades in when it comes and stays in the document while it fades out, its looks
// given by the style sheet as CSS transitions between three states of data-presence:
// "enter" (its first style), "shown", and "leave" (for leaveMs, then it is removed). An item
// that takes the place of another (a new key) enters while the other leaves.
import { useEffect, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from "react";

export type PresenceState = "enter" | "shown" | "leave";

export interface PresenceItem {
  key: string;
  content: ReactNode;
}

interface Props {
  item: PresenceItem | null;
  leaveMs: number;
  className: string;
  attrs?: HTMLAttributes<HTMLDivElement>;
}

function PresenceBox({ leaving, className, attrs, children }: { leaving: boolean; className: string; attrs?: HTMLAttributes<HTMLDivElement>; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [entered, setEntered] = useState(false);
  useLayoutEffect(() => {
    // The entering look is worked out first, so that the change to "shown" (made before
    // the first frame is drawn) runs as a transition from it.
    if (ref.current) void getComputedStyle(ref.current).opacity;
    setEntered(true);
  }, []);
  const state: PresenceState = leaving ? "leave" : entered ? "shown" : "enter";
  return (
    <div {...attrs} ref={ref} className={className} data-presence={state}>
      {children}
    </div>
  );
}

export function Presence({ item, leaveMs, className, attrs }: Props) {
  // The item shown last and the ones still leaving, worked out while rendering so that a
  // box that starts to leave keeps its element (and its transition starts from its look).
  const [held, setHeld] = useState<{ current: PresenceItem | null; leaving: PresenceItem[] }>({ current: item, leaving: [] });
  let { current, leaving } = held;
  if ((current?.key ?? null) !== (item?.key ?? null)) {
    leaving = leaving.filter((l) => l.key !== item?.key && l.key !== current?.key);
    if (current) leaving = [...leaving, current];
    current = item;
    setHeld({ current, leaving });
  }

  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const map = timers.current;
    for (const [key, timer] of map) {
      if (leaving.some((l) => l.key === key)) continue;
      clearTimeout(timer);
      map.delete(key);
    }
    for (const l of leaving) {
      if (map.has(l.key)) continue;
      map.set(
        l.key,
        setTimeout(() => {
          map.delete(l.key);
          setHeld((h) => ({ ...h, leaving: h.leaving.filter((x) => x.key !== l.key) }));
        }, leaveMs),
      );
    }
  }, [leaving, leaveMs]);
  useEffect(() => {
    const map = timers.current;
    return () => {
      for (const timer of map.values()) clearTimeout(timer);
      map.clear();
    };
  }, []);

  // One list, so that a box moving from shown to leaving keeps its element.
  const boxes = item ? [...leaving.map((l) => ({ ...l, leaving: true })), { ...item, leaving: false }] : leaving.map((l) => ({ ...l, leaving: true }));
  return (
    <>
      {boxes.map((b) => (
        <PresenceBox key={b.key} leaving={b.leaving} className={className} attrs={attrs}>
          {b.content}
        </PresenceBox>
      ))}
    </>
  );
}
