// The CJK lyrics families, added to the document when a view first shows one. Each is a few
// hundred unicode-range slices of its bold face: as rules of the page's style sheet every
// window would parse and register all of them at start, for a choice few users make. A
// slice's file still loads only when a text needs its characters.
import jp from "@fontsource/noto-sans-jp/700.css?inline";
import kr from "@fontsource/noto-sans-kr/700.css?inline";
import sc from "@fontsource/noto-sans-sc/700.css?inline";

const FACES: Record<string, string> = { "Noto Sans JP": jp, "Noto Sans KR": kr, "Noto Sans SC": sc };
const added = new Set<string>();

// Adds the faces of a bundled CJK family once per document; any other family is left to
// the page's style sheet and the system's fonts.
export function registerFontFamily(family: string): void {
  if (!Object.hasOwn(FACES, family) || added.has(family)) return;
  added.add(family);
  const style = document.createElement("style");
  style.dataset.fontFamily = family;
  style.textContent = FACES[family];
  document.head.append(style);
}
