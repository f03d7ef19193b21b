#!/usr/bin/env node
// Runs every tests/e2e/*.test.mjs (or the files named on the command line), one after
// another, each in its own node process, and fails when any of them fails. Needs an X
// display (scripts/test.sh runs it under xvfb-run) and a built build/melodrift.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const FILE_TIMEOUT_MS = Number(process.env.MELODRIFT_E2E_FILE_TIMEOUT_MS ?? 600_000);

const files = process.argv.length > 2
  ? process.argv.slice(2).map((f) => path.resolve(f))
  : fs.readdirSync(here).filter((f) => f.endsWith(".test.mjs")).sort().map((f) => path.join(here, f));

if (files.length === 0) {
  console.error("no end-to-end test files found");
  process.exit(1);
}

function runFile(file) {
  return new Promise((resolve) => {
    const started = Date.now();
    const p = spawn(process.execPath, ["--test-reporter=spec", file], { stdio: "inherit" });
    const timer = setTimeout(() => {
      console.error(`${path.basename(file)}: no result after ${FILE_TIMEOUT_MS} ms, stopping it`);
      p.kill("SIGKILL");
    }, FILE_TIMEOUT_MS);
    p.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ file, ok: code === 0, code, signal, ms: Date.now() - started });
    });
  });
}

const results = [];
for (const file of files) {
  console.log(`--- ${path.relative(process.cwd(), file)}`);
  results.push(await runFile(file));
}
console.log("\nend-to-end results:");
for (const r of results) {
  const how = r.ok ? "passed" : `FAILED (${r.signal ?? `exit ${r.code}`})`;
  console.log(`  ${path.basename(r.file)}: ${how} in ${(r.ms / 1000).toFixed(1)} s`);
}
process.exit(results.every((r) => r.ok) ? 0 : 1);
