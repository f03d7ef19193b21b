// The page's view tests in WebKitGTK: a small page host (build/melodrift_page_host, one
// GTK window around a web view) started and driven by WebKitWebDriver. WebKitPage offers
// the part of a playwright Page the view tests use; every click, drag, wheel turn and key
// press is a W3C input action that WebKit turns into real events of its input path.
import { spawnSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Session, startDriver } from "../../../tests/e2e/lib/webdriver.mjs";

const REPO = resolve(fileURLToPath(new URL("../../..", import.meta.url)));
export const PAGE_HOST = process.env.MELODRIFT_PAGE_HOST ?? join(REPO, "build", "melodrift_page_host");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a wait or a press waits for its element or condition unless told otherwise
// (the machine running the tests may be busy).
export const DEFAULT_TIMEOUT_MS = 15_000;

// Functions every script gets: query(selector) understands CSS and "text=words" (the
// innermost element whose text holds the words, case and spacing aside).
const PRELUDE = `
const __norm = (s) => String(s).replace(/\\s+/g, " ").trim().toLowerCase();
const queryAll = (sel) => {
  if (sel.startsWith("text=")) {
    const want = __norm(sel.slice(5).replace(/^"(.*)"$/, "$1"));
    const hits = [...document.querySelectorAll("body *")].filter((e) => __norm(e.textContent).includes(want));
    return hits.filter((e) => !hits.some((o) => o !== e && e.contains(o)));
  }
  return [...document.querySelectorAll(sel)];
};
const query = (sel) => queryAll(sel)[0] ?? null;
const visible = (e) => {
  if (!e || !e.isConnected) return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden";
};
`;

// Runs body (which may await and returns a JSON value) in the page; the page's uncaught
// errors come back with every answer. The answer travels as JSON text, which keeps the
// order of object keys (the driver's own serialisation does not).
function wrap(body) {
  return `${PRELUDE}
const __done = arguments[arguments.length - 1];
const __args = Array.prototype.slice.call(arguments, 0, -1);
const __json = (r) => {
  try {
    // A node answers as its tag name (its own properties may be circular).
    return JSON.stringify(r, (k, v) => (v instanceof Node ? { node: v.nodeName } : v));
  } catch (e) {
    return JSON.stringify({ ok: false, e: "the answer is not JSON: " + e, errors: window.__pageErrors ?? [] });
  }
};
(async () => { ${body} })().then(
  (v) => __done(__json({ ok: true, v: v === undefined ? null : v, errors: window.__pageErrors ?? [] })),
  (e) => __done(__json({ ok: false, e: e instanceof Error ? e.message : String(e), errors: window.__pageErrors ?? [] })));`;
}

const BUTTONS = { left: 0, middle: 1, right: 2 };

// Playwright key names to WebDriver key values.
const KEYS = {
  Escape: "\uE00C", Enter: "\uE007", Tab: "\uE004", Backspace: "\uE003", Delete: "\uE017",
  Space: " ", ArrowLeft: "\uE012", ArrowUp: "\uE013", ArrowRight: "\uE014", ArrowDown: "\uE015",
  Home: "\uE011", End: "\uE010", PageUp: "\uE00E", PageDown: "\uE00F",
  Shift: "\uE008", Control: "\uE009", Alt: "\uE00A", Meta: "\uE03D",
  Slash: "/", Backslash: "\\", BracketLeft: "[", BracketRight: "]", Comma: ",", Period: ".",
  Semicolon: ";", Quote: "'", Minus: "-", Equal: "=", Backquote: "`",
};
function keyValue(name) {
  if (KEYS[name] !== undefined) return KEYS[name];
  let m = /^Key([A-Z])$/.exec(name);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(name);
  if (m) return m[1];
  m = /^F([0-9]{1,2})$/.exec(name);
  if (m) return String.fromCharCode(0xe031 + Number(m[1]) - 1);
  if ([...name].length === 1) return name;
  throw new Error(`no WebDriver key for ${name}`);
}

// One driver, one page host, one session for a test script; pages are its windows.
export async function launchWebKit() {
  if (!existsSync(PAGE_HOST)) throw new Error(`${PAGE_HOST} is missing: build the project first (scripts/build.sh)`);
  const driver = await startDriver({
    env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? "1" },
  });
  let session;
  try {
    session = await Session.create(driver.base, {
      "webkitgtk:browserOptions": { binary: PAGE_HOST, args: [] },
      unhandledPromptBehavior: "ignore",
    });
  } catch (e) {
    await driver.stop();
    throw new Error(`the page host did not start a session: ${e.message}\n${driver.log()}`);
  }
  await session.setTimeouts({ script: 60_000, pageLoad: 30_000 });
  const idle = [await session.windowHandle()];
  const queue = new Chain();
  return {
    engine: "webkit",
    async newPage() {
      const handle = idle.pop() ?? (await queue.run(() => session.newWindow())).handle;
      return new WebKitPage(session, handle, queue, () => idle.push(handle));
    },
    async close() {
      await session.delete();
      await driver.stop();
    },
  };
}

// Keeps the session's commands one after another (a dialog watcher polls in between).
class Chain {
  #tail = Promise.resolve();
  run(fn) {
    const next = this.#tail.then(fn, fn);
    this.#tail = next.catch(() => {});
    return next;
  }
}

let currentHandle = null;
let wheelTurns = 0;

export class WebKitPage {
  constructor(session, handle, queue, release) {
    this.session = session;
    this.handle = handle;
    this.queue = queue;
    this.release = release;
    this.pageErrors = [];
    this.pointer = { x: 0, y: 0 };
    this.mouse = {
      move: (x, y) => this.#pointer([{ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 0 }], { x, y }),
      down: ({ button = "left" } = {}) => this.#pointer([{ type: "pointerDown", button: BUTTONS[button] }]),
      up: ({ button = "left" } = {}) => this.#pointer([{ type: "pointerUp", button: BUTTONS[button] }]),
      click: (x, y, { button = "left", clickCount = 1 } = {}) => this.#clickAt(x, y, button, clickCount),
      wheel: (deltaX, deltaY) => this.#wheel(deltaX, deltaY),
    };
    this.keyboard = {
      press: (keys) => this.#press(keys),
      type: (text) => this.#type(text),
      down: (key) => this.#keys([{ type: "keyDown", value: keyValue(key) }]),
      up: (key) => this.#keys([{ type: "keyUp", value: keyValue(key) }]),
    };
  }

  #cmd(method, path, body, timeoutMs) {
    return this.queue.run(async () => {
      if (currentHandle !== this.handle) {
        await this.session.switchTo(this.handle);
        currentHandle = this.handle;
      }
      return this.session.cmd(method, path, body, timeoutMs);
    });
  }

  // Runs an async body in the page with arguments; answers its value.
  async script(body, ...args) {
    // The request outlasts any wait the script itself makes.
    const r = JSON.parse(await this.#cmd("POST", "/execute/async", { script: wrap(body), args }, 30_000 + DEFAULT_TIMEOUT_MS));
    this.pageErrors.splice(0, this.pageErrors.length, ...r.errors);
    if (!r.ok) throw new Error(`in the page: ${r.e}`);
    return r.v;
  }

  evaluate(fn, arg) {
    return this.script(`return await (${fn.toString()})(__args[0]);`, arg === undefined ? null : arg);
  }

  async goto(url) {
    await this.#cmd("POST", "/url", { url });
  }

  // Sizes the window so that the page's viewport is width x height.
  async setViewportSize({ width, height }) {
    let w = width;
    let h = height;
    for (let i = 0; i < 3; i++) {
      await this.#cmd("POST", "/window/rect", { width: w, height: h });
      const got = await this.evaluate(() => [window.innerWidth, window.innerHeight]);
      if (got[0] === width && got[1] === height) return;
      w += width - got[0];
      h += height - got[1];
    }
    throw new Error(`the viewport stays ${JSON.stringify(await this.evaluate(() => [innerWidth, innerHeight]))}, not ${width}x${height}`);
  }

  // Polls fn(arg) in the page until it gives a truthy value.
  async waitForFunction(fn, arg, { timeout = DEFAULT_TIMEOUT_MS } = {}) {
    const value = await this.script(
      `const fn = (${fn.toString()}); const deadline = Date.now() + __args[1];
       for (;;) {
         const v = await fn(__args[0]);
         if (v) return v;
         if (Date.now() > deadline) throw new Error("timed out after " + __args[1] + " ms waiting for " + __args[2]);
         await new Promise((r) => setTimeout(r, 16));
       }`,
      arg === undefined ? null : arg,
      timeout,
      fn.toString().slice(0, 160),
    );
    return { jsonValue: async () => value };
  }

  // state: "visible" (default), "attached", "detached" or "hidden".
  async waitForSelector(selector, { state = "visible", timeout = DEFAULT_TIMEOUT_MS } = {}) {
    await this.script(
      `const [sel, state, timeout] = __args; const deadline = Date.now() + timeout;
       for (;;) {
         const e = query(sel);
         const ok = state === "attached" ? !!e : state === "detached" ? !e : state === "hidden" ? !visible(e) : visible(e);
         if (ok) return true;
         if (Date.now() > deadline) throw new Error("timed out after " + timeout + " ms waiting for " + sel + " to be " + state);
         await new Promise((r) => setTimeout(r, 16));
       }`,
      selector,
      state,
      timeout,
    );
  }

  waitForTimeout(ms) {
    return sleep(ms);
  }

  // Where to press on an element: it must be visible, in view, still (the same box over
  // two frames) and the topmost element at that point (or inside it), as a user sees it.
  async #target(selector, position, timeout = DEFAULT_TIMEOUT_MS) {
    return this.script(
      `const [sel, pos, timeout] = __args; const deadline = Date.now() + timeout;
       const frame = () => new Promise((r) => { requestAnimationFrame(() => r()); setTimeout(r, 50); });
       let why = "";
       for (;;) {
         const e = query(sel);
         if (!e) why = "no element";
         else if (!visible(e)) why = "not visible";
         else {
           const at = (r) => [Math.round(pos ? r.left + pos.x : r.left + r.width / 2), Math.round(pos ? r.top + pos.y : r.top + r.height / 2)];
           let r = e.getBoundingClientRect();
           const [px, py] = at(r);
           if (px < 0 || py < 0 || px >= innerWidth || py >= innerHeight) {
             e.scrollIntoView({ block: "center", inline: "center" });
             await frame();
             r = e.getBoundingClientRect();
           }
           await frame(); await frame();
           const again = e.getBoundingClientRect();
           if (again.x !== r.x || again.y !== r.y || again.width !== r.width || again.height !== r.height) why = "moving";
           else {
             const [x, y] = at(r);
             const hit = document.elementFromPoint(x, y);
             if (hit && (hit === e || e.contains(hit))) return { x, y };
             why = "covered by " + (hit ? hit.tagName.toLowerCase() + (hit.className ? "." + String(hit.className).split(" ").join(".") : "") : "nothing");
           }
         }
         if (Date.now() > deadline) throw new Error("cannot press " + sel + ": " + why);
         await new Promise((r) => setTimeout(r, 16));
       }`,
      selector,
      position ?? null,
      timeout,
    );
  }

  async #pointer(actions, moved) {
    await this.#cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
    });
    if (moved) this.pointer = moved;
  }

  // Presses of the right or middle button go to the X server (xdotool, XTEST) at the
  // point of the window: WebKitGTK's automation reports their release as a release of the
  // left button and keeps the button held in every later event (buttons = 3).
  async #xClickAt(x, y, button, clickCount) {
    const rect = await this.#cmd("GET", "/window/rect");
    const X = String(Math.round(rect.x + x));
    const Y = String(Math.round(rect.y + y));
    const b = String({ left: 1, middle: 2, right: 3 }[button]);
    const r = spawnSync("xdotool", ["mousemove", "--sync", X, Y, "click", "--repeat", String(clickCount), b], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`xdotool failed: ${r.stderr || r.error}`);
    // The page has the events once a script runs after them.
    await this.script("await new Promise((r) => setTimeout(r, 0));");
    this.pointer = { x, y };
  }

  async #clickAt(x, y, button = "left", clickCount = 1) {
    if (button !== "left") return this.#xClickAt(x, y, button, clickCount);
    const b = BUTTONS[button];
    const actions = [{ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 0 }];
    for (let i = 0; i < clickCount; i++) actions.push({ type: "pointerDown", button: b }, { type: "pointerUp", button: b });
    await this.#pointer(actions, { x, y });
  }

  async click(selector, { button = "left", position, clickCount = 1, timeout } = {}) {
    const { x, y } = await this.#target(selector, position, timeout);
    await this.#clickAt(x, y, button, clickCount);
  }

  dblclick(selector, options = {}) {
    return this.click(selector, { ...options, clickCount: 2 });
  }

  async hover(selector, { position } = {}) {
    const { x, y } = await this.#target(selector, position);
    await this.mouse.move(x, y);
  }

  // Every turn is a wheel source of its own: WebKit delivers the difference from the
  // source's previous scroll, so a second turn of the same size would arrive as nothing.
  async #wheel(deltaX, deltaY) {
    const { x, y } = this.pointer;
    await this.#cmd("POST", "/actions", {
      actions: [
        {
          type: "wheel",
          id: `wheel-${++wheelTurns}`,
          actions: [{ type: "scroll", x: Math.round(x), y: Math.round(y), deltaX: Math.round(deltaX), deltaY: Math.round(deltaY), origin: "viewport", duration: 0 }],
        },
      ],
    });
  }

  #keys(actions) {
    return this.#cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  // "Control+Shift+Slash": the modifiers held while the last key goes down and up.
  #press(keys) {
    const parts = keys === "+" ? ["+"] : keys.split("+").map((k, i, all) => (k === "" && i === all.length - 1 ? "+" : k)).filter(Boolean);
    const values = parts.map(keyValue);
    const actions = [];
    for (const v of values) actions.push({ type: "keyDown", value: v });
    for (const v of [...values].reverse()) actions.push({ type: "keyUp", value: v });
    return this.#keys(actions);
  }

  #type(text) {
    const actions = [];
    for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
    return this.#keys(actions);
  }

  async focus(selector) {
    await this.waitForSelector(selector, { state: "attached" });
    await this.script(`query(__args[0]).focus();`, selector);
  }

  // Focuses the field by a click, selects its text and types over it (a Backspace for "").
  async fill(selector, value) {
    await this.click(selector);
    await this.script(`const e = query(__args[0]); e.focus(); e.select ? e.select() : document.execCommand("selectAll");`, selector);
    if (value === "") await this.#press("Backspace");
    else await this.#type(value);
  }

  async type(selector, text) {
    await this.focus(selector);
    await this.#type(text);
  }

  async #element(selector, body) {
    await this.waitForSelector(selector, { state: "attached" });
    return this.script(`const e = query(__args[0]); ${body}`, selector);
  }
  getAttribute(selector, name) {
    return this.#element(selector, `return e.getAttribute(${JSON.stringify(name)});`);
  }
  textContent(selector) {
    return this.#element(selector, "return e.textContent;");
  }
  inputValue(selector) {
    return this.#element(selector, "return e.value;");
  }
  isDisabled(selector) {
    return this.#element(selector, "return !!e.disabled;");
  }
  async isEnabled(selector) {
    return !(await this.isDisabled(selector));
  }
  isVisible(selector) {
    return this.script("return visible(query(__args[0]));", selector);
  }
  $$eval(selector, fn, arg) {
    return this.script(`return await (${fn.toString()})(queryAll(__args[0]), __args[1]);`, selector, arg === undefined ? null : arg);
  }
  locator(selector) {
    return {
      count: () => this.script("return queryAll(__args[0]).length;", selector),
      allTextContents: () => this.script("return queryAll(__args[0]).map((e) => e.textContent);", selector),
      boundingBox: async () => {
        await this.waitForSelector(selector, { state: "attached" });
        return this.script(
          "const r = query(__args[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };",
          selector,
        );
      },
    };
  }

  // Only "dialog": the handler gets the next alert, confirm or prompt of the page.
  once(event, handler) {
    if (event !== "dialog") throw new Error(`no ${event} events in WebKit pages`);
    const watch = async () => {
      for (let i = 0; i < 400; i++) {
        try {
          const text = await this.#cmd("GET", "/alert/text");
          handler({
            message: () => text,
            accept: () => this.#cmd("POST", "/alert/accept", {}),
            dismiss: () => this.#cmd("POST", "/alert/dismiss", {}),
          });
          return;
        } catch {
          await sleep(25);
        }
      }
    };
    void watch();
  }

  // WebKit's picture waits for the next drawing of the page, which a still page never
  // makes: a pixel at an alpha too low to show keeps it drawing until the picture is in.
  async screenshot({ path }) {
    await this.script(`
      const dot = document.createElement("div");
      dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0.001;pointer-events:none;z-index:2147483647";
      document.documentElement.appendChild(dot);
      let n = 0;
      const tick = () => {
        if (++n > 600) return dot.remove();
        dot.style.opacity = n % 2 ? "0.001" : "0.002";
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.__stopShotDot = () => { n = 1e9; dot.remove(); };`);
    const data = await this.#cmd("GET", "/screenshot", undefined, 60_000);
    await this.script("window.__stopShotDot?.();");
    writeFileSync(path, Buffer.from(data, "base64"));
    return path;
  }

  async close() {
    await this.goto("about:blank");
    this.release();
  }
}

