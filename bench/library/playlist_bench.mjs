#!/usr/bin/env node
// Long playlists in the real program, figures side by side in one run:
//  1. a folder opened through "file-opened" (a later start handing the folder over) until
//     the playlist shows its count and its first row, against "scan_tracks" alone on the
//     same folder asked by the same page; rounds alternate, medians of --rounds; while the
//     folder opens (until 2 s after the list is drawn), the longest get_playback_status round
//     trip and the longest hold of the page's main thread (a 0 ms timer chain) of each round;
//  2. with the long list shown and its first track playing: round trips of
//     get_playback_status timed inside the page (median, 99th percentile);
//  3. scrolling the long list (wheel steps from the X server, jumps of scrollTop) and clicks
//     on rows, still and while the list glides to a new current row far away: from the input
//     event to the first animation frame that shows the rows in view (or the clicked row
//     current), timed in the page; median, worst and how many took more than one frame;
//  4. PSS of the web process tree with the long list against the same program with a
//     10-entry folder, then sampled (PSS, the process's own pages, and those of them that no
//     file backs) while the long list plays for --play-minutes, repeating its current track
//     (--play-repeat one) or going on through the list (--play-repeat all)
//     (MELODRIFT_BENCH_PLAY_MINUTES lengthens it; 10 for the full check);
//  5. a user's session on the long list: --skips quick track changes (next and previous),
//     reorders by dragging rows, removals, scrolls; PSS of the host and of the web process
//     and round trips before and after, and whether the page kept answering; --sessions of
//     them one after the other, with the web process's PSS a minute after each.
//
//   node bench/library/playlist_bench.mjs [--files 10000] [--covers 1000] [--rounds 5]
//        [--library DIR] [--play-minutes 1] [--play-repeat one|all] [--skips 250] [--sessions 1]
//        [--build build]
//
// Without --library a library is generated under the system's temporary folder: one short
// MP3 payload, each file with its own ID3v2 tags and one of --covers distinct JPEG covers of
// 30 to 300 KB (--covers 0: files without a cover). Needs an X display (runs itself under xvfb-run and dbus-run-session when
// there is none). Prints figures; fails only when something cannot run.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { inPage } from "../lib/common.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

if (!process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS) {
  const self = [process.execPath, ...process.argv.slice(1)];
  const inBus = process.env.DBUS_SESSION_BUS_ADDRESS ? self : ["dbus-run-session", "--", ...self];
  const cmd = process.env.DISPLAY ? inBus : ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", ...inBus];
  const r = spawnSync(cmd[0], cmd.slice(1), { stdio: "inherit" });
  process.exit(r.status ?? 1);
}

const files = Number(option("files", 10_000));
const covers = Number(option("covers", 1000));
const rounds = Number(option("rounds", 5));
const skips = Number(option("skips", 250));
const sessions = Number(option("sessions", 1));
const playMinutes = Number(process.env.MELODRIFT_BENCH_PLAY_MINUTES ?? option("play-minutes", 1));
// The library's tracks last 0.5 to 1.5 s: "one" keeps playing the current track, as a user's
// long track plays; "all" goes on through the list, a track change every second or so.
const playRepeat = option("play-repeat", "one");
process.env.MELODRIFT_BINARY ??= path.resolve(repo, option("build", "build"), "melodrift");
const { makeProfile, runProgram, sleep, startApp, waitFor } = await import("../../tests/e2e/lib/melodrift.mjs");

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(" ");

// ----- the library -----

function syncsafe(n) {
  return Buffer.from([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]);
}
function frame(id, body) {
  const h = Buffer.alloc(10);
  h.write(id, 0, "latin1");
  h.writeUInt32BE(body.length, 4);
  return Buffer.concat([h, body]);
}
const text = (id, s) => frame(id, Buffer.concat([Buffer.from([0]), Buffer.from(s, "latin1")]));
function id3(title, artist, album, jpeg) {
  const apic = jpeg
    ? frame("APIC", Buffer.concat([Buffer.from([0]), Buffer.from("image/jpeg\0", "latin1"), Buffer.from([3, 0]), jpeg]))
    : Buffer.alloc(0);
  const frames = Buffer.concat([text("TIT2", title), text("TPE1", artist), text("TALB", album), apic]);
  return Buffer.concat([Buffer.from("ID3\x03\x00\x00", "latin1"), syncsafe(frames.length), frames]);
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { stdio: ["ignore", "ignore", "pipe"] });
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
}

// Real JPEGs of noise at a few sizes; each cover is one of them with its own comment
// segment, so every cover's bytes differ.
function makeLibrary(dir, count, coverCount) {
  fs.mkdirSync(dir, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "md-lib-work-"));
  const audio = path.join(work, "a.mp3");
  run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "0", audio]);
  const payload = fs.readFileSync(audio);
  const bases = [];
  for (const side of [210, 320, 430, 540, 680]) {
    const out = path.join(work, `c${side}.jpg`);
    run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `nullsrc=s=${side}x${side},geq=random(1)*255:128:128`, "-frames:v", "1", "-q:v", "3", out]);
    bases.push(fs.readFileSync(out));
  }
  const coverOf = (i) => {
    const base = bases[i % bases.length];
    const note = Buffer.from(`cover ${i}`, "latin1");
    const com = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from([0, note.length + 2]), note]);
    return Buffer.concat([base.subarray(0, 2), com, base.subarray(2)]);
  };
  const coverList = Array.from({ length: coverCount }, (_, i) => coverOf(i));
  for (let i = 0; i < count; i++) {
    const n = String(i + 1).padStart(5, "0");
    const cover = coverCount > 0 ? coverList[i % coverCount] : null;
    const tag = id3(`Track ${n}`, `Artist ${i % 500}`, `Album ${i % Math.max(1, coverCount)}`, cover);
    fs.writeFileSync(path.join(dir, `${n}.mp3`), Buffer.concat([tag, payload]));
  }
  fs.rmSync(work, { recursive: true, force: true });
  const sizes = bases.map((b) => Math.round(b.length / 1024));
  return sizes;
}

let library = option("library", null);
let small;
const made = [];
if (!library) {
  library = fs.mkdtempSync(path.join(os.tmpdir(), "md-library-"));
  made.push(library);
  const t = Date.now();
  const sizes = makeLibrary(library, files, covers);
  console.log(`library: ${files} files, ${covers} covers (${sizes.join(", ")} KB bases) in ${library}, made in ${((Date.now() - t) / 1000).toFixed(1)} s`);
}
const count = fs.readdirSync(library).filter((f) => /\.(mp3|flac|wav|m4a|ogg|aac|alac)$/i.test(f)).length;
small = fs.mkdtempSync(path.join(os.tmpdir(), "md-library-small-"));
made.push(small);
for (const f of fs.readdirSync(library).sort().slice(0, 10)) fs.copyFileSync(path.join(library, f), path.join(small, f));

// ----- the program -----

// PSS of a process and every process below it (the WebKit web and network processes).
function tree(pid) {
  const out = [pid];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${name}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (ppid === pid) out.push(...tree(Number(name)));
    } catch {}
  }
  return out;
}
// Sums kB(p), the kilobytes one process holds, over the process and those below it whose
// command line holds `only`; in MB.
function treeMb(pid, only, kB) {
  let kb = 0;
  for (const p of tree(pid)) {
    try {
      if (only && !fs.readFileSync(`/proc/${p}/cmdline`, "utf8").includes(only)) continue;
      kb += kB(p);
    } catch {}
  }
  return kb / 1024;
}
const pssMb = (pid, only) =>
  treeMb(pid, only, (p) => Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))[1]));
const webMb = (app) => pssMb(app.pid(), "WebKitWebProcess");
// The web process's own memory (private pages, clean and dirty): unlike PSS it does not move
// when other processes that share its libraries start or end.
const privateMb = (pid, only) =>
  treeMb(pid, only, (p) => {
    const t = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
    return Number(/^Private_Clean:\s+(\d+) kB/m.exec(t)[1]) + Number(/^Private_Dirty:\s+(\d+) kB/m.exec(t)[1]);
  });
// The part of those pages that no file backs (the JavaScript heap, malloc, stacks). A
// library's pages that only this process has touched count as its own too, and they become
// its own when another process that had them ends (other programs on the machine, the
// 10-entry program here): this figure leaves them out.
const anonymousMb = (pid, only) =>
  treeMb(pid, only, (p) => {
    let kb = 0;
    let anonymous = false;
    for (const l of fs.readFileSync(`/proc/${p}/smaps`, "utf8").split("\n")) {
      const m = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(l);
      if (m) anonymous = m[1] === "" || m[1].startsWith("[");
      else if (anonymous && /^Private_(Clean|Dirty):/.test(l)) kb += Number(/(\d+) kB/.exec(l)[1]);
    }
    return kb;
  });
// The automation build keeps a log of the last 5,000 events in the page, payloads included:
// with a long list each broadcast of it stays there. A user's program keeps none, so the
// bench empties it before every reading.
const clearEventLog = (app) => app.exec(`if (window.__MELODRIFT_AUTOMATION_LOG__) window.__MELODRIFT_AUTOMATION_LOG__.length = 0; return true;`);

// Marks in the page the moment the playlist shows `n` entries and a drawn row.
const watchDrawn = (app, n) =>
  app.exec(
    `const n = arguments[0];
     window.__drawnAt = 0;
     const check = () => {
       if (window.__drawnAt) return;
       const c = document.querySelector(".playlist-count");
       if (c && c.textContent === n + " Tracks" && document.querySelector(".playlist-item")) {
         requestAnimationFrame(() => { window.__drawnAt = Date.now(); });
         obs.disconnect();
       }
     };
     const obs = new MutationObserver(check);
     obs.observe(document.body, { childList: true, subtree: true, characterData: true });
     check();
     return true;`,
    n,
  );

async function clearList(app) {
  await app.emit("playlist-action-clear", null);
  await waitFor(() => app.exec(`return document.querySelector(".playlist-count")?.textContent === "0 Tracks";`), { what: "an empty list" });
}

// While a folder is opened: get_playback_status round trips one after another in the page,
// and the page's own holds (a 0 ms timer chain), from the later start until 2 s after the
// list is drawn. Answers the longest of each.
const watchStalls = (app) =>
  app.exec(
    `window.__stalls = null;
     const invoke = window.__MELODRIFT__.invoke;
     let trip = 0, hold = 0, last = performance.now(), stopAt = Infinity;
     const tick = () => {
       const now = performance.now();
       hold = Math.max(hold, now - last);
       last = now;
       if (window.__drawnAt && stopAt === Infinity) stopAt = now + 2000;
       if (now < stopAt) setTimeout(tick, 0);
     };
     setTimeout(tick, 0);
     (async () => {
       while (performance.now() < stopAt) {
         const t = performance.now();
         await invoke("get_playback_status");
         trip = Math.max(trip, performance.now() - t);
       }
       await new Promise((r) => setTimeout(r, 50));
       window.__stalls = { trip, hold };
     })();
     return true;`,
  );

const stalls = [];
async function openedMs(app, profile, dir, n) {
  await clearList(app);
  await watchDrawn(app, n);
  await watchStalls(app);
  const t0 = Date.now();
  const later = await runProgram({ args: [dir], profile, timeoutMs: 120_000 });
  if (later.code !== 0) throw new Error(`the later start failed: ${later.stderr}`);
  await waitFor(() => app.exec(`return window.__drawnAt || 0;`), { timeoutMs: 600_000, intervalMs: 20, what: "the list drawn" });
  const drawn = (await app.exec(`return window.__drawnAt;`)) - t0;
  stalls.push(await waitFor(() => app.exec(`return window.__stalls;`), { timeoutMs: 60_000, what: "the round trips' end" }));
  return drawn;
}

const scanMs = (app, dir) =>
  inPage(
    app,
    `const t = performance.now();
     const list = await window.__MELODRIFT__.invoke("scan_tracks", { paths: [args[0]] });
     if (list.length !== args[1]) throw "scan_tracks answered " + list.length + " tracks";
     return performance.now() - t;`,
    dir,
    count,
  );

const roundTrips = (app, calls) =>
  inPage(
    app,
    `const times = [];
     for (let i = 0; i < args[0]; i++) {
       const t = performance.now();
       await window.__MELODRIFT__.invoke("get_playback_status");
       times.push(performance.now() - t);
       await new Promise((r) => setTimeout(r, 10));
     }
     return times;`,
    calls,
  );

// ----- frames: from an input event to the first animation frame that shows its answer -----

// Installed once in the page: every wheel event over the list, every scroll position set by
// a script (jump) and every click on a row (pointerup) is followed frame by frame until the
// rows in view are drawn (or the clicked row is the current one). Times run from the moment
// the page handles the input event.
const installFrameWatch = (app) =>
  app.exec(`
    if (window.__frameWatch) return true;
    const area = () => document.querySelector(".playlist-scroll-area");
    const covered = () => {
      const el = area();
      const row = el && el.querySelector(".playlist-item");
      if (!row) return false;
      const h = row.offsetHeight;
      const count = Number(/\\d+/.exec(document.querySelector(".playlist-count").textContent)[0]);
      const first = Math.floor(el.scrollTop / h);
      const last = Math.min(count - 1, Math.floor((el.scrollTop + el.clientHeight - 1) / h));
      return !!el.querySelector('[data-index="' + first + '"]') && !!el.querySelector('[data-index="' + last + '"]');
    };
    const w = { results: [] };
    w.watch = (kind, t0, done, row, from) => {
      let frames = 0;
      const at = [];
      const step = () => {
        frames++;
        const now = performance.now();
        at.push(Math.round(now - t0));
        const ok = done();
        if (ok || frames >= 120) w.results.push({ kind, ms: now - t0, frames, ok, row, at, from, to: area().scrollTop });
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    };
    w.covered = covered;
    w.jump = (top) => {
      const t0 = performance.now();
      area().scrollTop = top;
      w.watch("jump", t0, covered);
    };
    area().addEventListener("wheel", (e) => w.watch("wheel", performance.now(), covered), { passive: true, capture: true });
    // The clicked row is the one pressed: the list can move under the still pointer (the
    // current row scrolled into view) before the release, which then lands on another row.
    let pressed = null;
    let pressedTop = 0;
    document.addEventListener("pointerdown", (e) => {
      const row = e.button === 0 && e.target.closest && e.target.closest(".playlist-item");
      pressed = row ? row.dataset.index : null;
      pressedTop = area().scrollTop;
    }, true);
    document.addEventListener("pointerup", (e) => {
      const i = pressed;
      pressed = null;
      if (i === null || e.button !== 0) return;
      w.watch("click", performance.now(), () => !!document.querySelector('.playlist-item[data-index="' + i + '"][data-active="true"]'), Number(i), pressedTop);
    }, true);
    document.addEventListener("mousemove", (e) => { w.mouse = [e.clientX, e.clientY]; }, true);
    window.__frameWatch = w;
    return true;`);

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { stdio: ["ignore", "pipe", "ignore"] }).toString();
function mainWindowId() {
  const ids = xdotool("search", "--onlyvisible", "--name", "MELODRIFT").split("\n").filter(Boolean);
  if (!ids.length) throw new Error("the main window is not on the display");
  return ids[0];
}
// The page's point (x, y) on the X display, found by moving the pointer once and reading
// where the page saw it.
async function pointerTo(app, win, x, y) {
  xdotool("mousemove", "--window", win, 100, 100);
  await sleep(100);
  const seen = await app.exec(`return window.__frameWatch.mouse || null;`);
  const [dx, dy] = seen ? [100 - seen[0], 100 - seen[1]] : [0, 0];
  xdotool("mousemove", "--window", win, Math.round(x + dx), Math.round(y + dy));
  await sleep(50);
}
const listBox = (app) =>
  app.exec(`const r = document.querySelector(".playlist-scroll-area").getBoundingClientRect();
            return { x: r.left + r.width / 2, top: r.top, bottom: r.bottom, rowH: document.querySelector(".playlist-item").offsetHeight };`);

async function framesOf(app, kind) {
  const all = await app.exec(`return window.__frameWatch.results.splice(0);`);
  return all.filter((r) => r.kind === kind);
}
function frameLine(what, rs) {
  if (!rs.length) return `${what}: no samples`;
  const ms = rs.map((r) => r.ms);
  const late = rs.filter((r) => !r.ok || r.ms > 1000 / 60).length;
  const frames = Math.max(...rs.map((r) => r.frames));
  return `${what}: ${rs.length} inputs, input to answered frame median ${median(ms).toFixed(1)} ms, worst ${Math.max(...ms).toFixed(1)} ms (${frames} frame(s) at most), ${late} over one frame (16.7 ms)`;
}

async function measureFrames(app, n) {
  await installFrameWatch(app);
  const win = mainWindowId();
  const box = await listBox(app);
  await app.exec(`window.__frameWatch.results.length = 0;`);
  // Wheel steps from the X server, down then up.
  await pointerTo(app, win, box.x, (box.top + box.bottom) / 2);
  for (const button of [5, 4]) {
    for (let i = 0; i < 30; i++) {
      xdotool("click", button);
      await sleep(120);
    }
  }
  await sleep(500);
  const wheel = await framesOf(app, "wheel");
  // Jumps anywhere in the list, as a drag of the scroll bar gives.
  for (let i = 0; i < 40; i++) {
    await app.exec(`window.__frameWatch.jump(arguments[0]);`, Math.floor(((i * 7919) % n) * box.rowH));
    await sleep(150);
  }
  await sleep(500);
  const jump = await framesOf(app, "jump");
  // Clicks on rows in view, each a row other than the current one.
  await app.exec(`document.querySelector(".playlist-scroll-area").scrollTop = arguments[0];`, Math.floor(n / 2) * box.rowH);
  await sleep(500);
  for (let i = 0; i < 20; i++) {
    const y = box.top + box.rowH * (1.5 + (i % 5));
    await pointerTo(app, win, box.x, y);
    xdotool("click", 1);
    await sleep(400);
  }
  await sleep(500);
  const click = await framesOf(app, "click");
  // Clicks while the list glides to a current row far away (a track change brings its row
  // into view): the press comes once the list has started to move.
  for (let i = 0; i < 5; i++) {
    await app.exec(`document.querySelector(".playlist-scroll-area").scrollTop = arguments[0];`, Math.floor(n / 2) * box.rowH);
    await sleep(500);
    await pointerTo(app, win, box.x, box.top + box.rowH * 3.5);
    const top = await app.exec(`return document.querySelector(".playlist-scroll-area").scrollTop;`);
    await app.emit("track-action-play", 100 + i);
    await app.execAsync(
      `const [top, done] = arguments;
       const el = document.querySelector(".playlist-scroll-area");
       let k = 0;
       const step = () => (el.scrollTop !== top || ++k > 120 ? done(true) : requestAnimationFrame(step));
       requestAnimationFrame(step);`,
      top,
    );
    xdotool("click", 1);
    await sleep(800);
  }
  await sleep(500);
  const glideClick = await framesOf(app, "click");
  console.log(frameLine("wheel over the list", wheel));
  console.log(frameLine("scrollTop jumps", jump));
  console.log(frameLine("click on a row until it is current", click));
  // Each click that took more than a frame: which one it was, its row, and when each
  // animation frame after it ran (ms from the release).
  const slow = (rs) =>
    rs.forEach((r, k) => {
      if (!r.ok || r.ms > 1000 / 60) console.log(`  click ${k + 1} of ${rs.length} on row ${r.row}: ${r.ms.toFixed(1)} ms, list at row ${(r.from / box.rowH).toFixed(1)} at the press and ${(r.to / box.rowH).toFixed(1)} when answered, frames at ${r.at.join(", ")} ms`);
    });
  slow(click);
  console.log(frameLine("click on a row while the list glides to the current row", glideClick));
  slow(glideClick);
}

// ----- a user's session on the long list -----

const hostMb = (app) => {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${app.pid()}/smaps_rollup`, "utf8"))[1]) / 1024;
  } catch {
    return NaN;
  }
};

const countWrites = (app) =>
  app.exec(`
    if (!window.__writes) {
      window.__writes = { count: 0, bytes: 0 };
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) {
        window.__writes.count++;
        window.__writes.bytes += String(v).length;
        return set.call(this, k, v);
      };
    }
    const w = { ...window.__writes };
    window.__writes.count = 0;
    window.__writes.bytes = 0;
    return w;`);

async function session(app, n) {
  const mb = async () => {
    await clearEventLog(app);
    return `host ${hostMb(app).toFixed(0)} MB, web ${webMb(app).toFixed(0)} MB`;
  };
  const trips = async () => {
    const t = await roundTrips(app, 100);
    return `round trip median ${median(t).toFixed(2)} ms, p99 ${percentile(t, 99).toFixed(2)} ms`;
  };
  console.log(`\nsession on ${n} entries; before: ${await mb()}, ${await trips()}`);
  await countWrites(app);

  // Quick track changes with the buttons: mostly next, some previous.
  const t0 = Date.now();
  const changes = await inPage(
    app,
    `const next = document.querySelector('button[aria-label="Next"]');
     const prev = document.querySelector('button[aria-label="Previous"]');
     const title = () => document.querySelector(".caption-title")?.textContent ?? null;
     let seen = 0, last = title();
     for (let i = 0; i < args[0]; i++) {
       (i % 5 === 4 ? prev : next).click();
       if (i % 20 === 19 && window.__MELODRIFT_AUTOMATION_LOG__) window.__MELODRIFT_AUTOMATION_LOG__.length = 0;
       await new Promise((r) => setTimeout(r, 40));
       const cur = title();
       if (cur !== last) { seen++; last = cur; }
     }
     return seen;`,
    skips,
  );
  await sleep(1000);
  const skipWrites = await countWrites(app);
  const status = await app.invoke("get_playback_status");
  console.log(`${skips} next/previous presses in ${((Date.now() - t0) / 1000).toFixed(1)} s (${changes} changes of the shown title); record writes ${skipWrites.count} (${(skipWrites.bytes / 1e6).toFixed(1)} MB); playing=${!status.is_paused && !status.is_empty}; ${await mb()}, ${await trips()}`);

  // Row drags with the mouse, paused (the short tracks would change the current one, and
  // write the record, meanwhile): each moves a row a few places down.
  await app.invoke("set_playback_state", { play: false });
  await sleep(1000);
  await countWrites(app);
  const win = mainWindowId();
  await app.exec(`document.querySelector(".playlist-scroll-area").scrollTop = arguments[0];`, 3000 * (await listBox(app)).rowH);
  await sleep(500);
  const box = await listBox(app);
  const before = await app.exec(`return [...document.querySelectorAll(".playlist-item .item-title")].map((e) => e.textContent).join("|");`);
  for (let d = 0; d < 10; d++) {
    await pointerTo(app, win, box.x, box.top + box.rowH * 1.5);
    xdotool("mousedown", 1);
    for (let s = 1; s <= 12; s++) {
      xdotool("mousemove_relative", "--", 0, Math.round(box.rowH / 4));
      await sleep(16);
    }
    xdotool("mouseup", 1);
    await sleep(300);
  }
  await sleep(1000);
  const after = await app.exec(`return [...document.querySelectorAll(".playlist-item .item-title")].map((e) => e.textContent).join("|");`);
  const dragWrites = await countWrites(app);
  console.log(`10 row drags of 12 steps, paused: order changed=${before !== after}; record writes ${dragWrites.count} (${(dragWrites.bytes / 1e6).toFixed(1)} MB); ${await mb()}`);
  await app.invoke("set_playback_state", { play: true });

  // Removals through the row menu's command, and scrolling.
  for (let i = 0; i < 50; i++) {
    await app.emit("track-action-remove", 100 + i * 7);
    if (i % 10 === 9) await clearEventLog(app);
    await sleep(30);
  }
  for (let i = 0; i < 40; i++) {
    await app.exec(`document.querySelector(".playlist-scroll-area").scrollTop = arguments[0];`, ((i * 4391) % (n - 50)) * box.rowH);
    await sleep(50);
  }
  await sleep(1000);
  const removeWrites = await countWrites(app);
  const shown = await app.exec(`return document.querySelector(".playlist-count").textContent;`);
  const stored = await app.exec(`const r = JSON.parse(localStorage.getItem("melodrift-storage")); return { entries: r.state.playlist.length, bytes: localStorage.getItem("melodrift-storage").length };`);
  console.log(`50 removals and 40 scroll jumps: list shows "${shown}", stored record ${stored.entries} entries (${(stored.bytes / 1e6).toFixed(2)} MB); record writes ${removeWrites.count} (${(removeWrites.bytes / 1e6).toFixed(1)} MB)`);
  console.log(`session after: ${await mb()}, ${await trips()}`);
  for (let i = 1; i <= 4; i++) {
    await sleep(15_000);
    console.log(`  ${i * 15} s later, playing: ${await mb()}`);
  }
  console.log(`  then: ${await trips()}`);
  await clearEventLog(app);
  return webMb(app);
}

console.log(`load average before: ${load()}`);
const profile = makeProfile();
const app = await startApp({ profile, sessionTimeoutMs: 60_000 });
try {
  await app.session.setTimeouts({ script: 600_000 });
  // 1. file-opened until drawn vs scan_tracks alone, alternating.
  const opened = [];
  const scanned = [];
  for (let r = 0; r < rounds; r++) {
    if (r % 2 === 0) {
      opened.push(await openedMs(app, profile, library, count));
      scanned.push(await scanMs(app, library));
    } else {
      scanned.push(await scanMs(app, library));
      opened.push(await openedMs(app, profile, library, count));
    }
    console.log(
      `round ${r + 1}: file-opened until drawn ${opened.at(-1)} ms, scan_tracks ${scanned.at(-1).toFixed(0)} ms; ` +
        `while opening, longest get_playback_status ${stalls.at(-1).trip.toFixed(0)} ms, longest page hold ${stalls.at(-1).hold.toFixed(0)} ms (load ${load()})`,
    );
  }
  const mo = median(opened);
  const ms = median(scanned);
  console.log(`\n${count} files: file-opened until drawn median ${mo.toFixed(0)} ms, scan_tracks alone median ${ms.toFixed(0)} ms, ratio ${(mo / ms).toFixed(2)} (target <= 2)`);
  console.log(
    `while opening (until 2 s after drawn): longest get_playback_status median ${median(stalls.map((x) => x.trip)).toFixed(0)} ms, ` +
      `worst ${Math.max(...stalls.map((x) => x.trip)).toFixed(0)} ms; longest page hold median ${median(stalls.map((x) => x.hold)).toFixed(0)} ms, worst ${Math.max(...stalls.map((x) => x.hold)).toFixed(0)} ms`,
  );

  // 2. Round trips with the long list shown and its first track playing (the last round
  // of file-opened started it).
  await app.invoke("set_playback_state", { play: true });
  const status = await app.invoke("get_playback_status");
  const trips = await roundTrips(app, 300);
  console.log(
    `get_playback_status round trip with ${count} entries, playing=${!status.is_paused && !status.is_empty}: median ${median(trips).toFixed(2)} ms, p99 ${percentile(trips, 99).toFixed(2)} ms, max ${Math.max(...trips).toFixed(2)} ms (target median <= 5, p99 <= 50)`,
  );

  // 3. Scrolling and clicks, in frames.
  await measureFrames(app, count);
  await app.invoke("set_playback_state", { play: true });

  // 4. Memory against the same program holding 10 entries, then while playing.
  await clearEventLog(app);
  await sleep(3000);
  const longMb = webMb(app);
  const smallProfile = makeProfile();
  const other = await startApp({ profile: smallProfile, sessionTimeoutMs: 60_000 });
  let smallMb;
  let smallTrips;
  try {
    await watchDrawn(other, 10);
    await runProgram({ args: [small], profile: smallProfile, timeoutMs: 60_000 });
    await waitFor(() => other.exec(`return window.__drawnAt || 0;`), { timeoutMs: 60_000, what: "the 10 entries drawn" });
    await clearEventLog(other);
    await sleep(3000);
    smallMb = webMb(other);
    // The same round trips with 10 entries playing, as the anchor for the long list's.
    await other.invoke("set_playback_state", { play: true });
    await other.session.setTimeouts({ script: 600_000 });
    smallTrips = await roundTrips(other, 300);
  } finally {
    await other.stop();
    smallProfile.remove();
  }
  console.log(
    `get_playback_status round trip with 10 entries playing, same run: median ${median(smallTrips).toFixed(2)} ms, p99 ${percentile(smallTrips, 99).toFixed(2)} ms; ${count} entries: median ${median(trips).toFixed(2)} ms, p99 ${percentile(trips, 99).toFixed(2)} ms (load ${load()})`,
  );
  console.log(`web process PSS: ${longMb.toFixed(0)} MB with ${count} entries, ${smallMb.toFixed(0)} MB with 10 entries: ${(longMb - smallMb).toFixed(0)} MB above (target <= 300)`);
  const samples = [];
  const own = [];
  const anonymous = [];
  if (playMinutes > 0) {
    for (let i = 0; i < 3; i++) {
      const mode = await app.exec(`return document.querySelector('[aria-label="Repeat"]').title;`);
      if (mode === `Repeat: ${playRepeat}`) break;
      await app.exec(`document.querySelector('[aria-label="Repeat"]').click(); return true;`);
      await sleep(200);
    }
    await app.invoke("set_playback_state", { play: true });
  }
  const end = Date.now() + playMinutes * 60_000;
  while (Date.now() < end) {
    await sleep(Math.min(15_000, Math.max(0, end - Date.now())));
    await clearEventLog(app);
    samples.push(webMb(app));
    own.push(privateMb(app.pid(), "WebKitWebProcess"));
    anonymous.push(anonymousMb(app.pid(), "WebKitWebProcess"));
  }
  if (samples.length) {
    // Flat: every sample within 10% of the first, either way.
    const line = (name, xs) => {
      const dev = Math.max(...xs.map((x) => Math.abs(x - xs[0]) / xs[0])) * 100;
      const range = ((Math.max(...xs) - Math.min(...xs)) / xs[0]) * 100;
      return `${name} ${xs.map((x) => x.toFixed(0)).join(" ")} MB; farthest from the first ${dev.toFixed(1)}% (target within 10%), range ${range.toFixed(1)}%`;
    };
    console.log(`while playing ${playMinutes} min (repeat ${playRepeat}), one sample every 15 s (load ${load()}):`);
    console.log(`  ${line("web PSS", samples)}`);
    console.log(`  ${line("web private", own)}`);
    console.log(`  ${line("web private without file pages", anonymous)}`);
  }
  // 5. A user's session.
  if (skips > 0) {
    await clearEventLog(app);
    const before = webMb(app);
    const after = [];
    for (let i = 0; i < sessions; i++) after.push(await session(app, count - 50 * i));
    if (sessions > 1) {
      const spread = ((Math.max(...after) - Math.min(...after)) / after[0]) * 100;
      console.log(
        `\nweb process PSS before the sessions ${before.toFixed(0)} MB, a minute after each ${after.map((x) => x.toFixed(0)).join(" / ")} MB: ` +
          `range ${spread.toFixed(1)}% of the first (target within 10%) (load ${load()})`,
      );
    }
  }
  console.log(`load average after: ${load()}`);
} finally {
  await app.stop();
  profile.remove();
  if (!option("keep", null)) for (const d of made) fs.rmSync(d, { recursive: true, force: true });
}
