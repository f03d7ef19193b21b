// Starting the real program for end-to-end tests and talking to its pages through
// WebKitWebDriver. Shared by every tests/e2e/*.test.mjs.
//
//   const app = await startApp({ args: ["/music/a b.mp3"] });
//   const status = await app.invoke("get_playback_status");
//   await app.listen("file-opened");
//   const [files] = await app.waitForEvents("file-opened", 1);
//   await app.closeWindow("main");
//   assert.equal(await app.waitForExit(), 0);
//   await app.stop();
//
// Every program gets fresh XDG data and cache folders (its page storage and its
// single-instance name follow them), SDL's dummy audio driver and MELODRIFT_AUTOMATION=1.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Session, startDriver } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");
export const programPath = process.env.MELODRIFT_BINARY ?? path.join(repoRoot, "build", "melodrift");
const launcher = path.join(here, "launch.sh");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class InvokeError extends Error {
  constructor(message) {
    super(typeof message === "string" ? message : JSON.stringify(message));
    this.rejection = message; // exactly what the page's promise rejected with
  }
}

// Process ids of the web processes started (directly or through a sandbox) by `root`, in
// ascending order.
export function webProcesses(root) {
  const parent = new Map();
  const name = new Map();
  for (const d of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      name.set(Number(d), stat.slice(stat.indexOf("(") + 1, close));
      parent.set(Number(d), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {}
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p && p > 1; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...name]
    .filter(([pid, n]) => n.startsWith("WebKitWebProces") && below(pid))
    .map(([pid]) => pid)
    .sort((x, y) => x - y);
}

// Polls fn until it answers something truthy; throws with `what` after timeoutMs.
export async function waitFor(fn, { timeoutMs = 10_000, intervalMs = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ""}`);
    await sleep(intervalMs);
  }
}

// A fresh folder for one program's data (XDG data + cache); reuse it to restart with
// the same storage or to start a second instance of the same user session.
export function makeProfile() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-e2e-"));
  fs.mkdirSync(path.join(dir, "data"));
  fs.mkdirSync(path.join(dir, "cache"));
  return {
    dir,
    env: { XDG_DATA_HOME: path.join(dir, "data"), XDG_CACHE_HOME: path.join(dir, "cache") },
    remove() {
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function programEnv(profile, env) {
  return {
    ...process.env,
    SDL_AUDIODRIVER: "dummy",
    MELODRIFT_AUTOMATION: "1",
    // Less memory and a faster start under Xvfb.
    WEBKIT_DISABLE_DMABUF_RENDERER: process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? "1",
    ...profile.env,
    ...env,
  };
}

// Runs the program without WebDriver and waits for it to end: for starts that must end
// by themselves (a later start, no audio device). Answers {code, signal, stdout, stderr}.
export function runProgram({ args = [], env = {}, profile, timeoutMs = 15_000, automation = false } = {}) {
  const e = programEnv(profile ?? { env: {} }, env);
  if (!automation) delete e.MELODRIFT_AUTOMATION;
  return new Promise((resolve, reject) => {
    const p = spawn(programPath, args, { env: e, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    p.stdout.on("data", (d) => (stdout += d));
    p.stderr.on("data", (d) => (stderr += d));
    const t = setTimeout(() => {
      p.kill("SIGKILL");
      reject(new Error(`the program did not end within ${timeoutMs} ms\nstdout: ${stdout}\nstderr: ${stderr}`));
    }, timeoutMs);
    p.on("error", reject);
    p.on("exit", (code, signal) => {
      clearTimeout(t);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

class App {
  constructor({ driver, session, profile, ownProfile, runDir }) {
    this.driver = driver;
    this.session = session;
    this.profile = profile;
    this.ownProfile = ownProfile;
    this.runDir = runDir;
    this.handles = new Map(); // label -> WebDriver window handle
    this.current = null;
  }

  stdout() {
    return readOr(path.join(this.runDir, "stdout"));
  }
  stderr() {
    return readOr(path.join(this.runDir, "stderr"));
  }
  pid() {
    const t = readOr(path.join(this.runDir, "pid")).trim();
    return t ? Number(t) : null;
  }
  // The exit code once the program has ended, else null.
  exitCode() {
    const t = readOr(path.join(this.runDir, "rc")).trim();
    return t === "" ? null : Number(t);
  }
  async waitForExit(timeoutMs = 10_000) {
    await waitFor(() => this.exitCode() !== null, { timeoutMs, what: "the program to end" });
    return this.exitCode();
  }

  // Runs a script in the current window's page (WebDriver "execute").
  exec(script, ...args) {
    return this.session.execute(script, args);
  }
  // Runs a script whose last argument is a callback (WebDriver "execute async").
  execAsync(script, ...args) {
    return this.session.executeAsync(script, args);
  }

  // The page's window.__MELODRIFT__.invoke in the current (or the named) window.
  // Resolves with the answer; rejects with an InvokeError carrying the rejection.
  async invoke(name, args, { window } = {}) {
    if (window) await this.switchTo(window);
    const r = await this.execAsync(
      `const [name, args, done] = arguments;
       window.__MELODRIFT__.invoke(name, args === null ? undefined : args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      name,
      args ?? null,
    );
    if (!r.ok) {
      const err = new InvokeError(r.error);
      err.type = r.type;
      throw err;
    }
    return r.value;
  }

  // Starts collecting every event of these names in the current (or named) window.
  async listen(events, { window } = {}) {
    if (window) await this.switchTo(window);
    const names = Array.isArray(events) ? events : [events];
    await this.execAsync(
      `const [names, done] = arguments;
       const store = (window.__e2eEvents = window.__e2eEvents || {});
       Promise.all(names.map((n) => {
         if (store[n]) return null;
         store[n] = [];
         return window.__MELODRIFT__.listen(n, (e) => store[n].push(e.payload));
       })).then(() => done(true), (e) => done(String(e)));`,
      names,
    );
  }
  // The payloads collected so far for an event in the current (or named) window.
  async events(name, { window } = {}) {
    if (window) await this.switchTo(window);
    return this.exec(`return (window.__e2eEvents && window.__e2eEvents[arguments[0]]) || [];`, name);
  }
  async waitForEvents(name, count = 1, { window, timeoutMs = 10_000 } = {}) {
    return waitFor(
      async () => {
        const got = await this.events(name, { window });
        return got.length >= count ? got : null;
      },
      { timeoutMs, what: `${count} "${name}" event(s)` },
    );
  }
  // Every event delivered to the current (or named) window's page since it loaded,
  // whoever listened (or nobody): [{event, payload}]; only these names when given.
  async delivered(names, { window } = {}) {
    if (window) await this.switchTo(window);
    const all = await this.exec(`return window.__MELODRIFT_AUTOMATION_LOG__ || null;`);
    if (all === null) throw new Error("the page keeps no event log: is MELODRIFT_AUTOMATION=1 set?");
    if (!names) return all;
    const want = new Set(Array.isArray(names) ? names : [names]);
    return all.filter((e) => want.has(e.event));
  }
  // The page's emit, from the current (or named) window.
  async emit(event, payload, { window } = {}) {
    return this.invoke("plugin:event|emit", { event, payload: payload ?? null }, { window });
  }

  // Finds the WebDriver handles of the program's windows by their labels.
  async refreshWindows() {
    const handles = await this.session.windowHandles();
    const found = new Map();
    for (const h of handles) {
      await this.session.switchTo(h);
      const label = await this.exec(`return window.__MELODRIFT__ ? window.__MELODRIFT__.label : null;`);
      if (label) found.set(label, h);
    }
    this.handles = found;
    if (this.current && found.has(this.current)) await this.session.switchTo(found.get(this.current));
    else this.current = null;
    return [...found.keys()];
  }
  async switchTo(label) {
    if (this.current === label) return;
    if (!this.handles.has(label)) await this.refreshWindows();
    const h = this.handles.get(label);
    if (!h) throw new Error(`no window labelled ${label}`);
    await this.session.switchTo(h);
    this.current = label;
    await this.waitForBridge();
  }
  // Opens the next secondary window through the automation session (the program gives
  // WebDriver's "new window" its next free window label) and answers that label.
  async openWindow() {
    const { handle } = await this.session.newWindow();
    await this.session.switchTo(handle);
    this.current = null;
    const label = await waitFor(() => this.exec(`return window.__MELODRIFT__ ? window.__MELODRIFT__.label : null;`), {
      what: "the new window's page",
    });
    await this.waitForBridge();
    this.handles.set(label, handle);
    this.current = label;
    return label;
  }
  // Closes a window the way WebDriver does (the page's view asks to close).
  async closeWindow(label) {
    await this.switchTo(label);
    try {
      await this.session.closeWindow(5000);
    } catch {
      // Closing "main" ends the program, and with it the session's answer.
    }
    this.handles.delete(label);
    this.current = null;
  }
  async waitForBridge(timeoutMs = 10_000) {
    await waitFor(
      () => this.exec(`return document.readyState === "complete" && !!window.__MELODRIFT__;`),
      { timeoutMs, what: "the page and its bridge" },
    );
  }

  // Ends everything this start made: the session, the driver, a program still running
  // (its process group is ours), and the profile when startApp made it.
  async stop() {
    await this.session?.delete(3000);
    const pid = this.pid();
    if (pid && this.exitCode() === null) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {}
      try {
        await waitFor(() => this.exitCode() !== null, { timeoutMs: 3000 });
      } catch {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
    }
    await this.driver.stop();
    fs.rmSync(this.runDir, { recursive: true, force: true });
    if (this.ownProfile) this.profile.remove();
  }
}

function readOr(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

// Starts the program under WebKitWebDriver with these arguments and environment, and
// waits until the main page's bridge is there. `profile` (from makeProfile) shares a
// data folder between starts; without it each start gets a fresh one.
export async function startApp({ args = [], env = {}, profile, sessionTimeoutMs = 30_000 } = {}) {
  if (!fs.existsSync(programPath)) throw new Error(`no program at ${programPath}: build it first`);
  const ownProfile = !profile;
  profile = profile ?? makeProfile();
  const runDir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-run-"));
  const driver = await startDriver({
    env: { ...programEnv(profile, env), MELODRIFT_E2E_BINARY: programPath, MELODRIFT_E2E_DIR: runDir },
  });
  let session;
  try {
    session = await Session.create(
      driver.base,
      { "webkitgtk:browserOptions": { binary: launcher, args } },
      sessionTimeoutMs,
    );
  } catch (e) {
    const out = readOr(path.join(runDir, "stdout"));
    const err = readOr(path.join(runDir, "stderr"));
    await driver.stop();
    fs.rmSync(runDir, { recursive: true, force: true });
    if (ownProfile) profile.remove();
    throw new Error(`${e.message}\nprogram stdout: ${out}\nprogram stderr: ${err}\ndriver: ${driver.log()}`);
  }
  const app = new App({ driver, session, profile, ownProfile, runDir });
  try {
    await session.setTimeouts({ script: 15_000 });
    app.handles.set("main", await session.windowHandle());
    app.current = "main";
    await app.waitForBridge();
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}
