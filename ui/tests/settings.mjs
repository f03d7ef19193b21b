// The settings window's view over the fake host: its frame and layout at the
// window's sizes, the panes' calls, and shortcut recording from real key presses.
import { assert, assertEqual, openPage, run, test } from "./lib/harness.mjs";

const SETTINGS = { label: "settings", search: "?window=settings" };
const answers = {
  "plugin:app|name": "MELODRIFT BETA",
  check_file_associations: { ".mp3": true, ".flac": false, ".wav": false, ".m4a": false, ".ogg": false, ".m3u": false, ".pls": false, ".cue": true },
};

const box = (p, selector) =>
  p.page.evaluate((s) => {
    const r = document.querySelector(s)?.getBoundingClientRect();
    return r ? { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) } : null;
  }, selector);

const columns = (p, selector) =>
  p.page.evaluate((s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(" ").length, selector);

// Page events this window sent, leaving out the settings broadcasts.
const sent = async (p) =>
  (await p.calls("plugin:event|emit")).filter((c) => c.args.event !== "sync-settings").map((c) => [c.args.event, c.args.payload]);

test("the window at its first size: 36 px header, 224 px side bar, the General pane with its associations", async () => {
  const p = await openPage({ ...SETTINGS, answers, viewport: { width: 760, height: 800 } });
  await p.page.waitForSelector('[data-extension=".mp3"].is-on');
  assertEqual((await box(p, ".md-window-header")).h, 36, "header height");
  assertEqual((await box(p, ".md-sidebar")).w, 224, "side bar width");
  assertEqual(await p.page.textContent(".md-pane-heading h2"), "General");
  assertEqual(
    await p.page.$$eval(".md-ext-button.is-on", (b) => b.map((x) => x.textContent)),
    [".MP3", ".CUE"],
  );
  // The fake host is a Linux one whose desktop has a default-applications settings page.
  assert(await p.page.isVisible("text=Default Applications Help"), "the desktop's help box on Linux");
  assert(!(await p.page.isVisible("text=Windows Association Help")), "no Windows help box on Linux");
  const footer = await box(p, ".md-sidebar-footer");
  assert(footer.y + footer.h <= 800 && footer.y > 600, `the version sits at the bottom of the side bar (${JSON.stringify(footer)})`);
  await p.page.click('[data-extension=".flac"]');
  await p.page.waitForSelector('[data-extension=".flac"].is-on');
  await p.page.waitForSelector(".toast");
  assertEqual(await p.page.textContent(".toast"), "Associated .FLAC");
  assertEqual(p.errors, [], "no page errors");
  await p.close();
});

test("the appearance grids follow the window width", async () => {
  for (const [width, themeColumns, lyricsColumns] of [
    [670, 2, 1],
    [1000, 3, 2],
  ]) {
    const p = await openPage({ ...SETTINGS, answers, viewport: { width, height: 800 } });
    await p.page.click("[data-tab=appearance]");
    assertEqual(await columns(p, ".md-theme-grid"), themeColumns, `theme columns at ${width}`);
    assertEqual(await columns(p, ".md-lyrics-box"), lyricsColumns, `lyrics columns at ${width}`);
    await p.page.click("[data-theme-card=custom2]");
    await p.page.waitForSelector(".md-slot-editor");
    const slot = await box(p, "[data-theme-card=custom2]");
    const other = await box(p, "[data-theme-card=custom1]");
    assert(width < 768 ? slot.w === other.w : slot.w > other.w * 1.9, `the open slot spans two columns from 768 px (${slot.w} vs ${other.w})`);
    await p.close();
  }
});

test("the lyrics font choices of the CJK families are drawn in their bundled faces", async () => {
  const p = await openPage({ ...SETTINGS, answers, viewport: { width: 1000, height: 800 } });
  await p.page.click("[data-tab=appearance]");
  await p.page.waitForSelector('[data-font="Noto Sans SC"]');
  await p.page.waitForFunction(() => document.fonts.status === "loaded");
  const loaded = await p.page.evaluate(() =>
    ["Noto Sans JP", "Noto Sans KR", "Noto Sans SC"].map((family) => [
      family,
      [...document.fonts].some((f) => f.family.replace(/"/g, "") === family && f.status === "loaded"),
    ]),
  );
  assertEqual(loaded, [["Noto Sans JP", true], ["Noto Sans KR", true], ["Noto Sans SC", true]]);
  await p.close();
});

test("recording bindings from real key presses; no shortcut acts while recording", async () => {
  const p = await openPage({ ...SETTINGS, answers, viewport: { width: 760, height: 800 } });
  await p.page.click("[data-tab=shortcuts]");
  const record = async (id, keys) => {
    await p.page.click(`[data-shortcut=${id}]`);
    await p.page.waitForSelector(`[data-shortcut=${id}].is-recording`);
    await p.page.keyboard.press(keys);
    await p.page.waitForSelector(`[data-shortcut=${id}]:not(.is-recording)`);
    return p.page.textContent(`[data-shortcut=${id}]`);
  };
  assertEqual(await record("next_track", "Shift+Digit1"), "Shift+1");
  assertEqual(await record("prev_track", "Control+Shift+Slash"), "Ctrl+Shift+/");
  assertEqual(await record("toggle_lyrics", "Alt+KeyQ"), "Alt+Q");
  assertEqual(await record("play_pause", "Space"), "Space");
  assertEqual(await record("g_show_hide", "Control+Alt+KeyH"), "Ctrl+Alt+H");
  await p.page.click("[data-shortcut=volume_up]");
  await p.page.keyboard.press("Escape");
  assertEqual(await p.page.textContent("[data-shortcut=volume_up]"), "ArrowUp", "Escape keeps the binding");
  assertEqual(await sent(p), [], "no key acted while recording");
  const shortcuts = await p.page.evaluate(() =>
    window.__fakeHost.emitted.filter((e) => e.event === "sync-settings" && ("shortcuts" in e.payload || "globalShortcuts" in e.payload)).map((e) => e.payload).at(-1),
  );
  assertEqual(shortcuts, { globalShortcuts: { g_show_hide: "Ctrl+Alt+H" } });
  await p.close();
});

test("keys outside the recorder act on the player through relative events", async () => {
  const p = await openPage({ ...SETTINGS, answers, viewport: { width: 760, height: 800 } });
  await p.page.click("[data-tab=general]");
  await p.page.keyboard.press("Space");
  await p.page.keyboard.press("ArrowDown");
  await p.page.keyboard.press("Shift+BracketRight");
  await p.until(() => window.__fakeHost.emitted.filter((e) => e.event.startsWith("system-")).length >= 3);
  assertEqual(await sent(p), [
    ["system-toggle", null],
    ["system-volume-relative", -0.05],
    ["system-next-eq", null],
  ]);
  await p.close();
});

test("the fixed chips draw their arrows at the chip's size, from the bundled face", async () => {
  const p = await openPage({ ...SETTINGS, answers, viewport: { width: 760, height: 800 } });
  await p.page.click("[data-tab=shortcuts]");
  await p.page.waitForSelector(".md-binding.is-fixed");
  const arrows = await p.page.evaluate(async () => {
    await document.fonts.load('700 11px "Melodrift Key Arrows"', "\u2190\u2192");
    const out = [];
    for (const chip of document.querySelectorAll(".md-binding.is-fixed")) {
      const text = chip.firstChild;
      const size = parseFloat(getComputedStyle(chip).fontSize);
      for (const arrow of ["\u2190", "\u2192"]) {
        const at = text.textContent.indexOf(arrow);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 1);
        out.push([chip.textContent, arrow, Math.round((range.getBoundingClientRect().width / size) * 100) / 100]);
      }
    }
    return out;
  });
  assertEqual(arrows.map((a) => a[0]), ["Ctrl+\u2192", "Ctrl+\u2190", "\u2192 / Shift+\u2192", "\u2190 / Shift+\u2190"], "the four chips with arrows");
  for (const [chip, arrow, width] of arrows) assert(width >= 0.9, `${arrow} in "${chip}" is ${width} em wide, not the full em of the bundled face`);
  await p.close();
});

test("the Support pane opens the mail link and the review page", async () => {
  const p = await openPage({ ...SETTINGS, answers, viewport: { width: 760, height: 800 } });
  await p.page.click("[data-tab=support]");
  await p.page.waitForSelector("text=MELODRIFT BETA");
  await p.page.click("[data-action=feedback]");
  await p.page.click("[data-action=rate]");
  const urls = (await p.waitForCall("plugin:opener|open_url", 2)).map((c) => c.args.url);
  assert(urls[0].startsWith("mailto:") && urls[0].includes("?subject=MELODRIFT%20BETA%20Feedback&body=%0D%0A%0D%0A---"), urls[0]);
  assert(/^https:\/\//.test(urls[1]), urls[1]);
  assertEqual(await p.page.getAttribute(".md-logo-tile img", "src"), "/logo.png");
  const logo = await p.page.evaluate(() => document.querySelector(".md-logo-tile img").naturalWidth);
  assert(logo > 0, "the logo is served with the page");
  await p.close();
});

test("the main window registers stored global shortcuts through the lazily loaded service", async () => {
  const storage = {
    "melodrift-storage": JSON.stringify({ state: { globalShortcuts: { g_play_pause: "Cmd+Shift+K", g_next_track: null } }, version: 0 }),
  };
  const p = await openPage({ storage, viewport: { width: 320, height: 840 } });
  const calls = await p.waitForCall("plugin:global-shortcut|register");
  assertEqual(calls.map((c) => c.args.shortcuts), [["Command+Shift+K"]]);
  const chunk = await p.page.evaluate(() => performance.getEntriesByType("resource").some((r) => /globalShortcut-.*\.js$/.test(r.name)));
  assert(chunk, "the service came from its own chunk");
  await p.emitTo("global-shortcut:event", { id: calls[0].args.handler, shortcut: "Command+Shift+K", state: "Pressed" });
  await p.until(() => window.__fakeHost.emitted.some((e) => e.event === "system-toggle"));
  await p.close();
});

await run();
