#!/usr/bin/env node
// Start-up and memory of the program, as ratios against a bare GTK + WebKitGTK window
// (md_bare_webview) drawn the same way, measured side by side in the same run; then the
// bridge's round trip inside the running program.
//
//   node bench/startup/startup.mjs [--runs 7] [--settle-ms 3000] [--modes off,on] [--build build]
//
// Start-up: from exec to the first frame drawn with the page's content. Both programs
// report that moment with the same probe on standard error under MELODRIFT_BENCH_PROBE=1:
// once the page's root element holds an element (in the program, the views the page's
// script has rendered; in the bare window, its one line of text), the next frame is
// drawn and the probe posts from a task queued in that frame's callback. Memory: PSS
// summed over the process and every process below it (the WebKit web and network
// processes), after the window has been idle for --settle-ms. Each drawing mode is
// measured on both sides alike: without compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1, as
// the program draws on a machine without a usable GPU) and with it (=0, as with a GPU).
// Every round runs both programs in both modes, the order alternating. Bridge: the median
// round trip of a small command (per-call time of batches of 20 sequential calls) and
// 1,000 calls in flight, measured inside the page. Needs an X display; without one it
// runs itself under xvfb-run (and dbus-run-session without a session bus). Prints
// figures with the load average; it fails only when something cannot run.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ensureDesktopSession, loadText, median, option, processTree, sleep, treePssMb } from "../lib/common.mjs";

ensureDesktopSession();

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const runs = Number(option("runs", 7));
const settleMs = Number(option("settle-ms", 3000));
const modes = option("modes", "off,on").split(",");
const buildDir = path.resolve(repo, option("build", "build"));
const programs = {
  melodrift: path.join(buildDir, "melodrift"),
  bare: path.join(buildDir, "bench", "startup", "md_bare_webview"),
};
for (const [name, p] of Object.entries(programs)) {
  if (!fs.existsSync(p)) {
    console.error(`${name}: ${p} is missing; build with -DMELODRIFT_BENCH=ON first`);
    process.exit(1);
  }
}
const MODE_ENV = { off: "1", on: "0" };

async function measure(name, mode) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-bench-"));
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(profile, "data"),
    XDG_CACHE_HOME: path.join(profile, "cache"),
    SDL_AUDIODRIVER: "dummy",
    MELODRIFT_BENCH_PROBE: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: MODE_ENV[mode],
  };
  delete env.MELODRIFT_AUTOMATION;
  const t0 = process.hrtime.bigint();
  const p = spawn(programs[name], [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const exited = new Promise((r) => p.once("exit", r));
  const readyNs = await new Promise((resolve, reject) => {
    let buf = "";
    const timer = setTimeout(() => reject(new Error(`${name}: no first frame within 30 s`)), 30_000);
    p.stderr.on("data", (d) => {
      buf += d;
      const m = /md-probe first-frame (\d+)/.exec(buf);
      if (m) {
        clearTimeout(timer);
        resolve(BigInt(m[1]));
      }
    });
    p.once("exit", (code) => reject(new Error(`${name} ended (${code}) before its first frame: ${buf}`)));
  });
  await sleep(settleMs);
  const procs = processTree(p.pid);
  const pss = treePssMb(p.pid);
  for (const pid of procs.reverse()) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
  await Promise.race([exited, sleep(3000)]);
  if (p.exitCode === null) p.kill("SIGKILL");
  fs.rmSync(profile, { recursive: true, force: true });
  return { startupMs: Number(readyNs - t0) / 1e6, pssMb: pss, processes: procs.length };
}

const results = {};
for (const mode of modes) results[mode] = { melodrift: [], bare: [] };
for (let i = 0; i < runs; ++i) {
  for (const mode of modes) {
    // Alternate the order so that neither side always runs on a warmer cache.
    const order = i % 2 ? ["melodrift", "bare"] : ["bare", "melodrift"];
    for (const name of order) results[mode][name].push(await measure(name, mode));
    const last = (n) => results[mode][n][results[mode][n].length - 1];
    console.log(
      `run ${i + 1}/${runs}, compositing ${mode}: program ${last("melodrift").startupMs.toFixed(0)} ms ${last("melodrift").pssMb.toFixed(0)} MB` +
        ` (${last("melodrift").processes} processes); bare ${last("bare").startupMs.toFixed(0)} ms ${last("bare").pssMb.toFixed(0)} MB` +
        ` (${last("bare").processes} processes); ${loadText()}`,
    );
  }
}

for (const mode of modes) {
  const med = (name, key) => median(results[mode][name].map((r) => r[key]));
  console.log(`\ncompositing ${mode} on both sides (WEBKIT_DISABLE_COMPOSITING_MODE=${MODE_ENV[mode]}), medians of ${runs}:`);
  console.log(`  start-up to the first frame: program ${med("melodrift", "startupMs").toFixed(0)} ms, bare ${med("bare", "startupMs").toFixed(0)} ms,` +
    ` ratio ${(med("melodrift", "startupMs") / med("bare", "startupMs")).toFixed(2)}x (target <= 1.20x)`);
  console.log(`  PSS idle: program ${med("melodrift", "pssMb").toFixed(1)} MB, bare ${med("bare", "pssMb").toFixed(1)} MB,` +
    ` ratio ${(med("melodrift", "pssMb") / med("bare", "pssMb")).toFixed(2)}x (target <= 1.15x)`);
}
console.log(`(${loadText()})`);

// The bridge, measured inside the page of the running program.
const { startApp } = await import(path.join(repo, "tests/e2e/lib/melodrift.mjs"));
process.env.MELODRIFT_BINARY ??= programs.melodrift;
const app = await startApp();
try {
  const r = await app.execAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const m = window.__MELODRIFT__;
      for (let i = 0; i < 50; ++i) await m.invoke("get_playback_status");  // warm up
      // The page's clock is coarse (about 1 ms): time batches of 20 sequential calls and
      // take the per-call time of each batch.
      const times = [];
      for (let b = 0; b < 50; ++b) {
        const t = performance.now();
        for (let i = 0; i < 20; ++i) await m.invoke("get_playback_status");
        times.push((performance.now() - t) / 20);
      }
      times.sort((a, b) => a - b);
      const t = performance.now();
      const answers = await Promise.allSettled(Array.from({ length: 1000 }, () => m.invoke("get_playback_status")));
      const flightMs = performance.now() - t;
      const good = answers.filter((a) => a.status === "fulfilled" && a.value && a.value.is_empty === true).length;
      return { median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)], flightMs, good };
    })().then(done, (e) => done({ error: String(e) }));`);
  if (r.error) throw new Error(r.error);
  console.log(`\nbridge round trip: median ${r.median.toFixed(3)} ms, p95 ${r.p95.toFixed(3)} ms (target median < 1 ms)`);
  console.log(`1,000 calls in flight: ${r.good} of 1000 answered in ${r.flightMs.toFixed(1)} ms (${(r.flightMs / 1000).toFixed(3)} ms each)`);
} finally {
  await app.stop();
}
