// The tag editor window's view over the fake host: loading from the address,
// typing into the fields with the window's shortcuts active, drops, and saving.
import { assert, assertEqual, openPage, run, test } from "./lib/harness.mjs";
import { COVER } from "./lib/fixtures.mjs";

const PATH = "/music/a+b é.mp3";
const TRACK = {
  path: PATH,
  name: "Old Title",
  artist: "Old Artist",
  album: "Old Album",
  duration: 200,
  cover: COVER,
  lyrics: null,
  startTime: null,
  endTime: null,
};

function open(extra = {}) {
  return openPage({
    label: "tag_editor",
    search: `?window=tag_editor&path=${encodeURIComponent(PATH)}`,
    viewport: { width: 600, height: 700 },
    answers: { get_track_metadata: TRACK, get_image_base64: "data:image/png;base64,iVBORw0KGgo=", ...extra },
  });
}

const systemEvents = (p) =>
  p.page.evaluate(() => window.__fakeHost.emitted.filter((e) => e.event.startsWith("system-")).map((e) => e.event));

test("loads the file named in the address and saves what was typed, Space included", async () => {
  const p = await open();
  await p.page.waitForSelector("[data-field=name]");
  assertEqual((await p.calls("get_track_metadata")).map((c) => c.args), [{ path: PATH }]);
  assertEqual(await p.page.textContent(".md-path"), PATH);
  await p.page.fill("[data-field=name]", "");
  await p.page.type("[data-field=name]", "New Title");
  await p.page.fill("[data-field=artist]", "");
  await p.page.click("[data-field=lyrics]");
  await p.page.keyboard.type("[00:01.00]one two");
  assertEqual(await systemEvents(p), [], "Space typed into the fields stays in them");
  const bar = await p.page.evaluate(() => Math.round(document.querySelector(".md-tag-titlebar").getBoundingClientRect().height));
  assertEqual(bar, 36, "title bar height");
  await p.page.click("[data-action=save]");
  const saves = await p.waitForCall("save_track_metadata");
  assertEqual(saves.map((c) => c.args), [
    { path: PATH, update: { ...TRACK, name: "New Title", artist: null, lyrics: "[00:01.00]one two" } },
  ]);
  await p.waitForCall("plugin:window|close");
  assertEqual(p.errors, []);
  await p.close();
});

test("outside the fields Space toggles playback, and an audio drag shows the overlay that lets the pointer through", async () => {
  const p = await open();
  await p.page.waitForSelector("[data-field=name]");
  await p.page.click(".md-tag-title");
  await p.page.keyboard.press("Space");
  await p.until(() => window.__fakeHost.emitted.some((e) => e.event === "system-toggle"));
  await p.emitTo("window:drag-drop", { type: "enter", paths: ["/music/other.flac"] }, "tag_editor");
  await p.page.waitForSelector("[data-overlay=audio]");
  const overlay = await p.page.evaluate(() => {
    const el = document.querySelector("[data-overlay=audio]");
    const r = el.getBoundingClientRect();
    const view = document.querySelector(".md-tag-editor").getBoundingClientRect();
    return { pointer: getComputedStyle(el).pointerEvents, left: r.x - view.x, top: r.y - view.y, right: view.right - r.right };
  });
  assertEqual(overlay, { pointer: "none", left: 8, top: 8, right: 8 }, "8 px inside the editor on every side");
  await p.emitTo("window:drag-drop", { type: "leave" }, "tag_editor");
  await p.page.waitForSelector("[data-overlay=audio]", { state: "detached" });
  await p.close();
});

test("a dropped image replaces the cover shown; a failed save alerts and keeps the window open", async () => {
  const p = await open();
  await p.page.waitForSelector("img[alt=Cover]");
  await p.emitTo("window:drag-drop", { type: "drop", paths: ["/pics/front.PNG"], position: { x: 40, y: 80 } }, "tag_editor");
  await p.until(() => document.querySelector("img[alt=Cover]")?.getAttribute("src")?.startsWith("data:image/png"));
  await p.answerFn("save_track_metadata", "() => { throw 'File not found'; }");
  const dialog = new Promise((resolve) => p.page.once("dialog", (d) => d.accept().then(() => resolve(d.message()))));
  await p.page.click("[data-action=save]");
  assertEqual(await dialog, "Failed to save metadata: File not found");
  const saves = await p.calls("save_track_metadata");
  assertEqual(saves[0].args.update.cover, "data:image/png;base64,iVBORw0KGgo=");
  assertEqual((await p.calls("plugin:window|close")).length, 0);
  assert(await p.page.isEnabled("[data-action=save]"), "Save can be pressed again");
  await p.close();
});

// WCAG contrast of an element's text over what is drawn behind it (its own and its
// ancestors' background colours, composited), evaluated in the page.
function textContrast(selector) {
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (m) {
      const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [r, g, b, a];
    }
    // color(srgb r g b / a), as color-mix() may compute
    const n = c.match(/color\(srgb ([^)]+)\)/);
    const [r, g, b, a = 1] = n[1].split(/[ /]+/).filter(Boolean).map(Number);
    return [r * 255, g * 255, b * 255, a];
  };
  const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3])).concat(1);
  const el = document.querySelector(selector);
  const layers = [];
  for (let e = el; e; e = e.parentElement) layers.push(parse(getComputedStyle(e).backgroundColor));
  let bg = [255, 255, 255, 1];
  for (const layer of layers.reverse()) bg = over(layer, bg);
  const fg = over(parse(getComputedStyle(el).color), bg);
  const lum = (c) =>
    c.slice(0, 3).map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
  return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
}

test("the path line's text has a contrast of at least 4.5:1 in every built-in theme", async () => {
  const low = [];
  for (const theme of ["dark", "zest", "vibrant", "midnight", "snow", "mica", "rose", "parchment"]) {
    const p = await openPage({
      label: "tag_editor",
      search: `?window=tag_editor&path=${encodeURIComponent(PATH)}`,
      viewport: { width: 600, height: 700 },
      storage: { "melodrift-storage": JSON.stringify({ state: { activeTheme: theme }, version: 0 }) },
      answers: { get_track_metadata: TRACK },
    });
    await p.page.waitForSelector(".md-path");
    await p.page.waitForTimeout(350); // the theme's colour transitions
    const ratio = await p.page.evaluate(textContrast, ".md-path");
    if (!(ratio >= 4.5)) low.push(`${theme} ${ratio}:1`);
    await p.close();
  }
  assertEqual(low, [], "themes where the path is hard to read");
});

await run();
