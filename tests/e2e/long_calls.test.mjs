// File commands run on the host's workers: a scan held open at its first file (through the
// program's read gate) leaves the page, the playback commands and other file calls
// answering, and answers in full once let go.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { startApp, waitFor } from "./lib/melodrift.mjs";

test("a held scan leaves get_playback_status, a page script and other file calls answering", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-long-calls-"));
  const music = path.join(dir, "music");
  const gate = path.join(dir, "gate");
  fs.mkdirSync(music);
  fs.mkdirSync(gate);
  for (const name of ["a", "b", "c"]) {
    execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3",
      "-c:a", "libmp3lame", path.join(music, `${name}.mp3`)]);
  }
  fs.writeFileSync(path.join(gate, "hold"), "");

  const app = await startApp({ env: { MELODRIFT_TEST_READ_GATE: gate } });
  try {
    await app.exec(
      `window.__scan = { state: "pending" };
       window.__MELODRIFT__.invoke("scan_tracks", { paths: [arguments[0]] }).then(
         (tracks) => { window.__scan = { state: "answered", names: tracks.map((t) => t.name) }; },
         (error) => { window.__scan = { state: "failed", error: String(error) }; });`,
      music,
    );
    // The scan has reached the gate: it is running, and waits there.
    await waitFor(() => fs.existsSync(path.join(gate, "held")), { what: "the scan to reach the gate" });

    const status = await app.invoke("get_playback_status");
    assert.equal(typeof status.is_paused, "boolean");
    assert.equal(await app.exec("return 6 * 7;"), 42);
    assert.equal(await app.invoke("get_parent_dir", { path: path.join(music, "a.mp3") }), music);
    const one = await app.invoke("get_track_metadata", { path: path.join(music, "b.mp3") });
    assert.equal(one.path, path.join(music, "b.mp3"));
    assert.deepEqual(await app.exec("return window.__scan;"), { state: "pending" });

    fs.rmSync(path.join(gate, "hold"));
    const done = await waitFor(async () => {
      const s = await app.exec("return window.__scan;");
      return s.state !== "pending" && s;
    }, { what: "the scan's answer" });
    assert.deepEqual(done, { state: "answered", names: ["a", "b", "c"] });
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A long call (a list handed to the other windows) is read away from the main loop; the
// page's calls after it are still handled in the order sent, and its payload arrives as sent.
test("a long event call and the calls after it keep the page's order and its payload", async () => {
  const app = await startApp();
  try {
    const got = await app.execAsync(
      `const done = arguments[0];
       (async () => {
       const host = window.__MELODRIFT__;
       const seen = [];
       await host.listen("md-order-long", (e) => seen.push(["long", e.payload]));
       await host.listen("md-order-short", (e) => seen.push(["short", e.payload]));
       const list = Array.from({ length: 3000 }, (_, i) => ({ id: "e" + i, name: "Track \\u00e9 \\"" + i + "\\"", duration: i / 7 }));
       const sent = [host.emit("md-order-long", { list }), host.emit("md-order-short", 1), host.invoke("get_playback_status"),
                     host.emit("md-order-short", 2)];
       await Promise.all(sent);
       for (let i = 0; i < 500 && seen.length < 3; i++) await new Promise((r) => setTimeout(r, 10));
       return { order: seen.map(([k, p]) => k === "short" ? p : "long"),
                payload: seen[0] && seen[0][1], length: JSON.stringify({ list }).length };
       })().then(done, (e) => done({ error: String(e) }));`,
    );
    assert.ok(got.length >= 64 * 1024, `the long payload is ${got.length} bytes`);
    assert.deepEqual(got.order, ["long", 1, 2]);
    const list = Array.from({ length: 3000 }, (_, i) => ({ id: "e" + i, name: "Track \u00e9 \"" + i + "\"", duration: i / 7 }));
    assert.deepEqual(got.payload, { list });
  } finally {
    await app.stop();
  }
});
