#!/usr/bin/env node
// Large answers reaching the page, in the real program: read_text_file of a file of base64
// text (the kind of bytes a scan answer is made of) timed in the page from the call to its
// answer, against the page's own JSON.parse of the same answer's JSON text (the least work
// any transport leaves the page). Rounds alternate the two; medians of --rounds; load
// average printed. Not a test.
//
//   node bench/library/large_answer.mjs [--sizes 10,50,200] [--rounds 5] [--build build]
//
// Sizes are in MB. Needs an X display (runs itself under xvfb-run when there is none).
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { inPage } from "../lib/common.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const option = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
};

if (!process.env.DISPLAY) {
  const r = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x1024x24", process.execPath, ...process.argv.slice(1)], {
    stdio: "inherit",
  });
  process.exit(r.status ?? 1);
}

const sizes = option("sizes", "10,50,200").split(",").map(Number);
const rounds = Math.max(5, Number(option("rounds", 5)));
process.env.MELODRIFT_BINARY ??= path.resolve(repo, option("build", "build"), "melodrift");
const { startApp } = await import("../../tests/e2e/lib/melodrift.mjs");

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(" ");

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "md-large-answer-"));
// Base64 lines of 76 characters, as a cover's data is, to the given size.
function makeFile(mb) {
  const file = path.join(dir, `${mb}.txt`);
  const line = 76;
  const lines = Math.ceil((mb * 1024 * 1024) / (line + 1));
  const raw = crypto.randomBytes(Math.ceil((lines * line * 3) / 4)).toString("base64");
  const out = [];
  for (let i = 0; i < lines; i++) out.push(raw.slice(i * line, (i + 1) * line));
  fs.writeFileSync(file, out.join("\n"));
  return file;
}

// The call, timed from the page; the answer's length is checked and kept for the anchor.
const callMs = (app, file, bytes) =>
  inPage(
    app,
    `const t = performance.now();
     const text = await window.__MELODRIFT__.invoke("read_text_file", { path: args[0] });
     const ms = performance.now() - t;
     if (text.length !== args[1]) throw "read_text_file answered " + text.length + " characters";
     window.__benchJson = JSON.stringify(text);
     return ms;`,
    file,
    bytes,
  );
// The anchor: the page parses the same JSON text.
const parseMs = (app) =>
  inPage(
    app,
    `const t = performance.now();
     const text = JSON.parse(window.__benchJson);
     const ms = performance.now() - t;
     window.__benchJson = undefined;
     if (typeof text !== "string") throw "not a string";
     return ms;`,
  );

console.log(`load average before: ${load()}`);
const app = await startApp({ sessionTimeoutMs: 60_000 });
try {
  await app.session.setTimeouts({ script: 600_000 });
  for (const mb of sizes) {
    const file = makeFile(mb);
    const bytes = fs.statSync(file).size;
    const calls = [];
    const parses = [];
    for (let r = 0; r < rounds; r++) {
      // The anchor parses the text the call answered, so within a round the call comes
      // first; the two alternate round by round.
      calls.push(await callMs(app, file, bytes));
      parses.push(await parseMs(app));
      console.log(`${mb} MB round ${r + 1}: call ${calls.at(-1).toFixed(0)} ms, JSON.parse ${parses.at(-1).toFixed(0)} ms (load ${load()})`);
    }
    const mc = median(calls);
    const mp = median(parses);
    console.log(`${mb} MB answer: call to answer median ${mc.toFixed(0)} ms, page JSON.parse alone median ${mp.toFixed(0)} ms, ratio ${(mc / mp).toFixed(2)}`);
    fs.rmSync(file);
  }
  console.log(`load average after: ${load()}`);
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
