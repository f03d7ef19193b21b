// Binding strings: modifier words ("Cmd", "Ctrl", "Shift", "Alt"), each followed by "+",
// then a key name ("Space", a web key name such as "ArrowUp", or one character). This
// module matches them against key events, records them from key events, and turns them into
// the system's accelerators and into the text the Shortcuts pane shows.

// The part of a key event the shortcuts look at.
export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// "macos" uses Meta as the primary modifier; every other platform uses Ctrl. An unknown
// platform ("") counts as macOS until the page has asked.
export type ShortcutPlatform = "macos" | "windows" | "";

export function primaryIsCtrl(platform: ShortcutPlatform): boolean {
  return platform === "windows";
}

export function primaryDown(e: KeyLike, platform: ShortcutPlatform): boolean {
  return primaryIsCtrl(platform) ? e.ctrlKey : e.metaKey;
}

// The key name of a binding. A key that is itself "+" (the keypad's plus) is written as the
// last "+" of the text: "+", "Ctrl++".
export function bindingKeyPart(binding: string): string {
  if (binding === "+" || binding.endsWith("++")) return "+";
  const i = binding.lastIndexOf("+");
  return i < 0 ? binding : binding.slice(i + 1);
}

function modifierPart(binding: string): string {
  const key = bindingKeyPart(binding);
  return binding.slice(0, binding.length - key.length);
}

interface Wants {
  meta: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

function wantedModifiers(binding: string, platform: ShortcutPlatform): Wants {
  const mods = modifierPart(binding);
  let meta = mods.includes("Cmd+");
  let ctrl = mods.includes("Ctrl+");
  // On Windows a "Cmd" binding means the primary modifier, Ctrl: the Windows key is the
  // system's, not the player's.
  if (primaryIsCtrl(platform) && meta && !ctrl) {
    meta = false;
    ctrl = true;
  }
  return { meta, ctrl, shift: mods.includes("Shift+"), alt: mods.includes("Alt+") };
}

// The physical key of each symbol a binding can name, lower-cased as physicalName gives it.
// Recording stores a shifted symbol as its unshifted key ("Shift+/" for Shift with "?"),
// while the key event then reports the shifted one ("?"): such bindings match by this key,
// as digits do by theirs ("Shift+1" by "Digit1").
const SYMBOL_CODES: Record<string, string> = {
  "[": "bracketleft",
  "{": "bracketleft",
  "]": "bracketright",
  "}": "bracketright",
  "\\": "backslash",
  ";": "semicolon",
  "'": "quote",
  ",": "comma",
  ".": "period",
  "/": "slash",
  "`": "backquote",
  "-": "minus",
  "=": "equal",
};

// The physical key code without "Key" or "Digit", lower-cased ("KeyA" -> "a", "Digit1" -> "1").
function physicalName(code: string): string {
  return code.replace(/^(Key|Digit)/, "").toLowerCase();
}

// Whether the key event presses this binding, modifiers exactly.
export function matchesBinding(e: KeyLike, binding: string, platform: ShortcutPlatform): boolean {
  if (!binding) return false;
  const want = wantedModifiers(binding, platform);
  if (e.metaKey !== want.meta || e.ctrlKey !== want.ctrl || e.shiftKey !== want.shift || e.altKey !== want.alt) {
    return false;
  }
  const part = bindingKeyPart(binding).toLowerCase();
  const key = (e.key ?? "").toLowerCase();
  if (part === "space") return e.key === " ";
  if (part.startsWith("arrow")) return key === part;
  if (key === part) return true;
  return physicalName(e.code ?? "") === (Object.hasOwn(SYMBOL_CODES, part) ? SYMBOL_CODES[part] : part);
}

// The binding in force for an app shortcut: the rebound one when set, else the default.
export function effectiveBinding(custom: Readonly<Record<string, string>>, id: string, fallback: string): string {
  const stored = custom[id];
  return typeof stored === "string" && stored !== "" ? stored : fallback;
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "AltGraph", "OS"]);

// A shifted symbol becomes the key that carries it.
const UNSHIFTED: Record<string, string> = {
  "{": "[",
  "}": "]",
  "|": "\\",
  ":": ";",
  '"': "'",
  "<": ",",
  ">": ".",
  "?": "/",
  "~": "`",
  "!": "1",
  "@": "2",
  "#": "3",
  $: "4",
  "%": "5",
  "^": "6",
  "&": "7",
  "*": "8",
  "(": "9",
  ")": "0",
  _: "-",
  "+": "=",
};

export type RecordResult = { kind: "cancel" } | { kind: "ignore" } | { kind: "binding"; binding: string };

// What a key press means while an entry of the Shortcuts pane is being recorded.
export function recordBinding(e: KeyLike): RecordResult {
  if (e.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(e.key)) return { kind: "ignore" };
  let prefix = "";
  if (e.metaKey) prefix += "Cmd+";
  if (e.ctrlKey) prefix += "Ctrl+";
  if (e.shiftKey) prefix += "Shift+";
  if (e.altKey) prefix += "Alt+";
  let name = e.key;
  // Dead keys, and Alt combinations (which type another character on many layouts), are
  // named by the physical key.
  if (name === "Dead" || (e.altKey && name.length === 1)) {
    name = e.code.replace(/^(Key|Digit)/, "");
  }
  if (e.shiftKey && Object.hasOwn(UNSHIFTED, name)) name = UNSHIFTED[name];
  if (name === " ") name = "Space";
  else if (name.length === 1) name = name.toUpperCase();
  if (!name) return { kind: "ignore" };
  return { kind: "binding", binding: prefix + name };
}

// The accelerator the global-shortcut service takes: "Cmd+Shift+K" -> "Command+Shift+K",
// "Ctrl+Alt+P" -> "Control+Alt+P".
export function toAccelerator(binding: string): string {
  return binding
    .replace("Cmd+", "Command+")
    .replace("Ctrl+", "Control+")
    .replace("Opt+", "Alt+")
    .replace("Option+", "Alt+")
    .trim();
}

export interface ModifierLabels {
  primary: string;
  option: string;
}

export function modifierLabels(platform: ShortcutPlatform): ModifierLabels {
  if (platform === "windows") return { primary: "Ctrl", option: "Alt" };
  return { primary: "Cmd", option: "Opt" };
}

// How the pane shows a binding: "Cmd+T" reads "Ctrl+T" on Windows.
export function displayBinding(binding: string, platform: ShortcutPlatform): string {
  const { primary, option } = modifierLabels(platform);
  return binding.replace("Cmd+", `${primary}+`).replace("Opt+", `${option}+`);
}
