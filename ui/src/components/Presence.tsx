// A box that fades in when it comes and stays in the document while it fades out, its looks
// given by the style sheet as CSS transitions between three states of data-presence:
// "enter" (its first style), "shown", and "leave" (for leaveMs, then it is removed). The
// box carries leaveMs as --presence-ms, which the transitions take as their duration, so
// the time it is kept and the time it takes to fade are one. An item that takes the place
// of another (a new key) enters while the other leaves.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from "react";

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

// A leaving box keeps its own timer, so that a box shown again (or removed) before its time
// stops it.
interface BoxProps {
  id: string;
  leaving: boolean;
  leaveMs: number;
  gone(id: string): void;
  className: string;
  attrs?: HTMLAttributes<HTMLDivElement>;
  children: ReactNode;
}

function PresenceBox({ id, leaving, leaveMs, gone, className, attrs, children }: BoxProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [entered, setEntered] = useState(false);
  useLayoutEffect(() => {
    // The entering look is worked out first, so that the change to "shown" (made before
    // the first frame is drawn) runs as a transition from it.
    if (ref.current) void getComputedStyle(ref.current).opacity;
    setEntered(true);
  }, []);
  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => gone(id), leaveMs);
    return () => clearTimeout(timer);
  }, [leaving, leaveMs, gone, id]);
  const state: PresenceState = leaving ? "leave" : entered ? "shown" : "enter";
  const style = { "--presence-ms": `${leaveMs}ms` } as CSSProperties;
  return (
    <div {...attrs} ref={ref} className={className} data-presence={state} style={style}>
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

  const gone = useCallback((key: string) => setHeld((h) => ({ ...h, leaving: h.leaving.filter((l) => l.key !== key) })), []);

  // One list, so that a box moving from shown to leaving keeps its element.
  const boxes = item ? [...leaving.map((l) => ({ ...l, leaving: true })), { ...item, leaving: false }] : leaving.map((l) => ({ ...l, leaving: true }));
  return (
    <>
      {boxes.map((b) => (
        <PresenceBox key={b.key} id={b.key} leaving={b.leaving} leaveMs={leaveMs} gone={gone} className={className} attrs={attrs}>
          {b.content}
        </PresenceBox>
      ))}
    </>
  );
}
