#!/usr/bin/env node
// Playing from storage that stalls, side by side with a native player: does either go
// silent at a real sound server when the disk holds its reads?
//
//   node bench/slowdisk/slowdisk.mjs [--rounds 5] [--seconds 30,80] [--period 4] [--stall 0.5]
//                                    [--build build]
//
// The files are FLACs of a continuous signal (a 440 Hz tone over white noise, so that no
// stretch of the music is silent), made once with the ffmpeg command line: one short
// enough for the program's read-ahead to hold it whole, one larger than its ring, so that
// its reader keeps reading while the track plays. They are served by bench/slowdisk/stall_fs.py,
// a FUSE pass-through whose reads stall --stall seconds at the start of every --period
// seconds. A PulseAudio server of the bench's own (its own runtime folder and socket, a
// null sink) plays them; parec records the sink's monitor. Each side plays each file in
// turn: the program (build/melodrift started with the file as its argument, as a user
// opens a file; SDL's PulseAudio driver) and `mpv --no-config --no-video --ao=pulse`.
// The order of the two sides alternates from round to round. In each recording, between
// the first and the last sound, every stretch of silence longer than 50 ms is a dropout.
// Prints the dropouts per side and file for every round, the medians, the reads the
// filesystem held while each side played, and the load average beside them.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ensureDesktopSession, loadText, median, option, sleep } from "../lib/common.mjs";

ensureDesktopSession();

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const buildDir = path.resolve(repo, option("build", "build"));
const rounds = Number(option("rounds", 5));
const lengths = option("seconds", "30,80").split(",").map(Number);
const period = Number(option("period", 4));
const stall = Number(option("stall", 0.5));
const program = path.join(buildDir, "melodrift");
const RATE = 44100;
const SILENCE_MS = 50;
const QUIET = 64; // |sample| at or below this (of 32767) on both channels is silence

for (const [what, p] of [["program", program], ["mpv", "/usr/bin/mpv"], ["pulseaudio", "/usr/bin/pulseaudio"],
  ["parec", "/usr/bin/parec"], ["python3", "/usr/bin/python3"]]) {
  if (!fs.existsSync(p)) {
    console.error(`${what} is missing (${p}); build the program and run scripts/install-deps.sh first`);
    process.exit(1);
  }
}

// ---- the files ----
const dataDir = path.join(buildDir, "bench-data", "slowdisk");
fs.mkdirSync(dataDir, { recursive: true });
// Each file in a folder of its own: the program, given a file, plays the folder it is in.
const tracks = lengths.map((s) => {
  const name = path.join(`tone-noise-${s}s`, `tone-noise-${s}s.flac`);
  const file = path.join(dataDir, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  if (!fs.existsSync(file)) {
    const r = spawnSync("ffmpeg", [
      "-v", "error", "-y",
      "-f", "lavfi", "-i", `sine=frequency=440:duration=${s}:sample_rate=${RATE}`,
      "-f", "lavfi", "-i", `anoisesrc=duration=${s}:sample_rate=${RATE}:amplitude=0.4:color=white:seed=7`,
      "-filter_complex", "[0][1]amix=inputs=2:normalize=0,volume=0.8,aformat=channel_layouts=stereo",
      "-c:a", "flac", `${file}.tmp.flac`,
    ], { stdio: "inherit" });
    if (r.status !== 0) process.exit(1);
    fs.renameSync(`${file}.tmp.flac`, file);
  }
  return { seconds: s, name, label: path.basename(name), bytes: fs.statSync(file).size };
});

// ---- the stalling filesystem and the sound server ----
const work = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-slowdisk-"));
const mount = path.join(work, "mnt");
const stallLog = path.join(work, "stalls.log");
fs.mkdirSync(mount);
const children = [];
function start(cmd, args, env = process.env, log = null) {
  const out = log ? fs.openSync(log, "a") : "ignore";
  const p = spawn(cmd, args, { env, stdio: ["ignore", out, out] });
  children.push(p);
  return p;
}
const isMounted = () => fs.readFileSync("/proc/mounts", "utf8").split("\n").some((l) => l.split(" ")[1] === mount);
async function until(what, fn, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  while (!fn()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const pulseDir = path.join(work, "pulse");
fs.mkdirSync(pulseDir);
const socket = path.join(pulseDir, "native");
// PulseAudio refuses nothing to root outside --system mode but warns; its own HOME and
// runtime folder keep it away from any server the machine runs.
const pulseEnv = {
  ...process.env,
  HOME: pulseDir,
  XDG_RUNTIME_DIR: pulseDir,
  PULSE_RUNTIME_PATH: path.join(pulseDir, "runtime"),
  PULSE_STATE_PATH: path.join(pulseDir, "state"),
};
const clientEnv = { ...process.env, PULSE_SERVER: `unix:${socket}` };

let fsProc;
let pulse;
async function cleanup() {
  for (const p of children.reverse()) if (p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
  if (isMounted()) spawnSync("fusermount", ["-u", mount]);
  await sleep(300);
  fs.rmSync(work, { recursive: true, force: true });
}
process.on("SIGINT", async () => {
  await cleanup();
  process.exit(130);
});

try {
  fsProc = start("/usr/bin/python3", [path.join(here, "stall_fs.py"), dataDir, mount,
    "--period", String(period), "--stall", String(stall), "--log", stallLog], process.env, path.join(work, "fs.out"));
  await until("the FUSE mount", isMounted);
  pulse = start("/usr/bin/pulseaudio", [
    "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
    "-L", `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    "-L", "module-null-sink sink_name=benchsink rate=44100 channels=2",
  ], pulseEnv, path.join(work, "pulse.out"));
  await until("the sound server", () => spawnSync("pactl", ["info"], { env: clientEnv }).status === 0);
} catch (e) {
  console.error(e.message);
  for (const f of ["fs.out", "pulse.out"]) if (fs.existsSync(path.join(work, f))) console.error(fs.readFileSync(path.join(work, f), "utf8"));
  await cleanup();
  process.exit(1);
}

// ---- one play, recorded ----
function readStalls() {
  if (!fs.existsSync(stallLog)) return [];
  return fs.readFileSync(stallLog, "utf8").trim().split("\n").filter(Boolean).map((l) => Number(l.split(" ")[0]));
}

// First and last sound (frame indices) and the silences between them, from raw s16le stereo.
function analyse(buf) {
  const frames = Math.floor(buf.length / 4);
  const loud = (i) => Math.abs(buf.readInt16LE(4 * i)) > QUIET || Math.abs(buf.readInt16LE(4 * i + 2)) > QUIET;
  let first = -1;
  let last = -1;
  for (let i = 0; i < frames; ++i) if (loud(i)) { first = i; break; }
  for (let i = frames - 1; i >= 0; --i) if (loud(i)) { last = i; break; }
  const silences = [];
  if (first >= 0) {
    let run = 0;
    for (let i = first; i <= last; ++i) {
      if (loud(i)) {
        if (run * 1000 > SILENCE_MS * RATE) silences.push({ at: (i - run - first) / RATE, length: run / RATE });
        run = 0;
      } else {
        ++run;
      }
    }
  }
  return { first, last, silences };
}

async function play(side, track) {
  const rec = path.join(work, `rec-${side}.raw`);
  const parec = start("/usr/bin/parec", ["-d", "benchsink.monitor", "--format=s16le", `--rate=${RATE}`, "--channels=2",
    "--raw", "--latency-msec=20", `--file-format=raw`, rec], clientEnv);
  await sleep(500);
  const recStart = Date.now() / 1000;
  const file = path.join(mount, track.name);
  let player;
  let profile = null;
  if (side === "mpv") {
    player = start("mpv", ["--no-config", "--no-video", "--ao=pulse", "--really-quiet", file], clientEnv);
  } else {
    profile = fs.mkdtempSync(path.join(work, "profile-"));
    fs.mkdirSync(path.join(profile, "data"));
    fs.mkdirSync(path.join(profile, "cache"));
    player = start(program, [file], {
      ...clientEnv,
      SDL_AUDIODRIVER: "pulseaudio",
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
      XDG_DATA_HOME: path.join(profile, "data"),
      XDG_CACHE_HOME: path.join(profile, "cache"),
    }, path.join(work, "program.out"));
  }
  const exited = new Promise((r) => player.on("exit", r));
  // Until the track has sounded for its length and then stayed quiet for 2 s (or the
  // player ended); at most its length plus a minute.
  const deadline = Date.now() + (track.seconds + 60) * 1000;
  let done = false;
  player.on("exit", () => (done = true));
  while (!done && Date.now() < deadline) {
    await sleep(500);
    let buf;
    try {
      buf = fs.readFileSync(rec);
    } catch {
      continue;
    }
    const { first, last } = analyse(buf);
    const frames = buf.length / 4;
    if (first >= 0 && (last - first) / RATE >= track.seconds - 0.5 && (frames - last) / RATE >= 2) break;
  }
  if (!done) {
    player.kill("SIGTERM");
    await Promise.race([exited, sleep(5000)]);
    if (!done) player.kill("SIGKILL");
  }
  await sleep(300);
  parec.kill("SIGTERM");
  await new Promise((r) => (parec.exitCode !== null ? r() : parec.on("exit", r)));
  const buf = fs.readFileSync(rec);
  fs.rmSync(rec, { force: true });
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  const a = analyse(buf);
  if (a.first < 0) throw new Error(`${side}: nothing was heard playing ${track.name}`);
  const from = recStart + a.first / RATE;
  const to = recStart + a.last / RATE;
  const held = readStalls().filter((t) => t >= from && t <= to).length;
  return { silences: a.silences, played: (a.last - a.first) / RATE, held };
}

// ---- rounds ----
console.log(`slow storage: reads stall ${stall} s at the start of every ${period} s; silences over ${SILENCE_MS} ms count`);
console.log(`files: ${tracks.map((t) => `${t.label} (${(t.bytes / 1e6).toFixed(1)} MB)`).join(", ")}; ${loadText()}`);
const figures = {};
for (const t of tracks) figures[t.name] = { program: [], mpv: [], programHeld: [], mpvHeld: [] };
try {
  for (let r = 0; r < rounds; ++r) {
    const order = r % 2 === 0 ? ["program", "mpv"] : ["mpv", "program"];
    for (const t of tracks) {
      for (const side of order) {
        const res = await play(side, t);
        figures[t.name][side].push(res.silences.length);
        figures[t.name][`${side}Held`].push(res.held);
        const lens = res.silences.map((s) => `${s.length.toFixed(3)} s at ${s.at.toFixed(2)} s`).join(", ");
        console.log(`  round ${r + 1} ${t.label} ${side}: ${res.silences.length} silences${lens ? ` (${lens})` : ""} in ` +
          `${res.played.toFixed(1)} s of playing; ${res.held} reads held meanwhile (${loadText()})`);
      }
    }
  }
  console.log("");
  console.log(`file | program silences (median of ${rounds}) | mpv silences (median) | reads held while playing, program / mpv (median) | load`);
  for (const t of tracks) {
    const f = figures[t.name];
    console.log(`${t.label} | ${median(f.program)} [${f.program.join(" ")}] | ${median(f.mpv)} [${f.mpv.join(" ")}] | ` +
      `${median(f.programHeld)} / ${median(f.mpvHeld)} | ${loadText()}`);
  }
} catch (e) {
  console.error(e.message);
  const out = path.join(work, "program.out");
  if (fs.existsSync(out)) console.error(fs.readFileSync(out, "utf8").slice(-4000));
  await cleanup();
  process.exit(1);
}
await cleanup();
