// What the main window draws while a track plays, in the real program: a window nobody can
// see (minimized, or covered by other windows) runs no CSS animation and no frame
// callbacks and is sent its position only ahead of its other events, and a time update
// renders again only the parts of the view that show the time; a track played again keeps
// its cover in the view.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { sleep, startApp, waitFor, webProcesses } from "./lib/melodrift.mjs";

let dir;
let track;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-drawing-e2e-"));
  track = path.join(dir, "tone.mp3");
  // Lines every 3 s, so that a time update can stay on one line or move to the next.
  const lrc = Array.from({ length: 20 }, (_, i) => `[00:${String(i * 3).padStart(2, "0")}.00]Line ${i + 1}`).join("\n");
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
    "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3", "-metadata", "title=Tone",
    "-metadata", `lyrics=${lrc}`, track]);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// What the page draws over about a second: the animations running (and the endless ones
// among them), the indicators the step clock moved, and whether a frame callback asked
// for now is called.
async function drawing(app) {
  return app.execAsync(`
    const done = arguments[arguments.length - 1];
    const running = document.getAnimations().filter((a) => a.playState === "running");
    const name = (a) => a.animationName || a.transitionProperty || a.constructor.name;
    const endless = running.filter((a) => a.effect?.getTiming().iterations === Infinity).map(name);
    const moved = new Set();
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target;
        const indicator = el.closest(".playing-bars") ? "bars" : el.classList.contains("window-status-dot") ? "pulse"
          : el.closest(".cover-disc") ? "disc" : null;
        if (indicator) moved.add(indicator);
      }
    });
    observer.observe(document.body, { attributes: true, attributeFilter: ["style"], subtree: true });
    let frame = false;
    requestAnimationFrame(() => { frame = true; });
    setTimeout(() => {
      observer.disconnect();
      done({ visibility: document.visibilityState, running: running.map(name), endless, moved: [...moved].sort(), frame });
    }, 1100);`);
}

async function playing(app) {
  await waitFor(() => app.exec(`return document.querySelector(".album-art")?.dataset.playing === "true"
      && !!document.querySelector(".playing-bars");`), { timeoutMs: 20_000, what: "the track to play" });
}

function mainWindowId(pid) {
  return waitFor(() => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" }).trim().split("\n")[0];
    } catch {
      return null;
    }
  }, { what: "the main window on the display" });
}

// Out of sight the way a window manager minimizes (no window manager runs here: the window
// system unmaps the window), or under another window as large as the screen.
const OUT_OF_SIGHT = [
  {
    name: "minimized",
    async hide(wid) {
      execFileSync("xdotool", ["windowunmap", wid]);
      return () => execFileSync("xdotool", ["windowmap", wid]);
    },
  },
  {
    name: "fully covered",
    async hide() {
      const cover = spawn("xmessage", ["-geometry", "1280x1024+0+0", "cover"], { stdio: "ignore" });
      return () => cover.kill();
    },
  },
];

for (const way of OUT_OF_SIGHT) {
  test(`a ${way.name} main window runs no animation, no frame callbacks and moves no indicator; shown again, they move`, async () => {
    const app = await startApp({ args: [track] });
    try {
      await playing(app);
      const shown = await drawing(app);
      assert.equal(shown.visibility, "visible");
      // The indicators move in steps from the page's clock: no endless animation runs.
      assert.deepEqual(shown.endless, [], `no endless animation: ${JSON.stringify(shown)}`);
      assert.deepEqual(shown.moved, ["bars", "disc", "pulse"], `the indicators move: ${JSON.stringify(shown)}`);
      assert.equal(shown.frame, true, "frame callbacks run while the window shows");

      const wid = await mainWindowId(app.pid());
      // The track plays on meanwhile: time updates and lyric lines arrive while nobody can
      // see the window.
      const show = await way.hide(wid);
      try {
        await waitFor(async () => (await app.exec(`return document.visibilityState;`)) === "hidden", { what: "the page hidden" });
        for (let i = 0; i < 3; i++) {
          const hidden = await drawing(app);
          assert.deepEqual(hidden.running, [], `no animation runs while ${way.name}`);
          assert.deepEqual(hidden.moved, [], `no indicator moves while ${way.name}`);
          assert.equal(hidden.frame, false, `no frame callback runs while ${way.name}`);
        }
        // Nor does a time update render anything, even one that moves to another lyric line.
        const rendered = await app.execAsync(RENDERS_OF_TIME_UPDATE, 40.5, true);
        assert.deepEqual(rendered, [], `a time update renders nothing while ${way.name}`);
        const times = (await app.delivered("time-update")).map((e) => e.payload);
        assert.ok(times.includes(40.5), `the page got the time update: ${JSON.stringify(times.slice(-5))}`);
      } finally {
        show();
      }
      await waitFor(async () => (await app.exec(`return document.visibilityState;`)) === "visible", { what: "the page visible again" });
      const again = await drawing(app);
      assert.deepEqual(again.moved, ["bars", "disc", "pulse"], `shown again: ${JSON.stringify(again)}`);
      assert.equal(again.frame, true);
    } finally {
      await app.stop();
    }
  });
}

for (const way of OUT_OF_SIGHT) {
  test(`a ${way.name} main window gets the position only ahead of its other events, and goes on getting them`, async () => {
    const app = await startApp({ args: [track] });
    try {
      await playing(app);
      const wid = await mainWindowId(app.pid());
      const show = await way.hide(wid);
      let seen;
      try {
        await waitFor(async () => (await app.exec(`return document.visibilityState;`)) === "hidden", { what: "the page hidden" });
        await sleep(300);
        const mark = (await app.delivered()).length;
        await sleep(3000);
        seen = (await app.delivered()).slice(mark);
      } finally {
        show();
      }
      const names = seen.map((e) => e.event);
      // In sight, the 3 s would have brought about 30 position reports.
      const statuses = names.filter((n) => n === "playback-status").length;
      assert.ok(statuses >= 2, `the status still arrives every second: ${names.join(" ")}`);
      names.forEach((n, i) => {
        if (n === "time-update") assert.ok(i + 1 < names.length && names[i + 1] !== "time-update", `each report came ahead of another event: ${names.join(" ")}`);
      });
      // The page's position moved on meanwhile, as the track did.
      const times = seen.filter((e) => e.event === "time-update").map((e) => e.payload);
      assert.ok(times.length >= 2 && times.at(-1) - times[0] >= 0.5, `the position moved on: ${JSON.stringify(times)}`);

      await waitFor(async () => (await app.exec(`return document.visibilityState;`)) === "visible", { what: "the page visible again" });
      const mark = (await app.delivered()).length;
      await sleep(1000);
      const afterShown = (await app.delivered()).slice(mark).filter((e) => e.event === "time-update").length;
      assert.ok(afterShown >= 4, `shown again, the reports come as the position moves (${afterShown} in 1 s)`);
    } finally {
      await app.stop();
    }
  });
}

// Over `ms`, in the page: every animation and transition seen running, with its timing, and
// the indicators each task of the page changed (one entry per batch of style changes).
const MOTION_OVER = `
  const [ms, done] = arguments;
  const animations = new Map();
  const easingOf = (a) => {
    const own = a.effect?.getTiming().easing ?? "linear";
    const frames = (a.effect?.getKeyframes?.() ?? []).slice(0, -1).map((k) => k.easing ?? "linear");
    // A CSS animation's timing is in its keyframes; a transition's in the effect.
    return a instanceof CSSAnimation ? frames : [own];
  };
  const sample = setInterval(() => {
    for (const a of document.getAnimations()) {
      if (a.playState !== "running") continue;
      const name = a.animationName || a.transitionProperty;
      animations.set(name + " " + (a.effect?.target?.className?.baseVal ?? a.effect?.target?.className), easingOf(a));
    }
  }, 10);
  const batches = [];
  // The elements each indicator's steps changed.
  const targets = { bars: new Set(), disc: new Set(), pulse: new Set() };
  // The lyric lines' steps, each with the element it was set on.
  const lines = [];
  const lineSteps = [];
  const observer = new MutationObserver((records) => {
    const changed = new Set();
    for (const r of records) {
      const el = r.target;
      if (r.attributeName === "data-step") {
        if (!lines.includes(el)) lines.push(el);
        lineSteps.push([lines.indexOf(el), el.className, el.dataset.swap, el.dataset.step]);
        continue;
      }
      const indicator = el.closest(".playing-bars") ? "bars" : el.closest(".cover-disc") ? "disc"
        : el.classList.contains("window-status-dot") ? "pulse" : null;
      if (!indicator) continue;
      changed.add(indicator);
      targets[indicator].add(el);
    }
    if (changed.size) batches.push([...changed].sort());
  });
  observer.observe(document.body, { attributes: true, attributeFilter: ["style", "data-step"], subtree: true });
  setTimeout(() => {
    clearInterval(sample);
    observer.disconnect();
    done({ animations: [...animations], batches, lineSteps, targets: Object.fromEntries(Object.entries(targets).map(([k, v]) => [k, v.size])) });
  }, ms);`;

const STEPPED = /^(steps\(|step-(start|end)$)/;

// Drawn either way, the indicators step together: the disc and the pulse only in the bars'
// steps, so that a playing window draws as few frames as the bars need.
for (const mode of [
  { name: "without compositing", variable: "1" },
  { name: "composited", variable: "0" },
]) test(`while a track plays in sight ${mode.name}, what moves moves in steps, and the indicators in the same steps`, async () => {
  const app = await startApp({ args: [track], env: { WEBKIT_DISABLE_COMPOSITING_MODE: mode.variable } });
  try {
    await playing(app);
    const views = [
      { name: "the caption's lyric row", open: async () => {} },
      {
        name: "the lyrics overlay",
        open: async () => {
          await app.exec(`
            const art = document.querySelector(".album-art");
            const at = { bubbles: true, button: 0, screenX: 10, screenY: 10, isPrimary: true, pointerId: 1 };
            art.dispatchEvent(new PointerEvent("pointerdown", at));
            art.dispatchEvent(new PointerEvent("pointerup", at));`);
          await waitFor(() => app.exec(`return !!document.querySelector(".lyrics-synced");`), { what: "the lyrics overlay" });
          // Its own fade in, which the user's click starts, is over by then.
          await sleep(600);
        },
      },
    ];
    for (const v of views) {
      await v.open();
      // Longer than the 3 s between lines: at least one line changes meanwhile.
      const seen = await app.execAsync(MOTION_OVER, 3500);
      const label = `${v.name}: ${JSON.stringify(seen)}`;
      // A lyric line changed, in steps the script set one by one, each line's steps in order.
      assert.ok(seen.lineSteps.some(([, name]) => /lyric|line/.test(name)), `a lyric line changed (${label})`);
      const byLine = new Map();
      for (const [line, , phase, step] of seen.lineSteps) {
        if (!byLine.has(line)) byLine.set(line, []);
        byLine.get(line).push({ phase, step });
      }
      for (const steps of byLine.values()) {
        for (let i = 1; i < steps.length; ++i) {
          const [a, b] = [steps[i - 1], steps[i]];
          if (a.phase !== b.phase) continue;
          assert.ok(b.step === "end" || Number(b.step) === Number(a.step) + 1, `a line's steps in order (${label})`);
        }
      }
      assert.ok([...byLine.values()].some((steps) => steps.length >= 2), `a line stepped (${label})`);
      for (const [name, easings] of seen.animations) {
        assert.ok(easings.length > 0 && easings.every((e) => STEPPED.test(e)), `${name} moves in steps (${label})`);
      }
      assert.ok(seen.batches.length > 0, label);
      for (const b of seen.batches) assert.ok(b.includes("bars"), `the disc and the pulse step only with the bars (${label})`);
      assert.ok(seen.batches.some((b) => b.includes("disc") && b.includes("pulse")), `all three step together (${label})`);
      // Each step changes one element per indicator, which repaints as one small box: a
      // frame of many separate boxes is painted as the one box around them all.
      assert.deepEqual(seen.targets, { bars: 1, disc: 1, pulse: 1 }, `one element each (${label})`);
    }
  } finally {
    await app.stop();
  }
});

test("the page's renders queue their work inside the page, not through a MessageChannel", async () => {
  const app = await startApp({ args: [track] });
  try {
    await playing(app);
    const seen = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      const send = MessagePort.prototype.postMessage;
      let posted = 0;
      MessagePort.prototype.postMessage = function (...args) {
        posted++;
        return send.apply(this, args);
      };
      const position = () => document.querySelector('[data-time="position"]').textContent;
      const before = position();
      setTimeout(() => {
        MessagePort.prototype.postMessage = send;
        done({ posted, before, after: position() });
      }, 2500);`);
    assert.notEqual(seen.after, seen.before, `the position was rendered again meanwhile: ${JSON.stringify(seen)}`);
    assert.equal(seen.posted, 0, JSON.stringify(seen));
  } finally {
    await app.stop();
  }
});

test("a main window that another window covers only in part goes on drawing", async () => {
  const app = await startApp({ args: [track] });
  try {
    await playing(app);
    const wid = await mainWindowId(app.pid());
    const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", wid], { encoding: "utf8" });
    const at = Object.fromEntries(geometry.trim().split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
    // Everything but the window's last column of pixels.
    const cover = spawn("xmessage", ["-bw", "0", "-geometry", `${at.WIDTH - 1}x${at.HEIGHT}+${at.X}+${at.Y}`, "cover"], { stdio: "ignore" });
    try {
      await sleep(1500);
      const partly = await drawing(app);
      assert.equal(partly.visibility, "visible", JSON.stringify(partly));
      assert.deepEqual(partly.moved, ["bars", "disc", "pulse"], JSON.stringify(partly));
      assert.equal(partly.frame, true);
    } finally {
      cover.kill();
    }
  } finally {
    await app.stop();
  }
});

test("paused, only the title-bar pulse moves, and the disc is back at rest", async () => {
  const app = await startApp({ args: [track] });
  try {
    await playing(app);
    await app.exec(`document.querySelector('.play-button').click();`);
    await waitFor(() => app.exec(`return document.querySelector(".album-art").dataset.playing === "false";`), { what: "paused" });
    await sleep(500);
    const paused = await drawing(app);
    assert.deepEqual(paused.endless, [], JSON.stringify(paused));
    assert.deepEqual(paused.moved, ["pulse"], JSON.stringify(paused));
    assert.equal(await app.exec(`return document.querySelector(".cover-disc-mark").style.transform;`), "");
    assert.equal(await app.exec(`return !!document.querySelector(".playing-bars");`), false);
  } finally {
    await app.stop();
  }
});

// Every function component the next "time-update" renders again, named by the classes of
// the first element it draws. A component that rendered has new hook state or new props;
// one that React skipped keeps both.
// With a nudge, another event follows the update: a window out of sight gets its position
// only ahead of its next other event.
const RENDERS_OF_TIME_UPDATE = `
  const done = arguments[arguments.length - 1];
  const seconds = arguments[0];
  const nudge = arguments.length > 2 && arguments[1];
  const container = document.getElementById("root");
  const key = Object.keys(container).find((k) => k.startsWith("__reactContainer$"));
  const fiberRoot = container[key].stateNode;
  const COMPONENT_TAGS = new Set([0, 11, 14, 15]);
  const hostOf = (f) => {
    for (let c = f; c; c = c.child) if (c.tag === 5) return c.stateNode;
    return null;
  };
  const snapshot = () => {
    const seen = new Map();
    const walk = (f, at) => {
      for (let i = 0; f; f = f.sibling, i++) {
        const here = at + "/" + i;
        if (COMPONENT_TAGS.has(f.tag)) seen.set(here, { state: f.memoizedState, props: f.memoizedProps, fiber: f });
        walk(f.child, here);
      }
    };
    walk(fiberRoot.current, "");
    return seen;
  };
  const beforeUpdate = snapshot();
  const emit = (event, payload) => window.__MELODRIFT__.invoke("plugin:event|emit", { event, payload });
  emit("time-update", seconds).then(() => (nudge ? emit("e2e-nudge", null) : null)).then(() => {
    setTimeout(() => {
      const rendered = [];
      for (const [at, now] of snapshot()) {
        const was = beforeUpdate.get(at);
        if (was && was.state === now.state && was.props === now.props) continue;
        const el = hostOf(now.fiber);
        rendered.push({
          at,
          element: el ? el.tagName.toLowerCase() + (el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\\s+/).join(".") : "") : null,
          timeShown: !!el && !!el.closest(".seek-row, .seek-bar, .compact-time"),
          lyric: !!el && !!el.closest(".caption, .compact-lyric, .lyrics-overlay"),
        });
      }
      done(rendered);
    }, 300);
  }, (e) => done({ error: String(e) }));`;

test("a time update renders again only what shows the time; a lyric line only when the line changes", async () => {
  const app = await startApp({ args: [track] });
  try {
    await playing(app);
    // Paused, the position stands still: the only time updates are the ones sent here.
    await app.exec(`document.querySelector('.play-button').click();`);
    await waitFor(() => app.exec(`return document.querySelector(".album-art").dataset.playing === "false";`), { what: "paused" });
    await sleep(1200);

    const cases = [
      { view: "normal", from: 10.2, to: 10.6, lyricMay: false },
      { view: "normal", from: 10.6, to: 12.1, lyricMay: true }, // the next line starts at 12 s
      { view: "compact", from: 13.2, to: 13.7, lyricMay: false },
      { view: "compact", from: 13.7, to: 15.2, lyricMay: true },
    ];
    for (const c of cases) {
      if (c.view === "compact" && !(await app.exec(`return !!document.querySelector(".compact-player");`))) {
        await app.exec(`document.querySelector('[aria-label="Compact Mode"]').click();`);
        await waitFor(() => app.exec(`return !!document.querySelector(".compact-time");`), { what: "the compact view" });
        await sleep(500);
      }
      const first = await app.execAsync(RENDERS_OF_TIME_UPDATE, c.from);
      assert.ok(Array.isArray(first), JSON.stringify(first));
      // A line that the first update changed steps out and the next one in (0.4 s in all):
      // those steps render the line, not the next update.
      await sleep(400);
      const rendered = await app.execAsync(RENDERS_OF_TIME_UPDATE, c.to);
      assert.ok(Array.isArray(rendered), JSON.stringify(rendered));
      const label = `${c.view} view, ${c.from} s to ${c.to} s: ${JSON.stringify(rendered)}`;
      assert.ok(rendered.some((r) => r.timeShown), `the position is drawn again (${label})`);
      const others = rendered.filter((r) => !r.timeShown && !(c.lyricMay && r.lyric));
      assert.deepEqual(others, [], label);
      if (c.lyricMay) assert.ok(rendered.some((r) => r.lyric), `the new lyric line is drawn (${label})`);
    }
  } finally {
    await app.stop();
  }
});

// The program's module tunes the engine's allocator in every web process, as the program
// does in its own: each of them has it loaded, the main window's and a second window's.
test("every web process of the program has the program's module loaded", async () => {
  const app = await startApp();
  try {
    await app.openWindow();
    const web = webProcesses(app.pid());
    assert.ok(web.length >= 1, "no web process found");
    for (const p of web) assert.match(fs.readFileSync(`/proc/${p}/maps`, "utf8"), /\/libmelodrift-web\.so$/m, `web process ${p}`);
  } finally {
    await app.stop();
  }
});

// A paused player keeps no audio thread waking to send silence: a pause that lasts lets the
// device go (its thread ends), and playing takes it back, from where the track stood.
test("a lasting pause lets the audio device go; playing takes it back and the track goes on", async () => {
  const app = await startApp();
  try {
    const deviceThreads = () =>
      fs.readdirSync(`/proc/${app.pid()}/task`).filter((t) => {
        try {
          return fs.readFileSync(`/proc/${app.pid()}/task/${t}/comm`, "utf8").startsWith("SDLAudio");
        } catch {
          return false;
        }
      }).length;
    assert.equal(await app.invoke("play_track", { path: track, startTime: null, endTime: null }), null);
    await waitFor(async () => (await app.invoke("get_audio_time")) > 0.5, { what: "the track playing" });
    assert.ok(deviceThreads() >= 1, "a playing device has its thread");
    assert.equal(await app.invoke("set_playback_state", { play: false }), null);
    await waitFor(() => deviceThreads() === 0, { timeoutMs: 15_000, what: "the device let go while paused" });
    const at = await app.invoke("get_audio_time");
    assert.equal(await app.invoke("set_playback_state", { play: true }), null);
    await waitFor(() => deviceThreads() >= 1, { what: "the device taken back" });
    await waitFor(async () => (await app.invoke("get_audio_time")) > at + 0.5, { what: "the track going on" });
    const status = await app.invoke("get_playback_status");
    assert.equal(status.is_paused, false);
  } finally {
    await app.stop();
  }
});

// A short track with a cover played over and over (repeat one): the view keeps the cover
// from one play to the next instead of showing the disc in between.
test("a track played again under repeat one keeps its cover in the view between plays", async () => {
  const short = path.join(dir, "short-with-cover.mp3");
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.6",
    "-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:v", "png",
    "-disposition:v", "attached_pic", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3",
    "-metadata", "title=Short", short]);
  const app = await startApp({ args: [short] });
  try {
    await waitFor(() => app.exec(`return !!document.querySelector(".cover-image");`), { timeoutMs: 20_000, what: "the cover" });
    for (let i = 0; i < 3; i++) {
      if ((await app.exec(`return document.querySelector('[aria-label="Repeat"]').title;`)) === "Repeat: one") break;
      await app.exec(`document.querySelector('[aria-label="Repeat"]').click();`);
      await sleep(100);
    }
    await app.listen(["track-finished"]);
    // The 0.6 s track has ended with repeat still off (and stopped) or plays on: play it.
    if ((await app.invoke("get_playback_status")).is_paused) await app.exec(`document.querySelector('.play-button').click();`);
    const seen = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      let removed = 0, framesWithout = 0, watching = true;
      const observer = new MutationObserver((records) => {
        for (const r of records) for (const n of r.removedNodes) if (n.nodeType === 1 && n.matches(".cover-image")) removed++;
      });
      observer.observe(document.body, { childList: true, subtree: true });
      const tick = () => {
        if (!watching) return;
        if (!document.querySelector(".cover-image")) framesWithout++;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      setTimeout(() => { watching = false; observer.disconnect(); done({ removed, framesWithout }); }, 3000);`);
    const plays = (await app.events("track-finished")).length;
    assert.ok(plays >= 3, `the track was played again and again (${plays} ends in 3 s)`);
    assert.deepEqual(seen, { removed: 0, framesWithout: 0 }, `the cover stayed through ${plays} replays`);
  } finally {
    await app.stop();
  }
});
