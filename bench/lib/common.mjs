// What every side-by-side benchmark needs: a display and a session bus like a desktop's,
// medians, the process tree of a program, its CPU time and memory, and the machine's load.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// A desktop session has a display and a session bus. Without a bus, every library that
// wants one (the audio library, the accessibility bridge) starts a bus daemon of its own
// at start-up, a cost no desktop pays: when either is missing the script runs itself
// again inside both and ends with that run's status.
export function ensureDesktopSession() {
  if (process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS) return;
  const self = [process.execPath, ...process.argv.slice(1)];
  const inBus = process.env.DBUS_SESSION_BUS_ADDRESS ? self : ["dbus-run-session", "--", ...self];
  const cmd = process.env.DISPLAY ? inBus : ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", ...inBus];
  const r = spawnSync(cmd[0], cmd.slice(1), { stdio: "inherit" });
  process.exit(r.status ?? 1);
}

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The machine's load averages over 1, 5 and 15 minutes, as printed beside every figure.
export function loadText() {
  return `load average ${os.loadavg().map((l) => l.toFixed(2)).join(" ")} (${os.cpus().length} cores)`;
}

// The process and every process below it (the WebKit web and network processes of a
// program, and theirs).
export function processTree(root) {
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

export function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export const treePssMb = (root) => processTree(root).reduce((sum, pid) => sum + pssKb(pid), 0) / 1024;

// CPU time of every thread of the tree, in nanoseconds, keyed by "pid/tid" (the
// scheduler's own count, finer than the clock ticks of /proc/PID/stat).
export function threadCpuNs(root) {
  const out = new Map();
  for (const pid of processTree(root)) {
    let tids = [];
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        out.set(`${pid}/${tid}`, Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]));
      } catch {}
    }
  }
  return out;
}

// CPU time the tree spent between two readings of threadCpuNs, in nanoseconds; a thread
// that started in between counts from zero.
export function cpuBetween(before, after) {
  let ns = 0;
  for (const [k, v] of after) ns += v - (before.get(k) ?? 0);
  return ns;
}

// Runs `body` (an async function body that sees the extra arguments as `args`) in the page
// and polls for its result: a scan or a large answer outlasts one WebDriver call.
export async function inPage(app, body, ...args) {
  // Imported here: the benches choose the program (MELODRIFT_BINARY) before the e2e
  // helpers are loaded.
  const { waitFor } = await import("../../tests/e2e/lib/melodrift.mjs");
  await app.exec(
    `window.__benchResult = undefined;
     const args = arguments;
     (async () => { ${body} })().then((v) => { window.__benchResult = { v }; }, (e) => { window.__benchResult = { e: String(e) }; });
     return true;`,
    ...args,
  );
  const r = await waitFor(() => app.exec(`return window.__benchResult || null;`), {
    timeoutMs: 900_000,
    intervalMs: 20,
    what: "the page's answer",
  });
  if (r.e) throw new Error(r.e);
  return r.v;
}
