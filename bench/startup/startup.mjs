#!/usr/bin/env node
// Start-up, memory and bridge figures of the program, as ratios against a bare GTK +
// WebKitGTK window (md_bare_webview) measured side by side in the same run.
//
//   node bench/startup/startup.mjs [--runs 7] [--settle-ms 3000] [--build build]
//
// Start-up: from exec to the first page call answered by the host (both programs report
// that moment on standard error under MELODRIFT_BENCH_PROBE=1: in the program whichever
// comes first, the page's own first call or a probe call made when the document is parsed;
// in the bare window that probe call). Memory: PSS summed over the
// process and every process below it (the WebKit web and network processes), after the
// window has been idle for --settle-ms. Bridge: the median round trip of a small command
// (per-call time of batches of 20 sequential calls)
// and 1,000 calls in flight, measured inside the page. Needs an X display; without one it
// runs itself under xvfb-run (and dbus-run-session without a session bus). Where the
// program draws without compositing (a machine without a usable GPU), the bare window is
// also measured drawn that way, for reference. Prints figures; it fails only when
// something cannot run.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// A desktop session has a display and a session bus. Without a bus, every library that
// wants one (the audio library, the accessibility bridge) starts a bus daemon of its own
// at start-up, a cost no desktop pays: provide both when they are missing.
if (!process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS) {
  const self = [process.execPath, ...process.argv.slice(1)];
  const inBus = process.env.DBUS_SESSION_BUS_ADDRESS ? self : ["dbus-run-session", "--", ...self];
  const cmd = process.env.DISPLAY ? inBus : ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", ...inBus];
  const r = spawnSync(cmd[0], cmd.slice(1), { stdio: "inherit" });
  process.exit(r.status ?? 1);
}

const runs = Number(option("runs", 7));
const settleMs = Number(option("settle-ms", 3000));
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

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function descendants(root) {
  const children = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(root);
  return out;
}

function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Whether the process's web views draw without compositing (the program decides that
// from the machine and tells WebKit through its environment, which the WebKit processes
// inherit).
function drawsWithoutCompositing(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").some((e) => /^WEBKIT_DISABLE_COMPOSITING_MODE=(?!0$)/.test(e));
  } catch {
    return false;
  }
}

async function measure(name, extraEnv = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-bench-"));
  const env = {
    ...process.env,
    ...extraEnv,
    XDG_DATA_HOME: path.join(profile, "data"),
    XDG_CACHE_HOME: path.join(profile, "cache"),
    SDL_AUDIODRIVER: "dummy",
    MELODRIFT_BENCH_PROBE: "1",
  };
  delete env.MELODRIFT_AUTOMATION;
  const t0 = process.hrtime.bigint();
  const p = spawn(programs[name], [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const exited = new Promise((r) => p.once("exit", r));
  const readyNs = await new Promise((resolve, reject) => {
    let buf = "";
    const timer = setTimeout(() => reject(new Error(`${name}: no answered call within 30 s`)), 30_000);
    p.stderr.on("data", (d) => {
      buf += d;
      const m = /md-probe first-answer (\d+)/.exec(buf);
      if (m) {
        clearTimeout(timer);
        resolve(BigInt(m[1]));
      }
    });
    p.once("exit", (code) => reject(new Error(`${name} ended (${code}) before answering: ${buf}`)));
  });
  await sleep(settleMs);
  const procs = descendants(p.pid);
  const pss = procs.reduce((sum, pid) => sum + pssKb(pid), 0);
  const plain = procs.slice(1).some(drawsWithoutCompositing);
  for (const pid of procs.reverse()) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
  await Promise.race([exited, sleep(3000)]);
  if (p.exitCode === null) p.kill("SIGKILL");
  fs.rmSync(profile, { recursive: true, force: true });
  return { startupMs: Number(readyNs - t0) / 1e6, pssMb: pss / 1024, processes: procs.length, plain };
}

const results = { melodrift: [], bare: [] };
for (let i = 0; i < runs; ++i) {
  // Alternate the order so that neither side always runs on a warmer cache.
  const order = i % 2 ? ["melodrift", "bare"] : ["bare", "melodrift"];
  for (const name of order) results[name].push(await measure(name));
  const last = (n) => results[n][results[n].length - 1];
  console.log(
    `run ${i + 1}/${runs}: program ${last("melodrift").startupMs.toFixed(0)} ms ${last("melodrift").pssMb.toFixed(0)} MB` +
      ` (${last("melodrift").processes} processes); bare ${last("bare").startupMs.toFixed(0)} ms ${last("bare").pssMb.toFixed(0)} MB` +
      ` (${last("bare").processes} processes)`,
  );
}

const med = (name, key) => median(results[name].map((r) => r[key]));
const plain = results.melodrift.some((r) => r.plain);
const startupRatio = med("melodrift", "startupMs") / med("bare", "startupMs");
const memRatio = med("melodrift", "pssMb") / med("bare", "pssMb");
console.log(`\nmedian start-up: program ${med("melodrift", "startupMs").toFixed(0)} ms, bare ${med("bare", "startupMs").toFixed(0)} ms`);
console.log(`start-up ratio ${startupRatio.toFixed(2)}x (target <= 1.20x)`);
console.log(`median PSS idle: program ${med("melodrift", "pssMb").toFixed(1)} MB, bare ${med("bare", "pssMb").toFixed(1)} MB`);
console.log(`memory ratio ${memRatio.toFixed(2)}x (target <= 1.10x)`);

// For reference: when the program draws without compositing on this machine, the bare
// window drawn the same way, so that what the page itself costs shows too.
if (plain) {
  const same = [];
  for (let i = 0; i < runs; ++i) same.push(await measure("bare", { WEBKIT_DISABLE_COMPOSITING_MODE: "1" }));
  const m = (key) => median(same.map((r) => r[key]));
  console.log(`\nthe program drew without compositing (no usable GPU here); the bare window drawn that way too:`);
  console.log(`  start-up ${m("startupMs").toFixed(0)} ms (program ${(med("melodrift", "startupMs") / m("startupMs")).toFixed(2)}x),` +
    ` PSS ${m("pssMb").toFixed(1)} MB (program ${(med("melodrift", "pssMb") / m("pssMb")).toFixed(2)}x)`);
}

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
