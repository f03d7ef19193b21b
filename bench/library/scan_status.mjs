// The real program with a 10,000-file library: page round trips (get_playback_status)
// while scan_tracks reads the folder, against the same round trips with nothing else
// running, in alternating rounds; then the host's memory before and after 7 scans whose
// answers the page drops. Prints medians, the worst round trip and the ratios; not a test.
//
//   node bench/library/scan_status.mjs [library folder] [rounds]
// The folder is made with bench/library/make_library.py when missing.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { repoRoot, sleep, startApp } from "../../tests/e2e/lib/melodrift.mjs";

const library = process.argv[2] ?? path.join(os.tmpdir(), "melodrift-bench-library");
const rounds = Math.max(5, Number(process.argv[3] ?? 5));
if (!fs.existsSync(path.join(library, "manifest.json"))) {
  execFileSync("python3", [path.join(repoRoot, "bench/library/make_library.py"), library], { stdio: "inherit" });
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const pct = (v, p) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * p))];
const rssMb = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
};

// In the page: get_playback_status round trips one after another, while a scan of the
// library runs (its answer parsed, then dropped) or, without one, for `calls` calls.
const roundScript = `
  const [paths, withScan, calls] = arguments;
  window.__round = null;
  const done = (r) => { window.__round = r; };
  const invoke = window.__MELODRIFT__.invoke;
  const lat = [];
  let scanning = withScan, scanMs = 0, count = 0;
  const t0 = performance.now();
  if (withScan) invoke("scan_tracks", { paths }).then(
    (tracks) => { count = tracks.length; scanMs = performance.now() - t0; scanning = false; },
    (e) => { scanMs = -1; scanning = false; });
  (async () => {
    while (withScan ? scanning : lat.length < calls) {
      const s = performance.now();
      await invoke("get_playback_status");
      lat.push(performance.now() - s);
    }
    done({ lat, scanMs, count });
  })();`;

// Starts a round in the page and polls for its end (a round outlasts one WebDriver call).
async function round(app, withScan, calls) {
  await app.exec(roundScript, [library], withScan, calls);
  for (;;) {
    await sleep(250);
    try {
      const r = await app.exec("return window.__round;");
      if (r) return r;
    } catch (e) {
      // The page is busy taking a large answer in: ask again.
      if (!/timed out/.test(String(e.message))) throw e;
    }
  }
}

const app = await startApp({ sessionTimeoutMs: 60_000 });
try {
  await sleep(1500);
  const idle = [], busy = [], scans = [];
  let files = 0;
  for (let r = 0; r < rounds; r++) {
    for (const withScan of r % 2 ? [false, true] : [true, false]) {
      const res = await round(app, withScan, 200);
      if (withScan) {
        busy.push(...res.lat);
        scans.push(res.scanMs);
        files = res.count;
      } else {
        idle.push(...res.lat);
      }
    }
  }
  const load = os.loadavg()[0].toFixed(2);
  console.log(`library ${library}: ${files} files; ${rounds} rounds alternating; load average ${load}`);
  console.log(`scan_tracks answer at the page: median ${median(scans).toFixed(0)} ms`);
  console.log(`get_playback_status idle:        median ${median(idle).toFixed(2)} ms, p99 ${pct(idle, 0.99).toFixed(2)} ms, max ${Math.max(...idle).toFixed(2)} ms (${idle.length} calls)`);
  console.log(`get_playback_status during scan: median ${median(busy).toFixed(2)} ms, p99 ${pct(busy, 0.99).toFixed(2)} ms, max ${Math.max(...busy).toFixed(2)} ms (${busy.length} calls)`);
  console.log(`ratio during/idle: median ${(median(busy) / median(idle)).toFixed(2)}, max ${(Math.max(...busy) / Math.max(...idle)).toFixed(2)}; target: every call during the scan <= 50 ms`);

  // Host memory around 7 scans whose answers the page drops.
  const pid = app.pid();
  await sleep(2000);
  const before = rssMb(pid);
  const after = [];
  for (let i = 0; i < 7; i++) {
    await round(app, true, 0);
    await sleep(1000);
    after.push(rssMb(pid));
  }
  console.log(`host memory (RSS): before ${before.toFixed(0)} MB; after each of 7 dropped scans ${after.map((m) => m.toFixed(0)).join(", ")} MB; difference ${(after.at(-1) - before).toFixed(0)} MB (target <= 20 MB)`);
} finally {
  await app.stop();
}
