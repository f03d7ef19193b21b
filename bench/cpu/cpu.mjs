#!/usr/bin/env node
// CPU of the whole program while it plays, side by side with a native player doing the
// same work: `mpv --no-config --no-video --ao=null` on the same file.
//
//   node bench/cpu/cpu.mjs [--rounds 5] [--window-s 10] [--modes off,on] [--views playlist,compact,lyrics]
//                          [--build build] [--frames] [--settle-s 60]
//
// The file is a 5-minute 320 kbit/s stereo MP3 with synchronized lyrics, made once with
// the ffmpeg command line. The program is started as a user starts it, with the file as
// its argument (it plays it), SDL's dummy audio driver, its window state (playlist open,
// compact view, or lyrics overlay open) restored from storage that a set-up run left. mpv
// starts beside it; neither start is measured, nor the first --settle-s seconds of playing:
// the page's script is compiled by the engine bit by bit as its functions get warm, which
// takes the program's first minute or so (a player's own start-up, which neither side
// pays); mpv plays the file in a loop, so that it plays for as long as the rounds last.
// Each round measures both over the same window of --window-s seconds, for every state in
// turn: playing with the window visible, fully covered by another window, minimized
// (unmapped, as a window manager does), and paused with the window visible, 4 s into the
// pause (absolute: the target is 1% of a core). CPU is the
// scheduler's time of every thread of the whole process tree (host, WebKit web and
// network processes). Both drawing modes are run: without compositing (as on a machine
// without a usable GPU; the program chooses it there by itself) and with it
// (WEBKIT_DISABLE_COMPOSITING_MODE=0, as users with a GPU run). Prints medians over the
// rounds and the load average beside them; fails only when something cannot run.
// --frames preloads a counter into the program (bench/cpu/frame_count.c) and adds the frames
// it drew a second and the area they covered (thousands of pixels a second) to each figure.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { cpuBetween, ensureDesktopSession, loadText, median, option, processTree, sleep, threadCpuNs } from "../lib/common.mjs";

ensureDesktopSession();

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const buildDir = path.resolve(repo, option("build", "build"));
const rounds = Number(option("rounds", 5));
const windowS = Number(option("window-s", 10));
const modes = option("modes", "off,on").split(",");
const views = option("views", "playlist,compact,lyrics").split(",");
const countFrames = process.argv.includes("--frames");
const settleS = Number(option("settle-s", 60));
const frameCounter = path.join(buildDir, "bench", "cpu", "libmd_frame_count.so");
if (countFrames && !fs.existsSync(frameCounter)) {
  console.error(`${frameCounter} is missing; build with -DMELODRIFT_BENCH=ON first`);
  process.exit(1);
}
const program = path.join(buildDir, "melodrift");
const cover = path.join(buildDir, "bench", "cpu", "md_cover_window");
for (const p of [program, cover]) {
  if (!fs.existsSync(p)) {
    console.error(`${p} is missing; build with -DMELODRIFT_BENCH=ON first`);
    process.exit(1);
  }
}
process.env.MELODRIFT_BINARY ??= program;
const { startApp, makeProfile, waitFor } = await import(path.join(repo, "tests/e2e/lib/melodrift.mjs"));

// ---- the file ----
const dataDir = path.join(buildDir, "bench-data");
fs.mkdirSync(dataDir, { recursive: true });
const track = path.join(dataDir, "five-minutes-320k.mp3");
if (!fs.existsSync(track)) {
  const lrc = Array.from({ length: 100 }, (_, i) => {
    const t = i * 3;
    return `[${String(Math.floor(t / 60)).padStart(2, "0")}:${String(t % 60).padStart(2, "0")}.00]Line ${i + 1}`;
  }).join("\n");
  const r = spawnSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=300:sample_rate=44100",
    "-f", "lavfi", "-i", "anoisesrc=duration=300:sample_rate=44100:amplitude=0.05",
    "-filter_complex", "[0][1]amix=inputs=2,aformat=channel_layouts=stereo",
    "-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3",
    "-metadata", "title=Five Minutes", "-metadata", "artist=Bench", "-metadata", `lyrics=${lrc}`,
    track,
  ], { stdio: "inherit" });
  if (r.status !== 0) throw new Error("ffmpeg could not make the bench file");
}

// ---- window states left in storage by a set-up run ----
async function prepareProfile(view) {
  const profile = makeProfile();
  const app = await startApp({ profile, args: [track] });
  try {
    await waitFor(() => app.exec(`return document.querySelectorAll(".playlist-item").length > 0;`), { timeoutMs: 20_000, what: "the playlist" });
    if (view === "compact") await app.exec(`document.querySelector('[aria-label="Compact Mode"]').click();`);
    if (view === "lyrics") {
      await app.exec(`
        const art = document.querySelector(".album-art");
        const at = { bubbles: true, button: 0, screenX: 10, screenY: 10, isPrimary: true, pointerId: 1 };
        art.dispatchEvent(new PointerEvent("pointerdown", at));
        art.dispatchEvent(new PointerEvent("pointerup", at));`);
      await waitFor(() => app.exec(`return !!document.querySelector(".lyrics-overlay");`), { what: "the lyrics overlay" });
    }
    await sleep(1000);
    await app.closeWindow("main");
    await app.waitForExit(10_000);
  } finally {
    await app.stop();
  }
  return profile;
}

// ---- the programs ----
function start(cmd, args, env) {
  const p = spawn(cmd, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  p.stderr.on("data", (d) => (err = (err + d).slice(-4000)));
  p.errText = () => err;
  return p;
}

async function stop(p) {
  if (p.exitCode !== null || p.signalCode !== null) return;
  for (const pid of processTree(p.pid).reverse()) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
  const gone = new Promise((r) => p.once("exit", r));
  await Promise.race([gone, sleep(3000)]);
  if (p.exitCode === null && p.signalCode === null) p.kill("SIGKILL");
}

function mprisName() {
  const out = execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"], { encoding: "utf8" });
  return (out.match(/'(org\.mpris\.MediaPlayer2\.melodrift[^']*)'/) ?? [])[1] ?? null;
}
function mpris(name, method) {
  execFileSync("gdbus", ["call", "--session", "--dest", name, "--object-path", "/org/mpris/MediaPlayer2", "--method", `org.mpris.MediaPlayer2.Player.${method}`], { stdio: "ignore" });
}
function playbackStatus(name) {
  const out = execFileSync("gdbus", ["call", "--session", "--dest", name, "--object-path", "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "PlaybackStatus"], { encoding: "utf8" });
  return (out.match(/'(\w+)'/) ?? [])[1];
}
function mainWindowId(pid) {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" });
  return r.stdout.trim().split("\n").filter(Boolean)[0] ?? null;
}

const states = {
  // Measured once the window has settled after the state before (the playing resumed, the
  // window shown again), as the other states are.
  visible: { enter: async () => sleep(2000), leave: async () => {} },
  covered: {
    async enter(ctx) {
      ctx.cover = start(cover, [], process.env);
      await sleep(1500);
    },
    async leave(ctx) {
      await stop(ctx.cover);
    },
  },
  minimized: {
    async enter(ctx) {
      execFileSync("xdotool", ["windowunmap", ctx.wid]);
      await sleep(1500);
    },
    async leave(ctx) {
      execFileSync("xdotool", ["windowmap", ctx.wid]);
      await sleep(500);
    },
  },
  paused: {
    // Measured as a paused player sits: after the first seconds, in which the program keeps
    // its audio device (it lets it go once a pause has lasted 3 s).
    async enter(ctx) {
      mpris(ctx.bus, "Pause");
      await sleep(4000);
    },
    async leave(ctx) {
      mpris(ctx.bus, "Play");
      await sleep(500);
    },
  },
};
const TARGETS = { visible: "<= 4x mpv", covered: "<= 1.5x mpv", minimized: "<= 1.5x mpv", paused: "<= 1% of a core" };

async function runView(view, mode, profile) {
  const env = {
    ...process.env,
    ...profile.env,
    SDL_AUDIODRIVER: "dummy",
    WEBKIT_DISABLE_COMPOSITING_MODE: mode === "off" ? "1" : "0",
  };
  delete env.MELODRIFT_AUTOMATION;
  // The counter's totals, one file per drawing process, summed.
  const countDir = countFrames ? fs.mkdtempSync(path.join(os.tmpdir(), "md-frames-")) : null;
  if (countDir) {
    env.LD_PRELOAD = frameCounter;
    env.MD_FRAME_COUNT = path.join(countDir, "count");
  }
  const drawn = () => {
    const total = [0, 0];
    for (const f of countDir ? fs.readdirSync(countDir) : []) {
      const [frames, pixels] = fs.readFileSync(path.join(countDir, f), "utf8").trim().split(" ").map(Number);
      total[0] += frames || 0;
      total[1] += pixels || 0;
    }
    return total;
  };
  const app = start(program, [track], env);
  const mpv = start("mpv", ["--no-config", "--no-video", "--ao=null", "--really-quiet", "--loop-file=inf", track], process.env);
  const ctx = {};
  const figures = {};
  try {
    ctx.bus = await waitFor(() => mprisName(), { timeoutMs: 40_000, what: "the program's media controls" });
    await waitFor(() => playbackStatus(ctx.bus) === "Playing", { timeoutMs: 40_000, what: "the program to play" });
    ctx.wid = await waitFor(() => mainWindowId(app.pid), { what: "the main window" });
    await sleep(Math.max(3, settleS) * 1000);
    const stateNames = view === "playlist" ? Object.keys(states) : ["visible"];
    for (const s of stateNames) figures[s] = { program: [], mpv: [], ratio: [], split: [], frames: [], kpx: [] };
    for (let r = 0; r < rounds; ++r) {
      for (const s of stateNames) {
        await states[s].enter(ctx);
        const d0 = drawn();
        const a0 = threadCpuNs(app.pid);
        const m0 = threadCpuNs(mpv.pid);
        const t0 = process.hrtime.bigint();
        await sleep(windowS * 1000);
        const a1 = threadCpuNs(app.pid);
        const d1 = drawn();
        const m1 = threadCpuNs(mpv.pid);
        const wallNs = Number(process.hrtime.bigint() - t0);
        await states[s].leave(ctx);
        const share = (ns) => (100 * ns) / wallNs;
        const programPct = share(cpuBetween(a0, a1));
        const mpvPct = share(cpuBetween(m0, m1));
        const split = {};
        for (const [k, v] of a1) {
          const pid = Number(k.split("/")[0]);
          let name = "host";
          try {
            name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
          } catch {}
          if (pid === app.pid) name = "host";
          split[name] = (split[name] ?? 0) + share(v - (a0.get(k) ?? 0));
        }
        figures[s].program.push(programPct);
        figures[s].mpv.push(mpvPct);
        figures[s].ratio.push(programPct / mpvPct);
        figures[s].split.push(split);
        const perS = (n) => n / (wallNs / 1e9);
        figures[s].frames.push(perS(d1[0] - d0[0]));
        figures[s].kpx.push(perS(d1[1] - d0[1]) / 1000);
        const frameText = countDir ? `, ${figures[s].frames.at(-1).toFixed(1)} frames/s, ${figures[s].kpx.at(-1).toFixed(0)} kpx/s` : "";
        console.log(`  ${mode} ${view} ${s} round ${r + 1}: program ${programPct.toFixed(2)}%, mpv ${mpvPct.toFixed(2)}%${frameText} (${loadText()})`);
      }
    }
    if (playbackStatus(ctx.bus) !== "Playing") throw new Error("the program stopped playing during the measurement");
  } catch (e) {
    throw new Error(`${e.message}\nprogram stderr: ${app.errText()}`);
  } finally {
    await stop(app);
    await stop(mpv);
    if (countDir) fs.rmSync(countDir, { recursive: true, force: true });
  }
  return figures;
}

const header = () => {
  console.log(`\nCPU, % of one core, medians of ${rounds} rounds of ${windowS} s; whole process trees; 5-minute 320 kbit/s MP3`);
  console.log(`compositing | view | state | program | mpv | ratio | target | program split${countFrames ? " | frames/s | kpx/s" : ""} | load`);
};
const printRow = (r) => {
  const ratio = r.state === "paused" ? "-" : `${r.ratio.toFixed(2)}x`;
  const frames = countFrames ? ` | ${r.frames.toFixed(1)} | ${r.kpx.toFixed(0)}` : "";
  console.log(`${r.mode} | ${r.view} | ${r.state} | ${r.program.toFixed(2)}% | ${r.mpv.toFixed(2)}% | ${ratio} | ${TARGETS[r.state]} | ${r.split}${frames} | ${r.load}`);
};
const rows = [];
const failures = [];
const profiles = {};
for (const view of views) profiles[view] = await prepareProfile(view);
try {
  for (const mode of modes) {
    for (const view of views) {
      let f;
      try {
        f = await runView(view, mode, profiles[view]);
      } catch (e) {
        failures.push(`compositing ${mode}, ${view}: ${e.message}`);
        console.log(`compositing ${mode}, ${view} could not be measured: ${e.message}`);
        continue;
      }
      header();
      for (const [s, v] of Object.entries(f)) {
        const names = [...new Set(v.split.flatMap((x) => Object.keys(x)))];
        const split = names.map((n) => `${n} ${median(v.split.map((x) => x[n] ?? 0)).toFixed(2)}`).join(", ");
        const row = { mode, view, state: s, program: median(v.program), mpv: median(v.mpv), ratio: median(v.ratio), split, frames: median(v.frames), kpx: median(v.kpx), load: loadText() };
        rows.push(row);
        printRow(row);
      }
    }
  }
} finally {
  for (const p of Object.values(profiles)) p.remove();
}

header();
for (const r of rows) printRow(r);
if (failures.length) {
  console.log(`\nnot measured:\n${failures.join("\n")}`);
  process.exitCode = 1;
}
