import { describe, expect, it } from "vitest";
import {
  bindingKeyPart,
  displayBinding,
  matchesBinding,
  recordBinding,
  toAccelerator,
  type KeyLike,
  type ShortcutPlatform,
} from "./bindings";

// A key event; modifiers as a string of letters: m(eta) c(trl) s(hift) a(lt).
function key(k: string, code: string, mods = ""): KeyLike {
  return {
    key: k,
    code,
    metaKey: mods.includes("m"),
    ctrlKey: mods.includes("c"),
    shiftKey: mods.includes("s"),
    altKey: mods.includes("a"),
  };
}

describe("matching a binding", () => {
  it.each<[string, KeyLike, ShortcutPlatform, boolean]>([
    ["Space", key(" ", "Space"), "windows", true],
    ["Space", key(" ", "Space", "s"), "windows", false],
    ["]", key("]", "BracketRight"), "windows", true],
    // The Shift state must match exactly: Shift+] is not ].
    ["]", key("}", "BracketRight", "s"), "windows", false],
    ["Shift+]", key("}", "BracketRight", "s"), "windows", true],
    ["Shift+[", key("{", "BracketLeft", "s"), "macos", true],
    // Cmd means Ctrl on Windows; the Windows key does nothing there.
    ["Cmd+T", key("t", "KeyT", "c"), "windows", true],
    ["Cmd+T", key("t", "KeyT", "m"), "windows", false],
    ["Cmd+T", key("t", "KeyT", "m"), "macos", true],
    ["Cmd+T", key("t", "KeyT", "c"), "macos", false],
    ["Cmd+Shift+]", key("}", "BracketRight", "cs"), "windows", true],
    ["ArrowUp", key("ArrowUp", "ArrowUp"), "windows", true],
    ["ArrowUp", key("ArrowDown", "ArrowDown"), "windows", false],
    ["P", key("p", "KeyP"), "windows", true],
    // A layout where the key types another letter still matches by the physical key.
    ["P", key("з", "KeyP"), "windows", true],
    ["Alt+Q", key("œ", "KeyQ", "a"), "macos", true],
    ["1", key("1", "Digit1"), "windows", true],
    ["Shift+1", key("!", "Digit1", "s"), "windows", true],
    ["Ctrl++", key("+", "NumpadAdd", "c"), "windows", true],
    ["", key(" ", "Space"), "windows", false],
  ])("%j against %j on %s: %s", (binding, e, platform, expected) => {
    expect(matchesBinding(e, binding, platform)).toBe(expected);
  });

  it.each([
    ["Ctrl+Shift+/", "/"],
    ["Space", "Space"],
    ["+", "+"],
    ["Alt++", "+"],
  ])("the key part of %j is %j", (binding, part) => {
    expect(bindingKeyPart(binding)).toBe(part);
  });
});

describe("recording a binding", () => {
  it.each<[KeyLike, string]>([
    [key("!", "Digit1", "s"), "Shift+1"],
    [key("?", "Slash", "cs"), "Ctrl+Shift+/"],
    [key("œ", "KeyQ", "a"), "Alt+Q"],
    [key(" ", "Space"), "Space"],
    [key("t", "KeyT", "m"), "Cmd+T"],
    [key("k", "KeyK", "mcsa"), "Cmd+Ctrl+Shift+Alt+K"],
    [key("}", "BracketRight", "s"), "Shift+]"],
    [key("Dead", "Quote"), "Quote"],
    [key("ArrowLeft", "ArrowLeft", "s"), "Shift+ArrowLeft"],
    [key("F5", "F5"), "F5"],
    [key(":", "Semicolon", "s"), "Shift+;"],
  ])("%j records %j", (e, binding) => {
    expect(recordBinding(e)).toEqual({ kind: "binding", binding });
  });

  it.each(["Shift", "Control", "Alt", "Meta", "CapsLock"])("a press of %s alone is ignored", (k) => {
    expect(recordBinding(key(k, `${k}Left`, "s"))).toEqual({ kind: "ignore" });
  });

  it("Escape cancels", () => {
    expect(recordBinding(key("Escape", "Escape", "c"))).toEqual({ kind: "cancel" });
  });
});

// Every printable key of a US keyboard: its physical code, what it types, and what it types
// with Shift.
const PRINTABLE: [string, string, string][] = [
  ...[..."abcdefghijklmnopqrstuvwxyz"].map((c): [string, string, string] => [`Key${c.toUpperCase()}`, c, c.toUpperCase()]),
  ...[..."0123456789"].map((d, i): [string, string, string] => [`Digit${d}`, d, ")!@#$%^&*("[i]]),
  ["Backquote", "`", "~"],
  ["Minus", "-", "_"],
  ["Equal", "=", "+"],
  ["BracketLeft", "[", "{"],
  ["BracketRight", "]", "}"],
  ["Backslash", "\\", "|"],
  ["Semicolon", ";", ":"],
  ["Quote", "'", '"'],
  ["Comma", ",", "<"],
  ["Period", ".", ">"],
  ["Slash", "/", "?"],
  ["Space", " ", " "],
];

describe("a recorded binding fires when the same keys are pressed", () => {
  const cases = PRINTABLE.flatMap(([code, plain, shifted]) => [
    [code, key(plain, code, "")],
    [code, key(shifted, code, "s")],
    [code, key(shifted, code, "cs")],
  ]) as [string, KeyLike][];
  it.each(cases)("%s with %j", (_, press) => {
    const recorded = recordBinding(press);
    if (recorded.kind !== "binding") throw new Error(`not recorded: ${JSON.stringify(recorded)}`);
    for (const platform of ["windows", "macos"] as const) {
      expect(matchesBinding(press, recorded.binding, platform)).toBe(true);
    }
    // The Shift state still has to be the one recorded.
    const [, plain, shifted] = PRINTABLE.find(([c]) => c === press.code)!;
    const flipped = press.shiftKey ? { ...press, key: plain, shiftKey: false } : { ...press, key: shifted, shiftKey: true };
    expect(matchesBinding(flipped, recorded.binding, "windows")).toBe(false);
  });

  // Matching by the physical key does not let one symbol's binding take another key.
  it.each([
    ["Shift+/", key(">", "Period", "s")],
    ["Shift+-", key("+", "Equal", "s")],
    ["Shift+;", key('"', "Quote", "s")],
  ])("%j does not match %j", (binding, e) => {
    expect(matchesBinding(e, binding, "windows")).toBe(false);
  });
});

describe("accelerators and display", () => {
  it.each([
    ["Cmd+Shift+K", "Command+Shift+K"],
    ["Ctrl+Alt+P", "Control+Alt+P"],
    ["Cmd+Ctrl+Space", "Command+Control+Space"],
    ["Opt+ArrowUp", "Alt+ArrowUp"],
    ["Option+]", "Alt+]"],
    [" F9 ", "F9"],
  ])("%j is registered as %j", (binding, accelerator) => {
    expect(toAccelerator(binding)).toBe(accelerator);
  });

  it.each<[string, ShortcutPlatform, string]>([
    ["Cmd+T", "windows", "Ctrl+T"],
    ["Cmd+,", "windows", "Ctrl+,"],
    ["Cmd+T", "macos", "Cmd+T"],
    ["Opt+X", "windows", "Alt+X"],
    ["Opt+X", "macos", "Opt+X"],
    ["Cmd+Shift+]", "", "Cmd+Shift+]"],
    ["Shift+E", "windows", "Shift+E"],
  ])("%j shows on %j as %j", (binding, platform, shown) => {
    expect(displayBinding(binding, platform)).toBe(shown);
  });
});
