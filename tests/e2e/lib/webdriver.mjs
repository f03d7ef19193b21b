// A small client of WebKitWebDriver's HTTP API (W3C WebDriver) over Node's fetch.
// Every request has a timeout: a session the program never answers must not hang a test.
import { spawn } from "node:child_process";
import net from "node:net";

export const DEFAULT_REQUEST_TIMEOUT_MS = 20_000;

export class WebDriverError extends Error {
  constructor(message, { status, error, data } = {}) {
    super(message);
    this.status = status;
    this.error = error;
    this.data = data;
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts WebKitWebDriver on a free port with this environment (the driver passes its
// environment on to the program it starts).
export async function startDriver({ env = process.env, binary = "WebKitWebDriver", timeoutMs = 10_000 } = {}) {
  const port = await freePort();
  const proc = spawn(binary, [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  proc.stdout.on("data", (d) => (log += d));
  proc.stderr.on("data", (d) => (log += d));
  const exited = new Promise((r) => proc.once("exit", (code, signal) => r({ code, signal })));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver ended at start: ${log}`);
    try {
      const r = await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) });
      if (r.ok) break;
    } catch {}
    if (Date.now() > deadline) {
      proc.kill("SIGKILL");
      throw new Error(`WebKitWebDriver did not answer on port ${port}: ${log}`);
    }
    await sleep(50);
  }
  return {
    base,
    proc,
    log: () => log,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill("SIGTERM");
        const t = setTimeout(() => proc.kill("SIGKILL"), 3000);
        await exited;
        clearTimeout(t);
      }
    },
  };
}

export async function request(base, method, path, body, timeoutMs = DEFAULT_REQUEST_TIMEOUT_MS) {
  let res;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (e) {
    const what = e?.name === "TimeoutError" ? `timed out after ${timeoutMs} ms` : String(e);
    throw new WebDriverError(`${method} ${path}: ${what}`);
  }
  const text = await res.text();
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}: answer is not JSON: ${text.slice(0, 200)}`, { status: res.status });
  }
  if (!res.ok) {
    const v = data?.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${v.error ?? res.status}: ${v.message ?? text}`, {
      status: res.status,
      error: v.error,
      data,
    });
  }
  return data.value;
}

// One session: the program's windows as browsing contexts.
export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities, timeoutMs = 30_000) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  setTimeouts(t) {
    return this.cmd("POST", "/timeouts", t);
  }
  execute(script, args = [], timeoutMs) {
    return this.cmd("POST", "/execute/sync", { script, args }, timeoutMs);
  }
  // The script's last argument is the callback that ends it.
  executeAsync(script, args = [], timeoutMs) {
    return this.cmd("POST", "/execute/async", { script, args }, timeoutMs);
  }
  windowHandle() {
    return this.cmd("GET", "/window");
  }
  windowHandles() {
    return this.cmd("GET", "/window/handles");
  }
  switchTo(handle) {
    return this.cmd("POST", "/window", { handle });
  }
  newWindow() {
    return this.cmd("POST", "/window/new", { type: "window" });
  }
  // Closes the current window; answers the handles left.
  closeWindow(timeoutMs) {
    return this.cmd("DELETE", "/window", undefined, timeoutMs);
  }
  url() {
    return this.cmd("GET", "/url");
  }
  async delete(timeoutMs = 5000) {
    try {
      await request(this.base, "DELETE", `/session/${this.id}`, undefined, timeoutMs);
    } catch {}
  }
}
