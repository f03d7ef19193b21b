// The facilities the page calls, end to end: the real program under Xvfb through
// WebKitWebDriver, with xdotool and two small X clients of the build standing in for the
// user and for other programs.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { programPath, sleep, startApp, waitFor } from "./lib/melodrift.mjs";

const helpers = path.join(path.dirname(programPath), "tests", "cpp", "facilities");
const dragSource = path.join(helpers, "md_test_drag_source");
const grabKey = path.join(helpers, "md_test_grab_key");

const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" });

// Starts a helper and waits for its "ready" line; answers the child process.
async function startHelper(binary, args) {
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  await waitFor(() => out.includes("ready") || child.exitCode !== null, { what: `${path.basename(binary)} to be ready` });
  if (!out.includes("ready")) throw new Error(`${path.basename(binary)} failed: ${err}`);
  return child;
}

function stopHelper(child) {
  if (child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.on("exit", resolve);
    child.stdin.end();
    child.kill("SIGTERM");
  });
}

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test("the OS type and the application's name", async () => {
  assert.equal(await app.invoke("plugin:os|os_type"), "linux");
  assert.equal(await app.invoke("plugin:app|name"), "MELODRIFT BETA");
});

test("set size, minimum and maximum in logical pixels; inner size reads back in physical pixels", async () => {
  // A secondary window: the main window's page keeps its own size in step with its layout.
  const win = await app.openWindow();
  await app.listen("window:resized");
  const scale = await app.invoke("plugin:window|scale_factor");
  assert.ok(scale >= 1);
  const px = (w, h) => ({ width: Math.round(w * scale), height: Math.round(h * scale) });
  const steps = [
    ["plugin:window|set_min_size", { value: null }, null],
    ["plugin:window|set_max_size", { value: null }, null],
    ["plugin:window|set_size", { value: { width: 400, height: 600 } }, px(400, 600)],
    // A minimum above the size grows the window; a smaller size then stays at the minimum.
    ["plugin:window|set_min_size", { value: { width: 420, height: 640 } }, px(420, 640)],
    ["plugin:window|set_size", { value: { width: 300, height: 300 } }, px(420, 640)],
    // A larger size stops at the maximum.
    ["plugin:window|set_max_size", { value: { width: 460, height: 700 } }, null],
    ["plugin:window|set_size", { value: { width: 1000, height: 1000 } }, px(460, 700)],
    // Lifted limits let the page's own compact size through.
    ["plugin:window|set_min_size", { value: null }, null],
    ["plugin:window|set_max_size", { value: null }, null],
    ["plugin:window|set_size", { value: { width: 320, height: 80 } }, px(320, 80)],
  ];
  for (const [key, args, inner] of steps) {
    assert.equal(await app.invoke(key, args), null, key);
    if (inner) {
      await waitFor(
        async () => {
          const got = await app.invoke("plugin:window|inner_size");
          return got.width === inner.width && got.height === inner.height;
        },
        { what: `inner size ${JSON.stringify(inner)} after ${key} ${JSON.stringify(args)}` },
      );
    }
  }
  const resized = await app.waitForEvents("window:resized", 1);
  await waitFor(async () => {
    const all = await app.events("window:resized");
    const last = all.at(-1);
    return last.width === px(320, 80).width && last.height === px(320, 80).height;
  }, { what: "the last resize notice" });
  assert.ok(resized.length >= 1);
  // Bad sizes are refused with a message and change nothing.
  await assert.rejects(app.invoke("plugin:window|set_size", { value: { width: "wide", height: 5 } }), (e) =>
    String(e.rejection).includes("needs a number `width`"),
  );
  await app.closeWindow(win);
  await app.switchTo("main");
});

test("a registered global shortcut fires Pressed then Released on xdotool key", async () => {
  await app.listen("global-shortcut:event");
  await app.invoke("plugin:global-shortcut|unregister_all");
  await app.invoke("plugin:global-shortcut|register", { shortcuts: ["Control+Alt+P"], handler: 41 });
  assert.equal(await app.invoke("plugin:global-shortcut|is_registered", { shortcut: "Control+Alt+P" }), true);
  xdotool("key", "ctrl+alt+p");
  const events = await app.waitForEvents("global-shortcut:event", 2);
  assert.deepEqual(events, [
    { id: 41, shortcut: "Control+Alt+P", state: "Pressed" },
    { id: 41, shortcut: "Control+Alt+P", state: "Released" },
  ]);
  await app.invoke("plugin:global-shortcut|unregister_all");
  assert.equal(await app.invoke("plugin:global-shortcut|is_registered", { shortcut: "Control+Alt+P" }), false);
});

test("a key another X client holds answers an error containing \"already registered\"", async () => {
  const holder = await startHelper(grabKey, ["k", "ctrl", "alt"]);
  try {
    await assert.rejects(
      app.invoke("plugin:global-shortcut|register", { shortcuts: ["Control+Alt+K"], handler: 1 }),
      (e) => {
        assert.equal(e.type, "string");
        assert.match(e.rejection, /already registered/i);
        return true;
      },
    );
    assert.equal(await app.invoke("plugin:global-shortcut|is_registered", { shortcut: "Control+Alt+K" }), false);
    // Bad accelerators are refused with the parser's reason.
    await assert.rejects(
      app.invoke("plugin:global-shortcut|register", { shortcuts: ["Control+Nope"], handler: 1 }),
      (e) => String(e.rejection).includes('unknown key "Nope"'),
    );
  } finally {
    await stopHelper(holder);
  }
});

test("files dragged from another program reach the page as enter and drop with the paths", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "md-drop-"));
  const files = [path.join(dir, "one song.mp3"), path.join(dir, "two.flac")];
  for (const f of files) fs.writeFileSync(f, "");
  await app.listen("window:drag-drop");
  // Tall enough to drop on, whatever an earlier test left.
  await app.invoke("plugin:window|set_size", { value: { width: 320, height: 490 } });
  await waitFor(async () => (await app.invoke("plugin:window|inner_size")).height >= 300, { what: "the window's height" });
  const uriBefore = await app.exec("return location.href;");
  // Where the main window is, in physical pixels.
  const geo = Object.fromEntries(
    xdotool("search", "--name", "^MELODRIFT BETA$", "getwindowgeometry", "--shell")
      .trim()
      .split("\n")
      .map((l) => l.split("=")),
  );
  const [wx, wy] = [Number(geo.X), Number(geo.Y)];
  const source = await startHelper(dragSource, [String(wx + 700), String(wy), ...files]);
  try {
    await sleep(300);
    xdotool("mousemove", String(wx + 760), String(wy + 60), "mousedown", "1");
    for (let x = wx + 740; x >= wx + 600; x -= 20) {
      xdotool("mousemove", String(x), String(wy + 70));
      await sleep(20);
    }
    for (let x = wx + 500; x >= wx + 100; x -= 100) {
      xdotool("mousemove", String(x), String(wy + 150));
      await sleep(40);
    }
    xdotool("mousemove", String(wx + 100), String(wy + 160));
    await sleep(200);
    xdotool("mouseup", "1");
    const events = await waitFor(async () => {
      const got = await app.events("window:drag-drop");
      return got.some((e) => e.type === "drop") ? got : null;
    }, { what: "the drop notice" });
    assert.deepEqual(events[0], { type: "enter", paths: files });
    assert.ok(events.some((e) => e.type === "over" && typeof e.position?.x === "number"));
    const drop = events.at(-1);
    assert.equal(drop.type, "drop");
    assert.deepEqual(drop.paths, files);
    assert.ok(Math.abs(drop.position.x - 100) <= 4 && Math.abs(drop.position.y - 160) <= 4, JSON.stringify(drop));
    assert.ok(!events.some((e) => e.type === "leave"), "a drop is not also a leave");
    // The page is still the program's own; the view did not open the dropped file.
    await sleep(300);
    assert.equal(await app.exec("return location.href;"), uriBefore);
  } finally {
    await stopHelper(source);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("SQL: a select on a small database answers its rows; a writing statement is refused", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "md-sql-"));
  const file = path.join(dir, "library.db");
  execFileSync("sqlite3", [
    file,
    "CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT, rating REAL);" +
      "INSERT INTO tracks VALUES(1,'Alpha',4.5),(2,'Beta',3.0),(3,'Gamma',NULL);",
  ]);
  try {
    const db = `sqlite:${file}`;
    assert.equal(await app.invoke("plugin:sql|load", { db }), db);
    assert.deepEqual(
      await app.invoke("plugin:sql|select", { db, query: "SELECT id, title, rating FROM tracks WHERE id >= $1 ORDER BY id", values: [2] }),
      [
        { id: 2, title: "Beta", rating: 3.0 },
        { id: 3, title: "Gamma", rating: null },
      ],
    );
    await assert.rejects(app.invoke("plugin:sql|select", { db, query: "DELETE FROM tracks", values: [] }), (e) => {
      assert.equal(e.type, "string");
      assert.match(e.rejection, /read-only/);
      return true;
    });
    assert.equal(execFileSync("sqlite3", [file, "SELECT count(*) FROM tracks"], { encoding: "utf8" }).trim(), "3");
    // The page has no execute.
    await assert.rejects(app.invoke("plugin:sql|execute", { db, query: "DELETE FROM tracks", values: [] }), (e) =>
      String(e.rejection).includes("not allowed"),
    );
    assert.equal(await app.invoke("plugin:sql|close", { db }), true);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
