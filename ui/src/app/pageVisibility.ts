// Nothing animates in a window that cannot be seen (minimized, hidden or fully covered, as
// the engine reports it): the document's mark makes the style sheet hold every CSS
// animation still and drop transitions, and the script-driven animations end at once
// (those running when the window goes out of sight, and every one started while it stays
// out of sight). Shown again, the window animates as before.
import { MotionGlobalConfig } from "motion/react-sync";
import { setPageHidden } from "./documentAttributes";

// Endless script animations held while the window was out of sight, to go on when it shows.
const held: Animation[] = [];

function apply(doc: Document): void {
  const hidden = doc.visibilityState === "hidden";
  setPageHidden(doc, hidden);
  MotionGlobalConfig.skipAnimations = hidden;
  if (!hidden) {
    for (const a of held.splice(0)) if (a.playState === "paused") a.play();
    return;
  }
  if (typeof doc.getAnimations !== "function") return;
  for (const a of doc.getAnimations()) {
    // The style sheet's own animations and transitions are held by the mark.
    if (typeof CSSAnimation !== "undefined" && a instanceof CSSAnimation) continue;
    if (typeof CSSTransition !== "undefined" && a instanceof CSSTransition) continue;
    try {
      a.finish();
    } catch {
      // An endless animation cannot finish: hold it where it is.
      a.pause();
      held.push(a);
    }
  }
}

// Keeps the window's animations in step with its visibility; answers the stop function.
export function followPageVisibility(doc: Document): () => void {
  const onChange = () => apply(doc);
  apply(doc);
  doc.addEventListener("visibilitychange", onChange);
  return () => doc.removeEventListener("visibilitychange", onChange);
}
