import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HostBridge, EventHandler } from "../core";
import { currentWindow, installDragRegions, onDragDropEvent, windowByLabel, DRAG_REGION_ATTRIBUTE } from "./window";
import { Database } from "./sql";
import * as dialog from "./dialog";

// A host that records calls, answers from a script and delivers events to this window.
function fakeHost(answers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {}) {
  const calls: { name: string; args?: Record<string, unknown> }[] = [];
  const listeners = new Map<string, EventHandler[]>();
  const host: HostBridge = {
    label: "main",
    invoke<T>(name: string, args?: Record<string, unknown>) {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) return Promise.resolve(null as T);
      try {
        return Promise.resolve(answer(args) as T);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      const list = listeners.get(event) ?? [];
      list.push(handler as EventHandler);
      listeners.set(event, list);
      return Promise.resolve(() => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler)));
    },
    emit: () => Promise.resolve(),
  };
  const deliver = (event: string, payload: unknown) => {
    for (const h of listeners.get(event) ?? []) h({ event, payload });
  };
  return { host, calls, deliver, listeners };
}

let fake: ReturnType<typeof fakeHost>;
beforeEach(() => {
  fake = fakeHost();
  window.__MELODRIFT__ = fake.host;
});
afterEach(() => {
  delete window.__MELODRIFT__;
  vi.resetModules();
});

describe("window requests", () => {
  it("address the calling window unless a label is given", async () => {
    await currentWindow().setMinSize(null);
    await windowByLabel("main").setAlwaysOnTop(true);
    await currentWindow().setSize({ width: 320, height: 490 });
    expect(fake.calls).toEqual([
      { name: "plugin:window|set_min_size", args: { value: null } },
      { name: "plugin:window|set_always_on_top", args: { label: "main", value: true } },
      { name: "plugin:window|set_size", args: { value: { width: 320, height: 490 } } },
    ]);
  });

  it("reject with the host's message as text, whatever form it had", async () => {
    fake = fakeHost({
      "plugin:window|minimize": () => {
        throw new Error("Window not found");
      },
    });
    window.__MELODRIFT__ = fake.host;
    await expect(windowByLabel("tag_editor").minimize()).rejects.toBe("Window not found");
  });
});

describe("drag regions", () => {
  it("start a window drag only for a primary press on the marked element itself", async () => {
    const bar = document.createElement("div");
    bar.setAttribute(DRAG_REGION_ATTRIBUTE, "");
    const button = document.createElement("button");
    bar.appendChild(button);
    document.body.appendChild(bar);
    const remove = installDragRegions(document);
    const press = (el: Element, init: MouseEventInit) =>
      el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, ...init }));
    press(bar, { button: 0, detail: 1 });
    press(button, { button: 0, detail: 1 });
    press(bar, { button: 2, detail: 1 });
    press(bar, { button: 0, detail: 2 });
    remove();
    press(bar, { button: 0, detail: 1 });
    await Promise.resolve();
    expect(fake.calls.map((c) => c.name)).toEqual(["plugin:window|start_dragging"]);
    bar.remove();
  });
});

describe("file drop notices", () => {
  it("reach the handler with their payload", async () => {
    const seen: unknown[] = [];
    await onDragDropEvent((e) => seen.push(e));
    fake.deliver("window:drag-drop", { type: "enter", paths: ["/m/a.mp3"] });
    fake.deliver("window:drag-drop", { type: "drop", paths: ["/m/a.mp3"], position: { x: 4, y: 8 } });
    expect(seen).toEqual([
      { type: "enter", paths: ["/m/a.mp3"] },
      { type: "drop", paths: ["/m/a.mp3"], position: { x: 4, y: 8 } },
    ]);
  });
});

describe("global shortcuts", () => {
  it("route presses to the handler registered for them and listen once", async () => {
    const gs = await import("./globalShortcut");
    const a: string[] = [];
    const b: string[] = [];
    await gs.register("Control+Alt+P", (e) => a.push(e.state));
    await gs.register(["Control+Alt+N"], (e) => b.push(e.state));
    const ids = fake.calls.filter((c) => c.name === "plugin:global-shortcut|register").map((c) => c.args?.handler);
    expect(new Set(ids).size).toBe(2);
    expect(fake.listeners.get("global-shortcut:event")?.length).toBe(1);
    fake.deliver("global-shortcut:event", { id: ids[0], shortcut: "Control+Alt+P", state: "Pressed" });
    fake.deliver("global-shortcut:event", { id: ids[0], shortcut: "Control+Alt+P", state: "Released" });
    fake.deliver("global-shortcut:event", { id: 999, shortcut: "X", state: "Pressed" });
    expect(a).toEqual(["Pressed", "Released"]);
    expect(b).toEqual([]);
  });

  it("forget the handler of a registration that failed", async () => {
    fake = fakeHost({
      "plugin:global-shortcut|register": () => {
        throw "Shortcut \"Control+Alt+P\" is already registered by another application";
      },
    });
    window.__MELODRIFT__ = fake.host;
    const gs = await import("./globalShortcut");
    const seen: string[] = [];
    await expect(gs.register("Control+Alt+P", (e) => seen.push(e.state))).rejects.toContain("already registered");
    const id = fake.calls.find((c) => c.name === "plugin:global-shortcut|register")?.args?.handler;
    fake.deliver("global-shortcut:event", { id, shortcut: "Control+Alt+P", state: "Pressed" });
    expect(seen).toEqual([]);
  });
});

describe("sql and dialogs", () => {
  it("select on the loaded connection with its values", async () => {
    fake = fakeHost({ "plugin:sql|load": (args) => args?.db, "plugin:sql|select": () => [{ n: 1 }] });
    window.__MELODRIFT__ = fake.host;
    const db = await Database.load("sqlite:lib.db");
    expect(await db.select("SELECT ? AS n", [1])).toEqual([{ n: 1 }]);
    expect(fake.calls[1]).toEqual({
      name: "plugin:sql|select",
      args: { db: "sqlite:lib.db", query: "SELECT ? AS n", values: [1] },
    });
  });

  it("ask takes a title string or options", async () => {
    await dialog.ask("Delete?", "Confirm");
    await dialog.ask("Delete?", { title: "Confirm", kind: "warning" });
    expect(fake.calls.map((c) => c.args)).toEqual([
      { message: "Delete?", title: "Confirm" },
      { message: "Delete?", title: "Confirm", kind: "warning" },
    ]);
  });
});
