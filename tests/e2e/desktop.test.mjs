// Desktop integration end to end: native context menus chosen with xdotool, the
// secondary windows, MPRIS media controls on a private session bus, file associations
// and the version object, with the real program under Xvfb.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { makeProfile, programPath, repoRoot, sleep, startApp, waitFor } from "./lib/melodrift.mjs";

const run = promisify(execFile);
const xdotool = (...args) => run("xdotool", args);

// A private D-Bus session bus for one test; ends with stop().
async function startBus() {
  const p = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const address = await new Promise((resolve, reject) => {
    p.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) resolve(out.slice(0, nl).trim());
    });
    p.on("exit", (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  return {
    address,
    send: (...args) => run("dbus-send", [`--bus=${address}`, ...args]).then((r) => r.stdout),
    stop: () => p.kill("SIGTERM"),
  };
}

// The labels of every window the automation session sees, duplicates kept.
async function windowLabels(app) {
  const labels = [];
  for (const h of await app.session.windowHandles()) {
    await app.session.switchTo(h);
    labels.push(await app.exec(`return window.__MELODRIFT__ ? window.__MELODRIFT__.label : null;`));
  }
  app.current = null;
  return labels.sort();
}

const visibleWindows = async () =>
  (await run("xdotool", ["search", "--onlyvisible", "--name", ""]).catch(() => ({ stdout: "" }))).stdout
    .split("\n")
    .filter(Boolean).length;

// Starts a context-menu command and hands back its still pending answer once the menu is up
// (one more visible X window than before).
async function openMenu(app, command, args) {
  const before = await visibleWindows();
  const answer = app.invoke(command, args).then(
    (value) => ({ value }),
    (error) => ({ error }),
  );
  await waitFor(async () => (await visibleWindows()) > before, { timeoutMs: 5000, what: "the context menu to show" });
  // The keyboard grab follows the mapping; keys sent before it would miss the menu.
  await sleep(500);
  // Wrapped: an async function's returned promise would be awaited along with it.
  return { answer };
}

test("a context menu item chosen with the keyboard reaches the page as its event", async () => {
  const app = await startApp();
  try {
    await app.listen(["playlist-action-add", "playlist-action-load", "playlist-action-clear", "track-action-edit"]);

    // Dismissed: answered with null and no event.
    let { answer } = await openMenu(app, "show_playlist_context_menu");
    await xdotool("key", "Escape");
    assert.deepEqual(await answer, { value: null });

    // The second entry of the playlist menu.
    ({ answer } = await openMenu(app, "show_playlist_context_menu"));
    await xdotool("key", "Down", "Down", "Return");
    assert.deepEqual(await answer, { value: null });
    assert.deepEqual(await app.waitForEvents("playlist-action-load", 1), [null]);

    // Track menu: the header cannot be chosen; Down walks Play, Play Next, Show in File
    // Manager, Edit Tags...
    ({ answer } = await openMenu(app, "show_track_context_menu", { index: 41, name: "A & B" }));
    await xdotool("key", "Down", "Down", "Down", "Down", "Return");
    assert.deepEqual(await answer, { value: null });
    assert.deepEqual(await app.waitForEvents("track-action-edit", 1), [41]);

    await sleep(300);
    assert.deepEqual(await app.events("playlist-action-add"), []);
    assert.deepEqual(await app.events("playlist-action-clear"), []);

    // Arguments are bound before anything is shown.
    await assert.rejects(app.invoke("show_context_menu", { isAlwaysOnTop: "true", isCompact: false }), (e) => {
      assert.match(e.rejection, /^invalid args `isAlwaysOnTop` for command `show_context_menu`: /);
      return true;
    });
    await assert.rejects(app.invoke("show_track_context_menu", { index: -1, name: "x" }), (e) => {
      assert.match(e.rejection, /^invalid args `index` for command `show_track_context_menu`: /);
      return true;
    });
  } finally {
    await app.stop();
  }
});

test("the window menu's Always on Top turns the real state over and reports it", async () => {
  const app = await startApp();
  try {
    await app.listen("menu-always-on-top");
    for (const expected of [[true], [true, false]]) {
      const { answer } = await openMenu(app, "show_context_menu", { isAlwaysOnTop: false, isCompact: false });
      await xdotool("key", "Down", "Return");
      assert.deepEqual(await answer, { value: null });
      assert.deepEqual(await app.waitForEvents("menu-always-on-top", expected.length), expected);
    }
  } finally {
    await app.stop();
  }
});

test("secondary windows open once; the open tag editor is retargeted", async () => {
  const app = await startApp();
  try {
    assert.equal(await app.invoke("open_settings_window"), null);
    assert.equal(await app.invoke("open_settings_window"), null);
    await waitFor(async () => (await windowLabels(app)).includes("settings"), { what: "the settings window" });
    assert.deepEqual(await windowLabels(app), ["main", "settings"]);

    assert.equal(await app.invoke("open_tag_editor", { path: "/music/a b/Frühling.mp3" }, { window: "main" }), null);
    await waitFor(async () => (await windowLabels(app)).includes("tag_editor"), { what: "the tag editor" });
    await app.refreshWindows();
    await app.switchTo("tag_editor");
    assert.match(await app.exec("return location.href;"), /\?window=tag_editor&path=%2Fmusic%2Fa%20b%2FFr%C3%BChling\.mp3$/);
    await app.listen("change-track", { window: "tag_editor" });

    assert.equal(await app.invoke("open_tag_editor", { path: "/music/other.flac" }, { window: "main" }), null);
    assert.deepEqual(await app.waitForEvents("change-track", 1, { window: "tag_editor" }), ["/music/other.flac"]);
    assert.deepEqual(await windowLabels(app), ["main", "settings", "tag_editor"]);

    assert.equal(await app.invoke("cycle_windows", {}, { window: "main" }), null);
    await assert.rejects(app.invoke("focus_window", { label: "Main" }), (e) => e.rejection === "Window not found");
    assert.equal(await app.invoke("focus_window", { label: "settings" }), null);
  } finally {
    await app.stop();
  }
});

test("media controls on the session bus: metadata, state and a PlayPause back to the page", async () => {
  const bus = await startBus();
  const profile = makeProfile();
  const tmp = path.join(profile.dir, "tmp");
  const runtime = path.join(profile.dir, "runtime");
  fs.mkdirSync(tmp);
  fs.mkdirSync(runtime, { mode: 0o700 });
  // What another user could plant at the shared name: a FIFO would block an open for good.
  execFileSync("mkfifo", [path.join(tmp, "melodrift_cover.jpg")]);
  const app = await startApp({ profile, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, TMPDIR: tmp, XDG_RUNTIME_DIR: runtime } });
  try {
    const picture = Buffer.alloc(300, 7);
    const track = {
      path: "/music/a.mp3",
      name: "Title Ω",
      artist: "Artist",
      album: "Album",
      duration: 42,
      cover: `data:image/jpeg;base64,${picture.toString("base64")}`,
      id: "page-only",
    };
    await app.listen("system-toggle");
    assert.equal(await app.invoke("sync_system_controls", { track, isPlaying: true }), null);

    const get = (prop) =>
      bus.send("--print-reply", "--dest=org.mpris.MediaPlayer2.melodrift", "/org/mpris/MediaPlayer2",
        "org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player", `string:${prop}`);
    const metadata = await waitFor(() => get("Metadata").catch(() => null), { what: "the MPRIS name" });
    const artUrl = (m) => (m.match(/"mpris:artUrl"\s+variant\s+string "file:\/\/([^"]+)"/) ?? [])[1];
    const trackId = (m) => (m.match(/"mpris:trackid"\s+variant\s+object path "([^"]+)"/) ?? [])[1];
    const coverFile = artUrl(metadata);
    assert.equal(path.dirname(coverFile), path.join(runtime, "melodrift"));
    assert.equal(fs.statSync(coverFile).mode & 0o777, 0o600);
    assert.equal(fs.statSync(path.dirname(coverFile)).mode & 0o777, 0o700);
    assert.ok(fs.statSync(path.join(tmp, "melodrift_cover.jpg")).isFIFO());
    assert.match(metadata, /"xesam:title"\s+variant\s+string "Title Ω"/);
    assert.match(metadata, /"xesam:artist"\s+variant\s+array \[\s+string "Artist"\s+\]/);
    assert.match(metadata, /"xesam:album"\s+variant\s+string "Album"/);
    assert.match(metadata, /"mpris:length"\s+variant\s+int64 42000000/);
    assert.ok(metadata.includes(`string "file://${coverFile}"`), metadata);
    assert.deepEqual(fs.readFileSync(coverFile), picture);
    assert.match(await get("PlaybackStatus"), /string "Playing"/);

    // The next track: its own id, its own cover file, and the first one's file is gone.
    const second = Buffer.alloc(300, 9);
    const next = { ...track, path: "/music/b.mp3", cover: `data:image/jpeg;base64,${second.toString("base64")}` };
    assert.equal(await app.invoke("sync_system_controls", { track: next, isPlaying: true }), null);
    const metadata2 = await get("Metadata");
    assert.notEqual(trackId(metadata2), trackId(metadata));
    assert.notEqual(artUrl(metadata2), coverFile);
    assert.deepEqual(fs.readFileSync(artUrl(metadata2)), second);
    assert.equal(fs.existsSync(coverFile), false);

    const root = (prop) =>
      bus.send("--print-reply", "--dest=org.mpris.MediaPlayer2.melodrift", "/org/mpris/MediaPlayer2",
        "org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2", `string:${prop}`);
    assert.match(await root("CanRaise"), /boolean true/);
    assert.match(await root("DesktopEntry"), /string "melodrift"/);
    await bus.send("--print-reply", "--dest=org.mpris.MediaPlayer2.melodrift", "/org/mpris/MediaPlayer2",
      "org.mpris.MediaPlayer2.Raise");

    assert.equal(await app.invoke("sync_system_controls", { track: { path: "/b.mp3", name: "B" }, isPlaying: false }), null);
    assert.match(await get("PlaybackStatus"), /string "Paused"/);
    assert.doesNotMatch(await get("Metadata"), /artUrl|xesam:artist/);

    await bus.send("--print-reply", "--dest=org.mpris.MediaPlayer2.melodrift", "/org/mpris/MediaPlayer2",
      "org.mpris.MediaPlayer2.Player.PlayPause");
    assert.deepEqual(await app.waitForEvents("system-toggle", 1), [null]);
    // Requests without a page event are answered and dropped.
    await bus.send("--print-reply", "--dest=org.mpris.MediaPlayer2.melodrift", "/org/mpris/MediaPlayer2",
      "org.mpris.MediaPlayer2.Player.Stop");
  } finally {
    await app.stop();
    bus.stop();
    profile.remove();
  }
});

test("without a session bus there are no media controls and the sync still answers", async () => {
  const profile = makeProfile();
  const runtime = path.join(profile.dir, "runtime");
  fs.mkdirSync(runtime);
  const app = await startApp({ profile, env: { DBUS_SESSION_BUS_ADDRESS: "", XDG_RUNTIME_DIR: runtime, TMPDIR: runtime } });
  try {
    const cover = `data:image/png;base64,${Buffer.alloc(200, 1).toString("base64")}`;
    assert.equal(await app.invoke("sync_system_controls", { track: { path: "/a.mp3", name: "A", cover }, isPlaying: true }), null);
    // The program's runtime folder holds the single-instance secret; no cover is written beside it.
    const own = path.join(runtime, "melodrift");
    const written = [
      ...fs.readdirSync(runtime).filter((n) => n.includes("melodrift") && n !== "melodrift"),
      ...(fs.existsSync(own) ? fs.readdirSync(own).filter((n) => n !== "instance-secret") : []),
    ];
    assert.deepEqual(written, []);
  } finally {
    await app.stop();
    profile.remove();
  }
});

test("file associations land in the desktop entry and mimeapps.list; version info", async () => {
  const profile = makeProfile();
  const config = path.join(profile.dir, "config");
  const data = profile.env.XDG_DATA_HOME;
  const app = await startApp({ profile, env: { XDG_CONFIG_HOME: config } });
  // xdg-mime without a desktop of its own reads the same files.
  const xdgDefault = async (type) =>
    (await run("xdg-mime", ["query", "default", type], {
      env: { ...process.env, XDG_CONFIG_HOME: config, XDG_DATA_HOME: data, XDG_CURRENT_DESKTOP: "", DBUS_SESSION_BUS_ADDRESS: "" },
    })).stdout.trim();
  try {
    const before = await app.invoke("check_file_associations");
    assert.deepEqual(Object.keys(before).sort(), [".cue", ".flac", ".m3u", ".m4a", ".mp3", ".ogg", ".pls", ".wav"]);
    assert.ok(Object.values(before).every((v) => v === false));
    assert.equal(await app.invoke("toggle_file_association", { extension: ".flac", active: true }), true);
    await waitFor(async () => (await app.invoke("check_file_associations"))[".flac"] === true, { what: "the check to see .flac" });
    assert.equal(await xdgDefault("audio/flac"), "melodrift.desktop");
    const entry = fs.readFileSync(path.join(data, "applications", "melodrift.desktop"), "utf8");
    assert.ok(entry.includes(`Exec=${programPath} %F`) || entry.includes(`Exec=${fs.realpathSync(programPath)} %F`), entry);
    assert.equal(await app.invoke("toggle_file_association", { extension: ".flac", active: false }), true);
    await waitFor(async () => (await app.invoke("check_file_associations"))[".flac"] === false, { what: "the check to drop .flac" });
    assert.notEqual(await xdgDefault("audio/flac"), "melodrift.desktop");
    assert.equal(await app.invoke("toggle_file_association", { extension: ".aac", active: true }), false);

    // A mimeapps.list that does not parse is left alone, and the toggle says so.
    const file = path.join(config, "mimeapps.list");
    fs.writeFileSync(file, "not a key file");
    assert.equal(await app.invoke("toggle_file_association", { extension: ".mp3", active: true }), false);
    assert.equal(fs.readFileSync(file, "utf8"), "not a key file");

    const v = await app.invoke("get_app_version_info");
    // The keys' order as the page receives it (WebDriver's own transfer does not keep it).
    const text = await app.execAsync(
      `const [done] = arguments; window.__MELODRIFT__.invoke("get_app_version_info").then((v) => done(JSON.stringify(v)));`,
    );
    assert.deepEqual(Object.keys(JSON.parse(text)), ["build", "build_date", "version"]);
    assert.equal(v.version, "0.9.3");
    assert.equal(v.build, "117");
    assert.equal(v.build_date, "2026-03-15");
    assert.equal(await app.invoke("open_default_apps_settings"), null);
  } finally {
    await app.stop();
    profile.remove();
  }
});

// Built with the tests, beside the program or in the default build folder.
const fakeFileManager = [path.dirname(programPath), path.join(repoRoot, "build")]
  .map((dir) => path.join(dir, "tests", "cpp", "desktop", "fake_file_manager"))
  .find((f) => fs.existsSync(f));

test("reveal asks the file manager on the bus to show the file, as an address", async (t) => {
  if (!fakeFileManager) {
    t.skip("the stand-in file manager was not built (tests off)");
    return;
  }
  const bus = await startBus();
  const fm = spawn(fakeFileManager, [], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ["ignore", "pipe", "inherit"] });
  let lines = [];
  fm.stdout.on("data", (d) => lines.push(...String(d).split("\n").filter(Boolean)));
  const app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    await waitFor(() => lines.includes("ready"), { what: "the stand-in file manager" });
    for (const [p, uri] of [
      ["/music/a b/Frühling.mp3", "file:///music/a%20b/Fr%C3%BChling.mp3"],
      // Never read as an option: it travels inside an address.
      ["/music/--help", "file:///music/--help"],
    ]) {
      assert.equal(await app.invoke("reveal_in_file_manager", { path: p }), null);
      await waitFor(() => lines.includes(uri), { what: `ShowItems with ${uri}` });
    }
  } finally {
    await app.stop();
    fm.kill("SIGTERM");
    bus.stop();
  }
});

test("a file manager that never answers holds up no other call", async (t) => {
  if (!fakeFileManager) {
    t.skip("the stand-in file manager was not built (tests off)");
    return;
  }
  const bus = await startBus();
  const fm = spawn(fakeFileManager, ["--never-answer"], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ["ignore", "pipe", "inherit"] });
  let lines = [];
  fm.stdout.on("data", (d) => lines.push(...String(d).split("\n").filter(Boolean)));
  const app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    await waitFor(() => lines.includes("ready"), { what: "the stand-in file manager" });
    let revealed = false;
    void app.invoke("reveal_in_file_manager", { path: "/music/a.mp3" }).then(
      () => (revealed = true),
      () => (revealed = true),
    );
    await waitFor(() => lines.includes("file:///music/a.mp3"), { what: "the ShowItems call" });
    const started = Date.now();
    assert.equal((await app.invoke("get_app_version_info")).build, "117");
    assert.ok(Date.now() - started < 1000, `answered after ${Date.now() - started} ms`);
    assert.equal(revealed, false);
  } finally {
    await app.stop();
    fm.kill("SIGTERM");
    bus.stop();
  }
});

test("without a file manager on the bus, reveal opens the nearest folder and never a file", async () => {
  const bus = await startBus();
  const profile = makeProfile();
  const config = path.join(profile.dir, "config");
  const apps = path.join(profile.env.XDG_DATA_HOME, "applications");
  const log = path.join(profile.dir, "opened.log");
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  // Stand-in openers for folders and for text files, each noting what it was given.
  for (const [name, type] of [["folders", "inode/directory"], ["texts", "text/plain"]]) {
    const script = path.join(profile.dir, `${name}.sh`);
    fs.writeFileSync(script, `#!/bin/sh\necho "${name} $*" >> '${log}'\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(apps, `${name}.desktop`),
      `[Desktop Entry]\nType=Application\nName=${name}\nExec=${script} %U\nMimeType=${type};\n`);
  }
  fs.writeFileSync(path.join(config, "mimeapps.list"),
    "[Default Applications]\ninode/directory=folders.desktop\ntext/plain=texts.desktop\n");
  const docs = path.join(profile.dir, "docs");
  fs.mkdirSync(docs);
  fs.writeFileSync(path.join(docs, "doc.txt"), "a text");
  const app = await startApp({ profile, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: config } });
  try {
    for (const p of [path.join(docs, "doc.txt", "child"), path.join(docs, "gone", "deeper", "x.mp3")]) {
      fs.rmSync(log, { force: true });
      assert.equal(await app.invoke("reveal_in_file_manager", { path: p }), null);
      await waitFor(() => fs.existsSync(log), { what: `an opener for ${p}` });
      await sleep(300);
      const opened = fs.readFileSync(log, "utf8").trim().split("\n");
      assert.deepEqual(opened, [`folders ${docs}`]);
    }
  } finally {
    await app.stop();
    bus.stop();
    profile.remove();
  }
});

const fakePortal = fakeFileManager && path.join(path.dirname(fakeFileManager), "fake_portal");

test("in a Wayland session the desktop portal's global shortcuts are used", async (t) => {
  if (!fakePortal || !fs.existsSync(fakePortal)) {
    t.skip("the stand-in portal was not built (tests off)");
    return;
  }
  const bus = await startBus();
  const portal = spawn(fakePortal, [], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: ["pipe", "pipe", "inherit"] });
  let lines = [];
  portal.stdout.on("data", (d) => lines.push(...String(d).split("\n").filter(Boolean)));
  await waitFor(() => lines.includes("ready"), { what: "the stand-in portal" });
  // A Wayland session with XWayland: the windows run on X11 (Xvfb here), the shortcuts
  // go through the portal.
  const app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, WAYLAND_DISPLAY: "wayland-test", GDK_BACKEND: "" } });
  try {
    await app.listen("global-shortcut:event");
    await app.invoke("plugin:global-shortcut|register", { shortcuts: ["Control+Alt+P"], handler: 7 });
    assert.equal(await app.invoke("plugin:global-shortcut|is_registered", { shortcut: "Control+Alt+P" }), true);
    await waitFor(() => lines.includes("bound\tControl+Alt+P=CTRL+ALT+p"), { what: `the binding in ${JSON.stringify(lines)}` });
    portal.stdin.write("activate Control+Alt+P\n");
    assert.deepEqual(await app.waitForEvents("global-shortcut:event", 2), [
      { id: 7, shortcut: "Control+Alt+P", state: "Pressed" },
      { id: 7, shortcut: "Control+Alt+P", state: "Released" },
    ]);
    await app.invoke("plugin:global-shortcut|unregister_all");
    await waitFor(() => lines.at(-1) === "bound", { what: "the empty binding" });
  } finally {
    await app.stop();
    portal.kill("SIGTERM");
    bus.stop();
  }
});

test("Close in the window menu ends the program with exit code 0", async () => {
  const app = await startApp();
  try {
    const { answer } = await openMenu(app, "show_context_menu", { isAlwaysOnTop: false, isCompact: true });
    // Always on Top, Compact Mode, Settings, Minimize, Close (the separator is skipped).
    await xdotool("key", "Down", "Down", "Down", "Down", "Down", "Return");
    void answer.catch(() => {});
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.stop();
  }
});

test("a right-click opens the menu at the pointer and a mouse click chooses an item", async () => {
  const app = await startApp();
  try {
    await app.listen("playlist-action-clear");
    // As the page does: a right-click asks for the playlist menu. Caught on its way down,
    // so the page's own handler (the window menu) does not see this click.
    await app.exec(`window.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      window.__MELODRIFT__.invoke("show_playlist_context_menu").then(() => { window.__menuAnswered = true; });
    }, true);`);
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "MELODRIFT"]);
    const main = stdout.trim().split("\n")[0];
    await xdotool("mousemove", "--window", main, "60", "60");
    const before = await visibleWindows();
    await xdotool("click", "3");
    await waitFor(async () => (await visibleWindows()) > before, { what: "the context menu to show" });
    await sleep(500);
    // The menu's own window: its corner is at the pointer, and its last entry is Clear
    // Playlist, so a click just above its bottom edge chooses that.
    const after = (await run("xdotool", ["search", "--onlyvisible", "--name", ""])).stdout.trim().split("\n");
    const geometries = [];
    for (const id of after) {
      const g = (await run("xdotool", ["getwindowgeometry", "--shell", id])).stdout;
      const v = Object.fromEntries(g.trim().split("\n").map((l) => l.split("=")));
      geometries.push({ x: +v.X, y: +v.Y, w: +v.WIDTH, h: +v.HEIGHT });
    }
    const mainGeometry = Object.fromEntries(
      (await run("xdotool", ["getwindowgeometry", "--shell", main])).stdout.trim().split("\n").map((l) => l.split("=")),
    );
    const pointer = { x: +mainGeometry.X + 60, y: +mainGeometry.Y + 60 };
    const menu = geometries.find((g) => Math.abs(g.x - pointer.x) <= 2 && Math.abs(g.y - pointer.y) <= 2 && g.h > 20);
    assert.ok(menu, `a window with its corner at the pointer ${JSON.stringify(pointer)}: ${JSON.stringify(geometries)}`);
    await xdotool("mousemove", String(menu.x + Math.floor(menu.w / 2)), String(menu.y + menu.h - 12));
    await sleep(200);
    await xdotool("click", "1");
    await app.waitForEvents("playlist-action-clear", 1);
    assert.deepEqual(await app.events("playlist-action-clear"), [null]);
    assert.equal(await app.exec("return window.__menuAnswered === true;"), true);
  } finally {
    await app.stop();
  }
});

test("with the real page: a right-click on the player and Settings open the settings window", async (t) => {
  const app = await startApp();
  try {
    const realPage = await waitFor(() => app.exec(`return document.documentElement.hasAttribute("data-window-type") || null;`), {
      timeoutMs: 3000,
    }).catch(() => false);
    if (!realPage) {
      t.skip("the program was built without the page");
      return;
    }
    await sleep(1000); // the page's start-up alignment
    // The main view has no content of its own yet; give it the window's height so that
    // the right-click lands on it and its own handler asks for the menu.
    await app.exec(`document.querySelector("[data-view=main]").style.height = "100vh";`);
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", "MELODRIFT"]);
    const main = stdout.trim().split("\n")[0];
    await xdotool("mousemove", "--window", main, "160", "200");
    const before = await visibleWindows();
    await xdotool("click", "3");
    await waitFor(async () => (await visibleWindows()) > before, { what: "the window menu" });
    await sleep(500);
    await xdotool("key", "Down", "Down", "Down", "Return"); // Always on Top, Compact Mode, Settings
    await waitFor(async () => (await windowLabels(app)).includes("settings"), { what: "the settings window" });
    assert.deepEqual(await windowLabels(app), ["main", "settings"]);
  } finally {
    await app.stop();
  }
});

test("toggle_app_focus answers null and tells the user with a toast", async () => {
  const app = await startApp();
  try {
    await app.listen("show-toast");
    assert.equal(await app.invoke("toggle_app_focus"), null);
    const [toast] = await app.waitForEvents("show-toast", 1);
    // Which of the two depends on whether the X server gave the window the focus.
    assert.ok(["Melodrift Focused", "Focus returned"].includes(toast.message), JSON.stringify(toast));
    assert.deepEqual(Object.keys(toast).sort(), ["iconType", "message"]);
    assert.equal(toast.iconType, "shuffle");
  } finally {
    await app.stop();
  }
});
