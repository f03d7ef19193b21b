// The audio engine end to end: the real program under Xvfb with SDL's disk driver, a
// generated file played through play_track, and the written output compared with it.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { sleep, startApp, waitFor } from "./lib/melodrift.mjs";

const RATE = 48000;
const FRAMES = 36000; // 0.75 s

// Stereo noise, different on each channel, as 16-bit values (exact in float).
function makeSignal() {
  const s = new Int16Array(FRAMES * 2);
  let state = 12345;
  for (let i = 0; i < s.length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    s[i] = ((state >>> 16) % 36000) - 18000;
  }
  return s;
}

test("play_track plays a file through the device; time-update and track-finished reach the page", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-audio-e2e-"));
  const raw = path.join(dir, "signal.s16");
  const wav = path.join(dir, "signal.wav");
  const out = path.join(dir, "device.f32");
  const signal = makeSignal();
  fs.writeFileSync(raw, Buffer.from(signal.buffer));
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", String(RATE), "-ac", "2", "-i", raw,
    "-c:a", "pcm_s16le", wav]);

  const app = await startApp({ env: { SDL_AUDIODRIVER: "disk", SDL_DISKAUDIOFILE: out } });
  try {
    await app.listen(["time-update", "track-finished", "playback-status"]);
    // The page brings the native volume in line with its stored one at start; wait for
    // that, then play at full volume with the equalizer off.
    for (let i = 0; i < 30; i++) {
      if ((await app.invoke("get_playback_status")).volume !== 1.0) break;
      await sleep(100);
    }
    assert.equal(await app.invoke("set_volume", { volume: 1.0 }), null);
    assert.equal(await app.invoke("toggle_eq", { enabled: false }), null);

    // FFmpeg and its codec libraries are not loaded at start-up, only when a track is opened.
    const ffmpegLoaded = () => /\/libavformat\.so/.test(fs.readFileSync(`/proc/${app.pid()}/maps`, "utf8"));
    assert.equal(ffmpegLoaded(), false, "FFmpeg was loaded before any track was opened");
    assert.equal(await app.invoke("play_track", { path: wav, startTime: null, endTime: null }), null);
    assert.equal(ffmpegLoaded(), true, "FFmpeg was not loaded to play the track");
    const status = await app.invoke("get_playback_status");
    assert.equal(status.is_paused, false);
    await app.waitForEvents("track-finished", 1, { timeoutMs: 15_000 });
    const times = await app.events("time-update");
    assert.ok(times.length >= 2, `time-update events: ${JSON.stringify(times)}`);
    assert.ok(times.every((t) => typeof t === "number" && t >= 0 && t <= FRAMES / RATE + 0.05), JSON.stringify(times));
    assert.ok(times.some((t) => t > 0.2), "the position moved while the track played");
    const statuses = await app.events("playback-status");
    assert.ok(statuses.some((s) => s.is_empty === false && s.is_paused === false), JSON.stringify(statuses));
    await waitFor(async () => (await app.invoke("get_playback_status")).is_empty, { what: "an empty sink" });

    // The device's output holds the file's samples, in order, every one of them.
    const written = fs.readFileSync(out);
    const got = new Float32Array(written.buffer, written.byteOffset, Math.floor(written.length / 4));
    const expected = Float32Array.from(signal, (v) => v / 32768);
    let start = -1;
    for (let i = 0; i + 1 < got.length; i += 2) {
      if (got[i] === expected[0] && got[i + 1] === expected[1] && got[i + 2] === expected[2]) {
        start = i;
        break;
      }
    }
    assert.ok(start >= 0, `the first frames of the file are not in the ${got.length} written samples`);
    assert.ok(got.length - start >= expected.length, "the output stops before the file's end");
    let mismatches = 0;
    for (let i = 0; i < expected.length; i++) if (got[start + i] !== expected[i]) mismatches++;
    assert.equal(mismatches, 0);
    // and then silence: nothing was added after the track
    for (let i = start + expected.length; i < Math.min(got.length, start + expected.length + 4800); i++) {
      assert.equal(got[i], 0, `sample ${i} after the end`);
    }
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A sound server of the test's own: a null sink behind a socket in `dir`.
function startSoundServer(dir) {
  const env = { ...process.env, XDG_RUNTIME_DIR: path.join(dir, "rt"), HOME: dir };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const socket = path.join(dir, "pulse.sock");
  const server = spawn("pulseaudio", ["-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
    "--use-pid-file=no", "--log-target=stderr", "-L", `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    "-L", "module-null-sink sink_name=testsink rate=48000 channels=2"], { env, stdio: "ignore" });
  return { server, client: { ...process.env, PULSE_SERVER: `unix:${socket}` } };
}

const pactl = (client, ...args) => spawnSync("pactl", args, { env: client, encoding: "utf8" });
const streamsAt = (client) => pactl(client, "list", "short", "sink-inputs").stdout.trim().split("\n").filter(Boolean).length;

// The loudest sample the sound server's sink plays in `seconds`, recorded from its monitor.
async function loudestAtSink(client, dir, seconds) {
  const rec = path.join(dir, "monitor.raw");
  const parec = spawn("parec", ["--device=testsink.monitor", "--format=s16le", "--rate=48000", "--channels=2",
    "--latency-msec=20", "--file-format=raw", rec], { env: client, stdio: "ignore" });
  await sleep(seconds * 1000);
  parec.kill("SIGTERM");
  if (parec.exitCode === null) await new Promise((r) => parec.once("exit", r));
  const buf = fs.existsSync(rec) ? fs.readFileSync(rec) : Buffer.alloc(0);
  fs.rmSync(rec, { force: true });
  let loudest = 0;
  for (let i = 0; i + 1 < buf.length; i += 2) loudest = Math.max(loudest, Math.abs(buf.readInt16LE(i)));
  return loudest;
}

test("a sound server restarted while a track plays is followed: the track goes on at the new server", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-server-e2e-"));
  const wav = path.join(dir, "tone.wav");
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
    "-ar", String(RATE), "-ac", "2", wav]);
  let { server, client } = startSoundServer(dir);
  let app;
  try {
    await waitFor(() => pactl(client, "info").status === 0, { what: "the sound server" });
    app = await startApp({ env: { SDL_AUDIODRIVER: "pulseaudio", PULSE_SERVER: client.PULSE_SERVER } });
    assert.equal(await app.invoke("play_track", { path: wav, startTime: null, endTime: null }), null);
    await waitFor(() => streamsAt(client) === 1, { what: "the program's stream at the server" });
    // (A null sink takes about a second to ask a new stream for more than its first block.)
    await waitFor(async () => (await app.invoke("get_audio_time")) > 0.2, { what: "playing" });
    assert.ok((await loudestAtSink(client, dir, 1)) > 1000, "the tone is heard before the server goes");

    server.kill("SIGKILL");
    await new Promise((r) => server.once("exit", r));
    await sleep(1000);
    // With nothing to play into, the position waits for the server instead of running on.
    const held = await app.invoke("get_audio_time");
    await sleep(1000);
    assert.ok((await app.invoke("get_audio_time")) - held < 0.3, "the position ran on while no server was there");

    ({ server, client } = startSoundServer(dir));
    await waitFor(() => pactl(client, "info").status === 0, { what: "the sound server again" });
    await waitFor(() => streamsAt(client) === 1, { what: "the program's stream at the new server", timeoutMs: 5000 });
    const resumed = await app.invoke("get_audio_time");
    await waitFor(async () => (await app.invoke("get_audio_time")) > resumed + 0.2, { what: "the position moving on" });
    assert.ok((await loudestAtSink(client, dir, 1)) > 1000, "the tone is heard at the new server");
    assert.equal((await app.invoke("get_playback_status")).is_paused, false);
    assert.match(app.stderr(), /The audio device was lost; opening it again\./);
  } finally {
    await app?.stop();
    server.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
