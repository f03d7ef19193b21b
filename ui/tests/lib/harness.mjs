// Page view tests: the page built with the test entry (the fake host installed before the
// app), served over a local HTTP server and shown in WebKitGTK, the engine the program
// ships in (a small page host driven through WebKitWebDriver, lib/webkit.mjs), or in
// Debian's chromium through playwright-core with PAGE_ENGINE=chromium. A test script
// registers cases with test() and ends with run(), which exits non-zero when a case failed.
//
//   import { assertEqual, openPage, run, test } from "./lib/harness.mjs";
//   test("opens the settings", async () => {
//     const p = await openPage({ label: "settings", search: "?window=settings", answers: { ... } });
//     await p.page.click("...");                 // the playwright Page subset of lib/webkit.mjs
//     assertEqual(await p.calls("some_command"), [...]);
//     await p.emit("sync-settings", { ... });    // a native event to every window
//     await p.close();
//   });
//   await run();
//
// The page is rebuilt into ui/dist-test only when a source is newer than the last build.
// PAGE_TEST_FILTER=text runs only the cases whose names contain the text. WebKit needs a
// display: run the scripts under xvfb-run -a.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { launchWebKit } from "./webkit.mjs";

const UI = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const OUT = join(UI, "dist-test");
const STAMP = join(OUT, ".built-at");
export const ENGINE = process.env.PAGE_ENGINE ?? "webkit";
if (!["webkit", "chromium"].includes(ENGINE)) throw new Error(`PAGE_ENGINE must be webkit or chromium, not ${ENGINE}`);

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
];

function newestMtime(dir) {
  let newest = 0;
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const s = statSync(p);
    newest = Math.max(newest, s.isDirectory() ? newestMtime(p) : s.mtimeMs);
  }
  return newest;
}

// Builds the test page unless a build newer than every source exists.
export function buildTestPage({ force = false } = {}) {
  const sources = Math.max(newestMtime(join(UI, "src")), newestMtime(join(UI, "tests", "lib")));
  if (!force && existsSync(STAMP) && Number(readFileSync(STAMP, "utf8")) >= sources) return;
  const r = spawnSync("npx", ["vite", "build", "--config", "tests/lib/vite.config.mjs"], {
    cwd: UI,
    stdio: "inherit",
  });
  if (r.status !== 0) throw new Error("building the test page failed");
  writeFileSync(STAMP, String(Date.now()));
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".json": "application/json",
};

// What runs before the page's own scripts: an empty storage (every page of a run shares
// one origin), the test's description of the host, and a record of uncaught errors.
function setupScript(setup) {
  const json = JSON.stringify(setup).replace(/</g, "\\u003c");
  return `<script>(() => {
  try { localStorage.clear(); } catch {}
  window.__TEST_SETUP__ = ${json};
  window.__pageErrors = [];
  addEventListener("error", (e) => window.__pageErrors.push(String(e.message)));
  addEventListener("unhandledrejection", (e) => window.__pageErrors.push(String(e.reason)));
})();</script>`;
}

// A static server over a folder on 127.0.0.1 with a free port; "/" is the test page.
// Under "/run/N/" the test page starts with the setup registered as N (setups.set).
export function serve(dir = OUT) {
  const root = resolve(dir);
  const setups = new Map();
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    let path = decodeURIComponent(url.pathname);
    let setup = null;
    const run = /^\/run\/(\d+)(\/.*)$/.exec(path);
    if (run) {
      setup = setups.get(run[1]) ?? null;
      path = run[2];
    }
    if (path === "/") path = "/test-page.html";
    const file = normalize(join(root, path));
    if (!(file === root || file.startsWith(root + sep)) || !existsSync(file) || statSync(file).isDirectory()) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    let body = readFileSync(file);
    if (setup && path === "/test-page.html") body = String(body).replace("<head>", `<head>${setupScript(setup)}`);
    res.end(body);
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () =>
      ok({ url: `http://127.0.0.1:${server.address().port}/`, setups, close: () => server.close() }),
    ),
  );
}

// Chromium with an empty profile that is removed again on close.
export async function launchChromium() {
  const { chromium } = await import("playwright-core");
  const profile = mkdtempSync(join(tmpdir(), "melodrift-page-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 320, height: 840 },
    deviceScaleFactor: 1,
  });
  return {
    engine: "chromium",
    async newPage() {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      page.pageErrors = errors;
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

let shared;
async function environment() {
  if (!shared) {
    buildTestPage();
    const server = await serve();
    const browser = ENGINE === "webkit" ? await launchWebKit() : await launchChromium();
    shared = { server, browser };
  }
  return shared;
}

let nextSetup = 0;

// Opens the page in a window of its own. setup: { label, search, answers, answerFns,
// storage, viewport: {width, height} }; see testEntry.ts. Answers for the main window's
// size requests default to a window of the viewport's size at scale 1.
export async function openPage(setup = {}) {
  const { server, browser } = await environment();
  const page = await browser.newPage();
  const viewport = setup.viewport ?? { width: 320, height: 840 };
  await page.setViewportSize(viewport);
  const { search = "", viewport: _v, ...rest } = setup;
  const answers = {
    "plugin:window|inner_size": viewport,
    "plugin:window|scale_factor": 1,
    ...(rest.answers ?? {}),
  };
  const id = String(++nextSetup);
  server.setups.set(id, { ...rest, answers });
  await page.goto(`${server.url}run/${id}/${search}`);
  await page.waitForFunction(() => document.querySelector("#root")?.children.length > 0);
  // Every window keeps its store in step through "sync-settings": events sent before the
  // page listens would be lost, so the test starts once it does.
  await page.waitForFunction(() =>
    window.__fakeHost.calls.some((c) => c.name === "plugin:event|listen" && c.args?.event === "sync-settings"),
  );
  return new PageHandle(page, page.pageErrors);
}

export class PageHandle {
  constructor(page, errors) {
    this.page = page;
    this.errors = errors;
  }
  // Calls recorded by the fake host, optionally of one or several names.
  calls(name) {
    return this.page.evaluate((n) => {
      const names = n === undefined ? null : new Set(Array.isArray(n) ? n : [n]);
      return window.__fakeHost.calls.filter((c) => !names || names.has(c.name)).map((c) => ({ name: c.name, args: c.args }));
    }, name);
  }
  clearCalls() {
    return this.page.evaluate(() => window.__fakeHost.clearRecords());
  }
  // A native event to every window.
  emit(event, payload = null) {
    return this.page.evaluate(([e, p]) => window.__fakeHost.emitNative(e, p), [event, payload]);
  }
  // A notice to this window only.
  emitTo(event, payload = null, label = "main") {
    return this.page.evaluate(([e, p, l]) => window.__fakeHost.emitTo(l, e, p), [event, payload, label]);
  }
  answer(key, value) {
    return this.page.evaluate(([k, v]) => void window.__fakeHost.answer(k, v), [key, value]);
  }
  // An answer computed in the page: source of a function (args, window) => value.
  answerFn(key, source) {
    return this.page.evaluate(([k, s]) => void window.__fakeHost.answer(k, (0, eval)(`(${s})`)), [key, source]);
  }
  // Waits until fn (evaluated in the page, returning a truthy value) holds.
  async until(fn, arg, timeout = 10_000) {
    const h = await this.page.waitForFunction(fn, arg, { timeout });
    return h.jsonValue();
  }
  async waitForCall(name, count = 1, timeout = 10_000) {
    await this.page.waitForFunction(
      ([n, c]) => window.__fakeHost.calls.filter((x) => x.name === n).length >= c,
      [name, count],
      { timeout },
    );
    return this.calls(name);
  }
  close() {
    return this.page.close();
  }
}

const cases = [];
export function test(name, fn) {
  cases.push({ name, fn });
}

export class AssertionError extends Error {}
export function assert(cond, message) {
  if (!cond) throw new AssertionError(message);
}
export function assertEqual(actual, expected, message = "") {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new AssertionError(`${message}\n  expected ${e}\n  actual   ${a}`);
}

// Runs the registered cases one after another; exits 1 when any failed.
export async function run() {
  let failed = 0;
  const only = process.env.PAGE_TEST_FILTER;
  for (const c of cases) {
    if (only && !c.name.includes(only)) continue;
    try {
      await c.fn();
      console.log(`ok   ${c.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}\n     ${e?.stack ?? e}`);
    }
  }
  if (shared) {
    await shared.browser.close();
    shared.server.close();
  }
  console.log(failed ? `${failed} failed` : "all passed");
  process.exit(failed ? 1 : 0);
}

// Saves a picture of the page (for looking at the views by eye) as
// build/page-views/<engine>/<name>.png; answers the file's path.
export async function screenshot(handle, name) {
  const dir = join(UI, "..", "build", "page-views", ENGINE);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await handle.page.screenshot({ path });
  return path;
}
