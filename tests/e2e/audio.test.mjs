// The audio engine end to end: the real program under Xvfb with SDL's disk driver, a
// generated file played through play_track, and the written output compared with it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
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
