// The desktop shell end to end: the real program under Xvfb, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeProfile, runProgram, sleep, startApp, waitFor, webProcesses } from "./lib/melodrift.mjs";

// ALSA with a configuration that defines no device at all: SDL's ALSA driver then finds
// no output device on any machine, with or without sound hardware. (The dummy driver
// always offers one device, so it cannot show this case.)
function noDeviceEnv(profile) {
  const conf = path.join(profile.dir, "no-devices-alsa.conf");
  fs.writeFileSync(conf, "");
  return { SDL_AUDIODRIVER: "alsa", ALSA_CONFIG_PATH: conf };
}

test("a command is answered with its JSON value", async () => {
  const app = await startApp();
  try {
    // The page aligns the native volume with its stored one at start; wait for that, then
    // set a volume of our own and read it back.
    for (let i = 0; i < 50; i++) {
      if ((await app.invoke("get_playback_status")).volume !== 1.0) break;
      await sleep(100);
    }
    assert.equal(await app.invoke("set_volume", { volume: 0.5 }), null);
    const status = await app.invoke("get_playback_status");
    assert.deepEqual(status, { is_empty: true, is_paused: false, volume: 0.5 });
    assert.deepEqual(Object.keys(status), ["is_empty", "is_paused", "volume"]);
  } finally {
    await app.stop();
  }
});

test("failures reject the page's promise with the plain message string", async () => {
  const app = await startApp();
  try {
    const cases = [
      ["play_it_now", {}, "Command play_it_now not found"],
      // Names compare exactly: letter case and a trailing blank make another name.
      ["Get_playback_status", {}, "Command Get_playback_status not found"],
      ["get_playback_status ", {}, "Command get_playback_status  not found"],
      [
        "set_volume",
        {},
        "invalid args `volume` for command `set_volume`: command set_volume missing required key volume",
      ],
      // Framework-level keys outside the allow-list never reach a body.
      ["plugin:window|set_position", { x: 0, y: 0 }, "Command plugin:window|set_position not allowed"],
      ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
    ];
    for (const [name, args, message] of cases) {
      await assert.rejects(app.invoke(name, args), (e) => {
        assert.equal(e.type, "string", `${name}: the rejection is a string`);
        assert.equal(e.rejection, message);
        return true;
      });
    }
  } finally {
    await app.stop();
  }
});

test("a thousand calls in flight are each answered once, with their own answer", async () => {
  const app = await startApp();
  try {
    const r = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const m = window.__MELODRIFT__;
      const calls = Array.from({ length: 1000 }, (_, i) =>
        i % 3 === 0 ? m.invoke("no_such_command_" + i) : m.invoke("plugin:event|listen", { event: "e2e-flight", handler: i }));
      Promise.allSettled(calls).then((all) => done(all.map((a, i) =>
        a.status === "fulfilled" ? (a.value === i ? "ok" : "wrong value " + a.value + " for " + i)
          : (a.reason === "Command no_such_command_" + i + " not found" ? "ok" : "wrong rejection " + a.reason + " for " + i))));`);
    assert.equal(r.length, 1000);
    assert.deepEqual(r.filter((x) => x !== "ok"), []);
  } finally {
    await app.stop();
  }
});

test("events reach every window, the sender included, in the order sent, payloads intact", async () => {
  const app = await startApp();
  try {
    const second = await app.openWindow();
    assert.notEqual(second, "main");
    for (const w of ["main", second]) await app.listen("e2e-ping", { window: w });

    // Text that would need care inside a script, and a long list.
    const sent = [
      { n: 1, text: "</script>\u2028\u2029\"'\\ \u{1F3B5} \u0000 é" },
      { n: 2, list: Array.from({ length: 10_000 }, (_, i) => ({ id: `id-${i}`, name: `Track ${i}` })) },
      { n: 3 },
    ];
    await app.emit("e2e-ping", sent[0], { window: "main" });
    await app.emit("e2e-ping", sent[1], { window: second });
    await app.emit("e2e-ping", sent[2], { window: "main" });

    for (const w of ["main", second]) {
      const got = await app.waitForEvents("e2e-ping", 3, { window: w });
      assert.deepEqual(got, sent, `window ${w}`);
    }
    // An event nobody listens to is not an error.
    await app.emit("e2e-nobody-listens", null, { window: second });
  } finally {
    await app.stop();
  }
});

test("launch files arrive once as file-opened, unfiltered, not before the main page listens", async () => {
  const args = ["/music/My Album/01 first song.mp3", "--not-an-option", "relative path.flac", "ü ñ 日本.ogg"];
  // One argument that is not valid UTF-8 (0xFF), added by the launcher as raw bytes.
  const app = await startApp({ args, env: { MELODRIFT_E2E_RAW_ARG: "bad\\377byte" } });
  try {
    // Well past the 1.5 s delay. The files go only to a main page that listens for them:
    // either the page's own listener already took them, or they are still held back.
    await sleep(2500);
    const early = await app.delivered("file-opened");
    assert.ok(early.length <= 1);
    await app.listen("file-opened");
    const expected = [...args, "bad\uFFFDbyte"];
    if (early.length === 0) assert.deepEqual(await app.waitForEvents("file-opened", 1), [expected]);
    await sleep(500);
    assert.deepEqual(await app.delivered("file-opened"), [{ event: "file-opened", payload: expected }]);
  } finally {
    await app.stop();
  }
});

test("a second start hands its paths to the running instance and ends with 0", async () => {
  const profile = makeProfile();
  const app = await startApp({ profile });
  try {
    await app.listen("file-opened");
    const paths = ["/music/one track.mp3", "/music/two/track 2.flac"];
    const second = await runProgram({ args: paths, profile });
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stdout, "");
    await app.waitForEvents("file-opened", 1);
    await sleep(300);
    assert.deepEqual(await app.events("file-opened"), [paths]);

    // The check comes before the audio device is opened: a later start on a machine
    // without an output device still hands over its file.
    const third = await runProgram({ args: ["/music/three.ogg"], profile, env: noDeviceEnv(profile) });
    assert.equal(third.code, 0, third.stdout + third.stderr);
    assert.equal(third.stdout, "");
    await app.waitForEvents("file-opened", 2);
    assert.deepEqual((await app.events("file-opened"))[1], ["/music/three.ogg"]);

    // A later start with no files sends no event.
    const fourth = await runProgram({ profile });
    assert.equal(fourth.code, 0);
    await sleep(300);
    assert.equal((await app.events("file-opened")).length, 2);
  } finally {
    await app.stop();
    profile.remove();
  }
});

test("focus changes between the program's windows are told to every page", async () => {
  const app = await startApp();
  try {
    const other = await app.openWindow();
    for (const w of ["main", other]) await app.listen("app-focus-changed", { window: w });
    const find = (title) => execFileSync("xdotool", ["search", "--name", `^${title}$`]).toString().trim().split("\n")[0];
    const mainId = find("MELODRIFT BETA");
    const otherId = find(other);
    execFileSync("xdotool", ["windowfocus", "--sync", mainId]);
    await sleep(300);
    const before = (await app.events("app-focus-changed", { window: other })).length;
    execFileSync("xdotool", ["windowfocus", "--sync", otherId]);
    // The loss on main and the gain on the other window: two events, the last one true.
    for (const w of ["main", other]) {
      const got = await app.waitForEvents("app-focus-changed", before + 2, { window: w });
      assert.ok(got.every((v) => typeof v === "boolean"), JSON.stringify(got));
      assert.equal(got[got.length - 1], true);
    }
  } finally {
    await app.stop();
  }
});

test("closing another window leaves the program running; closing main ends it with 0", async () => {
  const app = await startApp();
  try {
    const a = await app.openWindow();
    const b = await app.openWindow();
    await app.closeWindow(a);
    await sleep(300);
    assert.equal(app.exitCode(), null, "still running after a secondary window closed");
    assert.deepEqual((await app.refreshWindows()).sort(), ["main", b].sort());
    // The program still answers from main (the page itself may have set the volume by now).
    const status = await app.invoke("get_playback_status", {}, { window: "main" });
    assert.deepEqual(Object.keys(status), ["is_empty", "is_paused", "volume"]);
    assert.equal(status.is_empty, true);

    await app.closeWindow("main"); // while b is still open
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.stop();
  }
});

test("without an audio output device: one CRITICAL line, no window, exit code 1", async () => {
  const profile = makeProfile();
  try {
    const r = await runProgram({ profile, env: noDeviceEnv(profile), args: ["/music/a.mp3"] });
    assert.equal(r.stdout, "CRITICAL: NoDevice\n");
    assert.equal(r.code, 1);
    // No window was made, so the page store was never created.
    assert.deepEqual(fs.readdirSync(profile.env.XDG_DATA_HOME), []);
  } finally {
    profile.remove();
  }
});

test("asked to end by a signal, the program ends with 0", async () => {
  const app = await startApp();
  try {
    process.kill(app.pid(), "SIGTERM");
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.stop();
  }
});

test("without a display the start-up fails with exit code 101", async () => {
  const profile = makeProfile();
  try {
    const r = await runProgram({ profile, env: { DISPLAY: "", WAYLAND_DISPLAY: "" } });
    assert.equal(r.code, 101, r.stderr);
    assert.match(r.stderr, /building the application failed/);
  } finally {
    profile.remove();
  }
});

test("page storage is one store for every window and survives a restart", async () => {
  const profile = makeProfile();
  try {
    const app = await startApp({ profile });
    try {
      await app.exec(`localStorage.setItem("e2e-key", "kept ✓");`);
      const other = await app.openWindow();
      assert.equal(await app.exec(`return localStorage.getItem("e2e-key");`), "kept ✓", `seen in ${other}`);
      await app.closeWindow("main");
      assert.equal(await app.waitForExit(), 0);
    } finally {
      await app.stop();
    }
    const again = await startApp({ profile });
    try {
      assert.equal(await again.exec(`return localStorage.getItem("e2e-key");`), "kept ✓");
    } finally {
      await again.stop();
    }
  } finally {
    profile.remove();
  }
});

test("before a new window's page loads, the open pages write what they hold back", async () => {
  const app = await startApp();
  try {
    // The main page's write-now hook, watched: it records when the host ran it.
    await app.exec(`const write = window.__MELODRIFT_BEFORE_CLOSE__;
      window.__MELODRIFT_BEFORE_CLOSE__ = () => { localStorage.setItem("md-e2e-written-at", String(Date.now())); write(); };
      return typeof write;`);
    for (const [command, args, label] of [
      ["open_settings_window", undefined, "settings"],
      ["open_tag_editor", { path: "/music/a.mp3" }, "tag_editor"],
    ]) {
      await app.exec(`localStorage.removeItem("md-e2e-written-at"); return true;`);
      assert.equal(await app.invoke(command, args, { window: "main" }), null);
      await waitFor(async () => (await app.refreshWindows()).includes(label), { what: `the ${label} window` });
      await app.switchTo(label);
      // The new page's navigation began after main had written (the clocks are the same).
      const { writtenAt, startedAt } = await app.exec(
        `return { writtenAt: Number(localStorage.getItem("md-e2e-written-at")), startedAt: performance.timeOrigin };`,
      );
      assert.ok(writtenAt > 0, `${label}: main was not asked to write before the page loaded`);
      assert.ok(writtenAt <= startedAt, `${label}: main wrote at ${writtenAt}, after the page began at ${startedAt}`);
      await app.closeWindow(label);
      await waitFor(async () => !(await app.refreshWindows()).includes(label), { what: `the ${label} window to close` });
      await app.switchTo("main");
    }
  } finally {
    await app.stop();
  }
});

test("a change made just before the main window closes is in the stored record at the next start", async () => {
  const profile = makeProfile();
  try {
    const app = await startApp({ profile });
    try {
      await waitFor(() => app.exec(`return !!document.querySelector('button[aria-label="Shuffle"]');`), { what: "the controls" });
      // The record is written a moment after a change; the close comes before that moment.
      await app.exec(`document.querySelector('button[aria-label="Shuffle"]').click();`);
      await app.closeWindow("main");
      assert.equal(await app.waitForExit(), 0);
    } finally {
      await app.stop();
    }
    assert.equal((await storedRecord(profile)).state.isShuffle, true);
  } finally {
    profile.remove();
  }
});

// The record the next start of the program on this profile reads.
async function storedRecord(profile) {
  const again = await startApp({ profile });
  try {
    return JSON.parse(await again.exec(`return localStorage.getItem("melodrift-storage");`));
  } finally {
    await again.stop();
  }
}

// Two changes close together: the first is written at once, the second waits for the end of
// the write interval, and the window goes away inside that interval. Both must be in the
// record the next start reads, however the program is ended.
const ENDINGS = [
  ["the main window is closed", (app) => app.closeWindow("main")],
  ["the program is asked to end (SIGTERM)", (app) => process.kill(app.pid(), "SIGTERM")],
];
for (const [how, end] of ENDINGS) {
  test(`two quick changes right before the end are both in the stored record when ${how}`, async () => {
    const profile = makeProfile();
    try {
      const app = await startApp({ profile });
      try {
        await waitFor(() => app.exec(`return !!document.querySelector('button[aria-label="Repeat"]');`), { what: "the controls" });
        await app.execAsync(`
          const done = arguments[arguments.length - 1];
          document.querySelector('button[aria-label="Shuffle"]').click();
          setTimeout(() => {
            document.querySelector('button[aria-label="Repeat"]').click();
            done(true);
          }, 30);`);
        await end(app);
        assert.equal(await app.waitForExit(), 0);
      } finally {
        await app.stop();
      }
      const record = await storedRecord(profile);
      assert.deepEqual([record.state.isShuffle, record.state.repeatMode], [true, "all"]);
    } finally {
      profile.remove();
    }
  });
}

test("the page is served from the program's scheme; other addresses are refused", async () => {
  const app = await startApp();
  try {
    const r = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const probe = async (u) => {
        const res = await fetch(u);
        return { status: res.status, type: res.headers.get("content-type"), size: (await res.text()).length };
      };
      Promise.all([probe("/index.html?window=settings"), probe("/no/such/file.js"), probe("/")])
        .then((v) => done({ ok: true, v, origin: location.origin, href: location.href }), (e) => done({ ok: false, e: String(e) }));`);
    assert.ok(r.ok, r.e);
    const [withQuery, missing, root] = r.v;
    assert.equal(withQuery.status, 200);
    assert.match(withQuery.type, /^text\/html/);
    assert.equal(root.size, withQuery.size);
    assert.equal(missing.status, 404);
    assert.equal(r.href, "melodrift://app/index.html");

    // Navigation away from the program's scheme is refused: the page stays where it is.
    await app.exec(`location.href = "file:///etc/hostname";`);
    await sleep(500);
    assert.equal(await app.exec(`return location.href;`), "melodrift://app/index.html");
    assert.equal(await app.exec(`return window.__MELODRIFT__.label;`), "main");
  } finally {
    await app.stop();
  }
});

test("the page's script and its chunk are plain ASCII text", async () => {
  // A script with any character beyond Latin-1 is held as 16-bit text by the engine.
  const app = await startApp();
  try {
    const r = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const main = document.querySelector('script[type="module"]').src;
      (async () => {
        const text = await (await fetch(main)).text();
        const chunks = [...text.matchAll(/import\\(\\W?\\.\\/([\\w-]+\\.js)/g)].map((m) => new URL(m[1], main).href);
        const all = [{ url: main, text }];
        for (const u of chunks) all.push({ url: u, text: await (await fetch(u)).text() });
        return all.map(({ url, text }) => ({ url, size: text.length, wide: [...text].filter((c) => c.charCodeAt(0) > 127).length }));
      })().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`);
    assert.ok(r.ok, r.e);
    assert.ok(r.v.length >= 2, `the script and its chunk: ${JSON.stringify(r.v)}`);
    for (const f of r.v) {
      assert.ok(f.size > 0, f.url);
      assert.equal(f.wide, 0, `${f.url} holds ${f.wide} characters beyond ASCII`);
    }
  } finally {
    await app.stop();
  }
});

test("the injected bridge cannot be replaced by the page", async () => {
  const app = await startApp();
  try {
    const r = await app.exec(`
      const before = window.__MELODRIFT__;
      try { window.__MELODRIFT__ = { label: "settings" }; } catch (e) {}
      try { window.__MELODRIFT__.label = "settings"; } catch (e) {}
      return [window.__MELODRIFT__ === before, window.__MELODRIFT__.label];`);
    assert.deepEqual(r, [true, "main"]);
  } finally {
    await app.stop();
  }
});


test("payloads nested deeper than 512 levels are refused with a clear error; the program goes on", async () => {
  const app = await startApp();
  try {
    const refused = "The call was refused: its arguments nest more than 512 levels of arrays and objects";
    const r = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const nest = (n) => "[".repeat(n) + "1" + "]".repeat(n);
      // Straight to the message handler, past the page's own JSON.stringify.
      const post = (text) => window.webkit.messageHandlers.melodrift.postMessage(text)
        .then((v) => "answered " + v, (e) => e && e.message !== undefined ? e.message : String(e));
      let deep = 1;
      for (let i = 0; i < 600; i++) deep = [deep];
      let limit = 1;
      for (let i = 0; i < 511; i++) limit = [limit];
      Promise.all([
        post('["plugin:event|emit",{"event":"e2e-deep","payload":' + nest(100000) + '},false]'),
        window.__MELODRIFT__.emit("e2e-deep", deep).then(() => "answered", (e) => e),
        window.__MELODRIFT__.emit("e2e-deep", limit).then(() => "answered", (e) => e),
      ]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(r, [refused, refused, "answered"]);
    assert.equal(app.exitCode(), null);
    assert.deepEqual(Object.keys(await app.invoke("get_playback_status")), ["is_empty", "is_paused", "volume"]);
  } finally {
    await app.stop();
  }
});

test("a main-frame navigation to about:blank is refused; subframes may still use it", async () => {
  const app = await startApp();
  try {
    await app.exec(`location.href = "about:blank";`);
    await sleep(700);
    assert.equal(await app.exec(`return location.href;`), "melodrift://app/index.html");
    const r = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const f = document.createElement("iframe");
      f.src = "about:blank";
      f.onload = () => done(f.contentWindow.location.href);
      document.body.appendChild(f);`);
    assert.equal(r, "about:blank");
    // The page still reaches the host.
    assert.deepEqual(Object.keys(await app.invoke("get_playback_status")), ["is_empty", "is_paused", "volume"]);
  } finally {
    await app.stop();
  }
});

test("secondary windows opened and closed again log no GLib warning or CRITICAL", async () => {
  const app = await startApp();
  try {
    await app.openWindow();
    await sleep(300);
    assert.doesNotMatch(app.stderr(), /CRITICAL/);
    // The settings window and the tag editor, each closed as its own window close does; the
    // view may outlive its window by a moment, and nothing of the window may be touched then.
    for (let round = 0; round < 3; ++round) {
      for (const [command, args, label] of [
        ["open_settings_window", undefined, "settings"],
        ["open_tag_editor", { path: "/music/a.mp3" }, "tag_editor"],
      ]) {
        assert.equal(await app.invoke(command, args, { window: "main" }), null);
        await waitFor(async () => (await app.refreshWindows()).includes(label), { what: `the ${label} window` });
        await app.closeWindow(label);
        await waitFor(async () => !(await app.refreshWindows()).includes(label), { what: `the ${label} window to close` });
      }
    }
    await sleep(500);
    assert.doesNotMatch(app.stderr(), /GLib[-\w]*-(WARNING|CRITICAL)/);
  } finally {
    await app.stop();
  }
});

test("a secondary window's page has a web process of its own, which ends with the window", async () => {
  const app = await startApp();
  try {
    const mains = webProcesses(app.pid());
    assert.equal(mains.length, 1, `web processes at start: ${mains}`);
    for (const [command, args, label] of [
      ["open_settings_window", undefined, "settings"],
      ["open_tag_editor", { path: "/music/a.mp3" }, "tag_editor"],
    ]) {
      assert.equal(await app.invoke(command, args, { window: "main" }), null);
      await waitFor(async () => (await app.refreshWindows()).includes(label), { what: `the ${label} window` });
      const open = webProcesses(app.pid());
      assert.equal(open.length, 2, `${label}: ${open}`);
      assert.ok(open.includes(mains[0]), `${label}: the main page kept its process`);
      await app.closeWindow(label);
      await waitFor(async () => !(await app.refreshWindows()).includes(label), { what: `the ${label} window to close` });
      // Closed, the window's process ends and gives back all its page held.
      await waitFor(() => webProcesses(app.pid()).length === 1, { what: `the ${label} page's process to end` });
      assert.deepEqual(webProcesses(app.pid()), mains);
    }
  } finally {
    await app.stop();
  }
});

test("a dialog of the settings window holds back that window alone: main takes clicks and closing it ends with 0", async () => {
  const app = await startApp();
  try {
    await app.listen("md-e2e-clicked", { window: "main" });
    assert.equal(await app.invoke("open_settings_window", undefined, { window: "main" }), null);
    await waitFor(async () => (await app.refreshWindows()).includes("settings"), { what: "the settings window" });
    await app.switchTo("settings");
    // A confirmation left unanswered, as the settings' reset buttons ask.
    await app.exec(`window.__MELODRIFT__.invoke("plugin:dialog|ask", { message: "Reset?", title: "md-e2e-confirm", kind: "warning" }); return true;`);
    execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^md-e2e-confirm$"]);
    // A real click in main's page reaches it.
    await app.switchTo("main");
    await app.exec(`document.addEventListener("pointerdown", () => window.__MELODRIFT__.emit("md-e2e-clicked", true), { once: true }); return true;`);
    const mainId = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^MELODRIFT BETA$"]).toString().trim().split("\n")[0];
    // Without a window manager the windows open over each other: main goes on top.
    execFileSync("xdotool", ["windowraise", mainId]);
    await sleep(300);
    execFileSync("xdotool", ["mousemove", "--window", mainId, "160", "300", "click", "1"]);
    assert.deepEqual(await app.waitForEvents("md-e2e-clicked", 1, { window: "main" }), [true]);
    await app.closeWindow("main");
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.stop();
  }
});

test("an alert in the tag editor shows in a dialog of its own and holds no page: the editor's script and main go on", async () => {
  const app = await startApp();
  try {
    assert.equal(await app.invoke("open_tag_editor", { path: "/music/a.mp3" }, { window: "main" }), null);
    await waitFor(async () => (await app.refreshWindows()).includes("tag_editor"), { what: "the tag editor" });
    await app.switchTo("tag_editor");
    const titled = () => execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Tag Editor$"]).toString().trim().split("\n").length;
    const before = titled();
    // An alert left open by the engine would hold the editor's page until it was dismissed.
    assert.equal(await app.exec(`alert("Failed to save metadata: md-e2e"); return "after the alert";`), "after the alert");
    await waitFor(() => titled() === before + 1, { what: "the alert's dialog" });
    await app.switchTo("main");
    assert.equal(await app.exec(`return 1 + 1;`), 2);
    assert.equal((await app.invoke("get_playback_status", undefined, { window: "main" })).is_empty, true);
  } finally {
    await app.stop();
  }
});

test("focus leaving for another application is told as false, coming back as true", async () => {
  const app = await startApp();
  let other;
  try {
    await app.listen("app-focus-changed");
    const find = (title) =>
      execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", `^${title}$`]).toString().trim().split("\n")[0];
    const mainId = find("MELODRIFT BETA");
    execFileSync("xdotool", ["windowfocus", "--sync", mainId]);
    await sleep(300);
    const before = (await app.events("app-focus-changed")).length;
    // A second X client: another application's window.
    other = spawn("xmessage", ["-title", "md-e2e-other-app", "another application"], { stdio: "ignore" });
    const otherId = find("md-e2e-other-app");
    execFileSync("xdotool", ["windowfocus", "--sync", otherId]);
    await app.waitForEvents("app-focus-changed", before + 1);
    await sleep(500);
    assert.deepEqual((await app.events("app-focus-changed")).slice(before), [false]);
    execFileSync("xdotool", ["windowfocus", "--sync", mainId]);
    await app.waitForEvents("app-focus-changed", before + 2);
    await sleep(300);
    assert.deepEqual((await app.events("app-focus-changed")).slice(before), [false, true]);
  } finally {
    other?.kill();
    await app.stop();
  }
});

test("a later start while the running instance is busy for 8 s hands over and ends with 0", async () => {
  const profile = makeProfile();
  const app = await startApp({ profile });
  try {
    await app.listen("file-opened");
    const paths = ["/music/busy one.mp3", "/music/busy two.flac"];
    // Under automation, SIGUSR2 keeps the program's main thread busy for 8 s.
    process.kill(app.pid(), "SIGUSR2");
    await sleep(300);
    const started = Date.now();
    const later = await runProgram({ args: paths, profile, timeoutMs: 30_000 });
    const waited = Date.now() - started;
    assert.equal(later.code, 0, later.stderr);
    assert.equal(later.stdout + later.stderr, "");
    assert.ok(waited > 6000, `the later start waited for the busy instance (${waited} ms)`);
    await app.waitForEvents("file-opened", 1);
    await sleep(500);
    assert.deepEqual(await app.events("file-opened"), [paths]);
    const windows = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^MELODRIFT BETA$"]).toString().trim();
    assert.equal(windows.split("\n").length, 1, "one main window");
  } finally {
    await app.stop();
    profile.remove();
  }
});

// The abstract socket names a process listens on (from /proc/net/unix and its descriptors).
function listeningNames(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = fs.readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) inodes.add(m[1]);
    } catch {}
  }
  return fs.readFileSync("/proc/net/unix", "utf8").split("\n").slice(1).map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length >= 8 && f[3] === "00010000" && inodes.has(f[6]) && f[7].startsWith("@"))
    .map((f) => f[7].slice(1));
}

test("a listener of another user receives no files; the start runs as the instance", { skip: process.getuid() !== 0 && "needs root to run a listener under another uid" }, async () => {
  const profile = makeProfile();
  let squatter;
  try {
    // Learn the instance's name from a first start, then let another user hold it.
    const first = await startApp({ profile });
    const names = listeningNames(first.pid()).filter((n) => n.includes(`-${process.getuid()}-`));
    await first.closeWindow("main");
    assert.equal(await first.waitForExit(), 0);
    await first.stop();
    assert.equal(names.length, 1, JSON.stringify(names));
    squatter = spawn("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", `
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\\0" + sys.argv[1])
s.listen(4)
print("listening", flush=True)
while True:
    c, _ = s.accept()
    data = b""
    while True:
        b = c.recv(65536)
        if not b: break
        data += b
    print("received", len(data), flush=True)
    c.close()
`, names[0]], { stdio: ["ignore", "pipe", "pipe"] });
    let heard = "";
    squatter.stdout.on("data", (d) => (heard += d));
    squatter.stderr.on("data", (d) => (heard += d));
    await waitFor(() => heard.includes("listening"), { what: `the other user's listener (${heard})` });

    const app = await startApp({ profile, args: ["/music/private/one.mp3"] });
    try {
      await app.listen("file-opened");
      assert.deepEqual(await app.waitForEvents("file-opened", 1), [["/music/private/one.mp3"]]);
      // The next start of this user reaches this instance, under its new name.
      const later = await runProgram({ args: ["/music/private/two.mp3"], profile });
      assert.equal(later.code, 0, later.stderr);
      await app.waitForEvents("file-opened", 2);
      assert.deepEqual((await app.events("file-opened"))[1], ["/music/private/two.mp3"]);
      // It may see a connection (the credentials are read on one), never a byte.
      const sizes = [...heard.matchAll(/received (\d+)/g)].map((m) => Number(m[1]));
      assert.deepEqual(sizes.filter((n) => n !== 0), [], heard);
      assert.doesNotMatch(app.stderr(), /single-instance/);
    } finally {
      await app.stop();
    }
  } finally {
    squatter?.kill();
    profile.remove();
  }
});
