// The host under sustained use: the real program answers a long stream of mixed calls
// from two windows (distinct answers, answers of most of a megabyte, rejections, listen
// and unlisten, emits that reach both windows), every call once and with its own answer,
// and its memory stays level. MELODRIFT_SOAK_SECONDS raises the duration (default 60).
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeProfile, sleep, startApp, waitFor, webProcesses } from "./lib/melodrift.mjs";

const SECONDS = Number(process.env.MELODRIFT_SOAK_SECONDS ?? 60);
const MIN_CALLS = Math.round(100_000 * Math.max(1, SECONDS / 60));

function rssKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

// The load each window runs in its page: `workers` loops, each awaiting one call at a
// time, until window.__soak.running is cleared. Every answer is checked against what
// that very call must answer; the first wrong ones are kept.
const LISTEN = `
  const done = arguments[arguments.length - 1];
  const s = (window.__soak = { issued: 0, settled: 0, big: 0, rejected: 0, listens: 0, sent: 0,
    pings: 0, pingOrder: true, wrong: [], running: true });
  window.__MELODRIFT__.listen("soak-ping", (e) => {
    if (e.payload.n !== s.pings) s.pingOrder = false;
    s.pings++;
  }).then(() => done(true), (e) => done(String(e)));`;

const LOAD = `
  const [cfg, done] = arguments;
  const m = window.__MELODRIFT__;
  const s = window.__soak;
  const bad = (what) => { if (s.wrong.length < 20) s.wrong.push(what); };
  {
    // The count, where the other window can read it without a WebDriver switch.
    const tell = () => { if (s.settled % 500 === 0) localStorage.setItem("soak-settled-" + cfg.label, String(s.settled)); };
    const call = (name, args, check) => {
      s.issued++;
      return m.invoke(name, args).then(
        (v) => { s.settled++; check(true, v); tell(); },
        (e) => { s.settled++; s.rejected++; check(false, e); tell(); });
    };
    const expect = (label, ok, want) => (isOk, v) => {
      if (isOk !== ok || !want(v)) bad(label + ": " + (isOk ? "answered " : "rejected ") + String(v).slice(0, 120));
    };
    let bigText = null, bigImage = null;
    // The large answers come from a worker of their own.
    const large = (i) => {
      if (i % 2 === 0) {
        return call("read_text_file", { path: cfg.dir + "/big.txt" }, (ok, v) => {
          s.big++;
          if (bigText === null && ok) bigText = v;
          expect("big text " + i, true, (t) => typeof t === "string" && t.length === cfg.bigTextLength && t === bigText)(ok, v);
        });
      }
      {
        return call("get_image_base64", { path: cfg.dir + "/cover.png" }, (ok, v) => {
          s.big++;
          if (bigImage === null && ok) bigImage = v;
          expect("big image " + i, true, (t) => typeof t === "string" && t.startsWith("data:image/png;base64,") &&
            t.length === cfg.imageUrlLength && t === bigImage)(ok, v);
        });
      }
    };
    const one = (i) => {
      switch (i % 10) {
        case 0: case 1: case 2: {
          const parent = cfg.dir + "/sub " + cfg.label + " " + i + " \u00fc\u65e5";
          return call("get_parent_dir", { path: parent + "/track " + i + ".mp3" }, expect("parent " + i, true, (v) => v === parent));
        }
        case 3: case 4:
          return call("get_audio_time", undefined, expect("time " + i, true, (v) => typeof v === "number"));
        case 5:
          return call("no_such_command_" + i, undefined, expect("missing " + i, false, (e) => e === "Command no_such_command_" + i + " not found"));
        case 6: {
          const n = i % cfg.texts;
          return call("read_text_file", { path: cfg.dir + "/t" + n + ".txt" },
            expect("text " + i, true, (v) => v === "text " + n + " \u2713 " + "\u00e9".repeat(n)));
        }
        case 7: {
          s.issued++;
          return m.listen("soak-l-" + cfg.label + "-" + i, () => {}).then((unlisten) => {
            s.settled++; s.listens++;
            if (typeof unlisten !== "function") bad("listen " + i + " gave no unlisten");
            else unlisten();
          }, (e) => { s.settled++; bad("listen " + i + " rejected " + e); });
        }
        case 8:
          if (cfg.label !== "main") return call("plugin:event|listen", { event: "soak-h", handler: i }, expect("handler " + i, true, (v) => v === i));
          s.sent++;
          return call("plugin:event|emit", { event: "soak-ping", payload: { n: s.sent - 1, from: "main" } }, expect("emit " + i, true, (v) => v === null));
        default:
          return call("get_parent_dir", { path: 7 }, expect("bad args " + i, false, (e) =>
            typeof e === "string" && e.startsWith("invalid args \`path\` for command \`get_parent_dir\`")));
      }
    };
    const worker = async (w) => {
      for (let i = w; s.running; i += cfg.workers) await one(i);
    };
    for (let w = 0; w < cfg.workers; w++) worker(w);
    // About two a second: each one costs the page's process far more than a small call.
    const pause = () => new Promise((r) => setTimeout(r, 500));
    if (cfg.big) (async () => { for (let i = 0; s.running; i++) { await large(i); await pause(); } })();
    done(true);
  }`;

test("mixed calls from two windows are each answered once, correctly, with memory level", async () => {
  const profile = makeProfile();
  const dir = path.join(profile.dir, "soak files");
  fs.mkdirSync(dir);
  const texts = 30;
  for (let n = 0; n < texts; n++) fs.writeFileSync(path.join(dir, `t${n}.txt`), `text ${n} \u2713 ${"\u00e9".repeat(n)}`);
  // About 0.7 MB of text and a 0.6 MB picture (0.8 MB as a data URL).
  const line = "Große Fuge, Op. 133 \u2014 \u65e5\u672c\u8a9e \u2713 \"quoted\" \\ back\\slash\n";
  const bigText = line.repeat(Math.ceil(700_000 / Buffer.byteLength(line)));
  fs.writeFileSync(path.join(dir, "big.txt"), bigText);
  const image = crypto.randomBytes(600_000);
  fs.writeFileSync(path.join(dir, "cover.png"), image);
  const imageUrlLength = "data:image/png;base64,".length + Math.ceil(image.length / 3) * 4;

  const app = await startApp({ profile });
  try {
    const second = await app.openWindow();
    const host = app.pid();
    const cfg = { dir, texts, bigTextLength: bigText.length, imageUrlLength };
    // Both windows listen before any ping is sent.
    for (const label of ["main", second]) {
      await app.switchTo(label);
      assert.equal(await app.execAsync(LISTEN), true, `listening in ${label}`);
    }
    // The second window's load first, so that the run is watched from main without
    // switching windows (WebDriver's switch waits behind the load).
    for (const [label, workers, big] of [[second, 16, false], ["main", 48, true]]) {
      await app.switchTo(label);
      assert.equal(await app.execAsync(LOAD, { ...cfg, label, workers, big }), true, `load started in ${label}`);
    }

    const started = Date.now();
    const samples = []; // {t, host, web}
    const stats = async (labels = ["main", second]) => {
      const out = {};
      for (const label of labels) {
        await app.switchTo(label);
        out[label] = await app.exec(
          `const s = window.__soak; return { issued: s.issued, settled: s.settled, big: s.big, rejected: s.rejected,
             listens: s.listens, sent: s.sent, pings: s.pings, pingOrder: s.pingOrder, wrong: s.wrong };`);
      }
      return out;
    };
    let last;
    const capMs = SECONDS * 2000;
    for (;;) {
      await sleep(1000);
      const web = webProcesses(host);
      const webKb = web.map(rssKb).filter((v) => v !== null);
      samples.push({ t: Date.now() - started, host: rssKb(host), web: webKb.reduce((a, b) => a + b, 0), webCount: webKb.length });
      if (app.exitCode() !== null) break;
      if (samples.length % 5 === 0) {
        last = await stats(["main"]);
        const elsewhere = Number(await app.exec(`return localStorage.getItem(arguments[0]);`, `soak-settled-${second}`));
        const total = last.main.settled + elsewhere;
        assert.deepEqual(last.main.wrong, [], "main: wrong answers");
        const elapsed = Date.now() - started;
        if ((elapsed >= SECONDS * 1000 && total >= MIN_CALLS) || elapsed >= capMs) break;
      }
    }
    const elapsedMs = Date.now() - started;
    assert.equal(app.exitCode(), null, `the program ended during the run:\n${app.stderr().slice(-2000)}`);

    for (const label of ["main", second]) {
      await app.switchTo(label);
      await app.exec(`window.__soak.running = false;`);
    }
    // Memory is sampled during the run only.
    // Every call made is answered: nothing left in flight once the loops stop.
    let end;
    await waitFor(async () => {
      end = await stats();
      return ["main", second].every((l) => end[l].issued === end[l].settled);
    }, { timeoutMs: 15_000, what: "every call in flight to be answered" });
    // Every emit reaches both windows, in the order sent.
    await waitFor(async () => {
      end = await stats();
      return end.main.pings === end.main.sent && end[second].pings === end.main.sent;
    }, { timeoutMs: 15_000, what: "every ping to reach both windows" });

    const total = end.main.settled + end[second].settled;
    console.log(`soak: ${total} calls in ${(elapsedMs / 1000).toFixed(1)} s ` +
      `(${end.main.big} large answers, ${end.main.rejected + end[second].rejected} rejections, ` +
      `${end.main.listens + end[second].listens} listen/unlisten, ${end.main.sent} emits to 2 windows)`);
    for (const l of ["main", second]) {
      assert.deepEqual(end[l].wrong, [], `${l}: wrong answers`);
      assert.equal(end[l].pingOrder, true, `${l}: pings out of order`);
    }
    assert.ok(total >= MIN_CALLS, `only ${total} calls in ${elapsedMs} ms`);
    assert.ok(elapsedMs >= SECONDS * 1000, "ran for the whole duration");
    assert.ok(end.main.big >= SECONDS, `only ${end.main.big} large answers`);
    assert.equal(app.exitCode(), null, "the program is alive at the end");
    process.kill(host, 0);

    // Resident memory: the last quarter of the run against the second (the first holds
    // the start-up's growth).
    const quarter = (q) => samples.filter((s) => s.t >= (elapsedMs * q) / 4 && s.t < (elapsedMs * (q + 1)) / 4);
    for (const key of ["host", "web"]) {
      const q2 = median(quarter(1).map((s) => s[key]));
      const q4 = median(quarter(3).map((s) => s[key]));
      console.log(`soak: ${key} resident memory, median of the second quarter ${q2} kB, of the last ${q4} kB`);
      assert.ok(q2 > 0 && q4 > 0, `${key}: no memory samples`);
      assert.ok(q4 <= q2 * 1.2, `${key}: resident memory grew from ${q2} kB to ${q4} kB`);
    }
    assert.ok(samples.every((s) => s.webCount >= 1), "a web process was found in every sample");
  } finally {
    await app.stop();
    profile.remove();
  }
});
