// The main window's view: menus on right-click, cover clicks, window sizing, controls,
// equalizer, lyrics and toasts, over the fake host.
import { assert, assertEqual, openPage, run, test } from "./lib/harness.mjs";
import { COVER, broadcasts, fillPlaylist, menuClosesOnNextClick, track, tracks } from "./lib/fixtures.mjs";

const sizes = async (p) =>
  (await p.calls(["plugin:window|set_size", "plugin:window|set_min_size", "plugin:window|set_max_size"])).map(
    (c) => `${c.name.split("|")[1]} ${c.args.value ? `${c.args.value.width}x${c.args.value.height}` : "none"}`,
  );

test("first show sizes the window to the layout: title bar, square cover, controls, playlist", async () => {
  const p = await openPage({ viewport: { width: 320, height: 840 } });
  await p.waitForCall("plugin:window|set_max_size", 2);
  assertEqual(await sizes(p), ["set_min_size none", "set_max_size none", "set_size 320x840", "set_min_size 320x590", "set_max_size 480x8000"]);
  const heights = await p.page.evaluate(() =>
    [".title-bar", ".album-art", ".player-controls", ".playlist-panel"].map((s) => Math.round(document.querySelector(s).getBoundingClientRect().height)),
  );
  assertEqual(heights, [32, 318, 138, 350], "the parts fill the window exactly (cover inside the 1 px frame)");
  await p.close();
});

test("entering compact mode from the title bar sizes the window to 80 and shows the compact player", async () => {
  const p = await openPage();
  await p.waitForCall("plugin:window|set_max_size", 2);
  await p.clearCalls();
  await p.page.click('.title-bar button[title="Compact Mode"]');
  await p.waitForCall("plugin:window|set_max_size", 2);
  assertEqual((await sizes(p)).slice(2), ["set_size 320x80", "set_min_size 320x80", "set_max_size 480x80"]);
  assert(await p.page.isVisible(".compact-player"), "compact player shown");
  assertEqual(await p.page.locator(".title-bar").count(), 0, "no title bar in compact mode");
  assertEqual((await broadcasts(p)).filter((b) => "isCompact" in b), [{ isCompact: true }]);
  await p.page.click('button[title="Exit Compact Mode"]');
  await p.page.waitForSelector(".title-bar");
  await p.close();
});

test("a double click on the title bar enters compact mode; on its buttons it does not", async () => {
  const p = await openPage();
  await p.page.dblclick('.title-bar button[title="Minimize"]');
  await p.waitForCall("plugin:window|minimize", 2);
  assertEqual((await broadcasts(p)).filter((b) => "isCompact" in b), []);
  await p.page.dblclick(".title-bar", { position: { x: 150, y: 16 } });
  await p.page.waitForSelector(".compact-player");
  assertEqual((await p.calls("plugin:window|start_dragging")).length, 1, "only the first press drags");
  await p.close();
});

test("the volume bar lights up for a while after the volume changes elsewhere", async () => {
  const p = await openPage();
  await p.page.mouse.move(300, 10);
  assertEqual(await p.page.getAttribute(".volume", "data-lit"), "false");
  await p.emit("sync-settings", { volume: 0.3 });
  await p.page.waitForSelector('.volume[data-lit="true"]');
  assertEqual(await p.page.evaluate(() => document.querySelector(".volume-fill").style.width), "30%");
  await p.page.waitForSelector('.volume[data-lit="false"]', { timeout: 3000 });
  await p.close();
});

test("a resize notice with the playlist open keeps the user's height; too short snaps back", async () => {
  const p = await openPage();
  await p.waitForCall("plugin:window|set_max_size", 2);
  await p.page.waitForTimeout(150);
  await p.clearCalls();
  await p.answer("plugin:window|inner_size", { width: 320, height: 900 });
  await p.emitTo("window:resized", { width: 320, height: 900 });
  await p.waitForCall("plugin:window|set_max_size", 1);
  assertEqual(await sizes(p), ["set_min_size 320x590", "set_max_size 480x8000"]);
  assertEqual(await broadcasts(p), [], "the playlist height is not broadcast");
  await p.clearCalls();
  await p.answer("plugin:window|inner_size", { width: 320, height: 500 });
  await p.emitTo("window:resized", { width: 320, height: 500 });
  await p.waitForCall("plugin:window|set_size", 1);
  assertEqual((await sizes(p)).filter((s) => s.startsWith("set_size")), ["set_size 320x590"]);
  await p.close();
});

for (const [where, selector] of [
  ["title bar", ".title-bar"],
  ["cover art", ".album-art"],
  ["controls", ".player-controls"],
  ["playlist header", ".playlist-header"],
]) {
  test(`right-clicking the ${where} opens the window menu with the current flags`, async () => {
    const p = await openPage();
    await p.page.click(selector, { button: "right", position: { x: 120, y: 12 } });
    const calls = await p.waitForCall("show_context_menu");
    assertEqual(calls.map((c) => c.args), [{ isAlwaysOnTop: false, isCompact: false }]);
    await p.close();
  });
}

test("menu events: always-on-top written directly, compact toggled, settings opened, edit only for an existing row", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(5));
  await p.clearCalls();
  await p.emit("menu-always-on-top", true);
  await p.emit("track-action-edit", 7);
  await p.emit("track-action-edit", 2);
  await p.emit("menu-settings");
  await p.waitForCall("open_settings_window");
  assertEqual((await p.calls("open_tag_editor")).map((c) => c.args), [{ path: "/music/3.mp3" }]);
  assertEqual(await p.calls("plugin:window|set_always_on_top"), [], "no window call for the menu's always-on-top");
  await p.page.click(".title-bar", { button: "right", position: { x: 120, y: 16 } });
  const menus = await p.waitForCall("show_context_menu");
  assertEqual(menus[0].args, { isAlwaysOnTop: true, isCompact: false });
  await p.emit("menu-compact-mode");
  await p.page.waitForSelector(".compact-player");
  await p.close();
});

test("a cover click toggles the lyrics once per 400 ms; none right after a native menu or while the equalizer is open", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(2));
  const lyricsFlags = async () => (await broadcasts(p)).filter((b) => "isLyricsOpen" in b).map((b) => b.isLyricsOpen);
  // Two clicks in quick succession (one input sequence, so a busy machine cannot space them).
  await p.page.dblclick(".album-art", { position: { x: 100, y: 100 } });
  await p.page.waitForTimeout(450);
  assertEqual(await lyricsFlags(), [true], "two quick clicks toggle once");
  await menuClosesOnNextClick(p, "show_context_menu");
  await p.page.click(".album-art", { button: "right", position: { x: 100, y: 100 } });
  await p.page.click(".album-art", { position: { x: 100, y: 100 } });
  assertEqual(await lyricsFlags(), [true], "the click that closes the menu does nothing");
  await p.page.waitForTimeout(450);
  await p.page.click('button[aria-label="Equalizer"]');
  await p.page.click(".eq-overlay", { position: { x: 8, y: 8 } });
  await p.page.waitForTimeout(50);
  assertEqual(await lyricsFlags(), [true], "no toggle with the equalizer open");
  await p.close();
});

test("without a current track a cover click does nothing", async () => {
  const p = await openPage();
  await p.page.click(".album-art", { position: { x: 100, y: 100 } });
  await p.page.waitForTimeout(50);
  assertEqual((await broadcasts(p)).filter((b) => "isLyricsOpen" in b), []);
  await p.close();
});

test("a cover press that moves 5 px is a click; 6 px starts a window drag", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(1));
  const { mouse } = p.page;
  await mouse.move(100, 100);
  await mouse.down();
  await mouse.move(105, 100);
  await mouse.up();
  assertEqual(await p.calls("plugin:window|start_dragging"), []);
  assertEqual((await broadcasts(p)).filter((b) => "isLyricsOpen" in b), [{ isLyricsOpen: true }]);
  await p.page.waitForTimeout(450);
  await mouse.move(100, 100);
  await mouse.down();
  await mouse.move(100, 106);
  await mouse.up();
  assertEqual((await p.calls("plugin:window|start_dragging")).length, 1);
  assertEqual((await broadcasts(p)).filter((b) => "isLyricsOpen" in b).length, 1, "a drag does not toggle");
  await p.close();
});

test("caption: title and artist or their stand-ins, the synchronized line only once it has begun", async () => {
  const p = await openPage();
  const caption = () => p.page.evaluate(() => ({
    title: document.querySelector(".caption-title").textContent,
    artist: document.querySelector(".caption-artist").textContent,
    lyric: document.querySelector(".caption-lyric").textContent,
  }));
  assertEqual(await caption(), { title: "No Track Selected", artist: "Unknown Artist", lyric: "" });
  await p.emit("sync-settings", {
    currentTrack: { ...track(1, { artist: "Band", cover: COVER, lyrics: "[00:05.00][Chorus] Hello\n[00:09.00]World" }), id: "x" },
  });
  await p.emit("time-update", 2);
  await p.page.waitForFunction(() => document.querySelector(".caption-title").textContent === "Song 1");
  assertEqual((await caption()).lyric, "", "hidden before the first line");
  assertEqual(await p.page.getAttribute(".caption", "data-mode"), "plain");
  await p.emit("time-update", 5.5);
  await p.page.waitForFunction(() => document.querySelector(".caption-lyric").textContent === "Hello");
  assertEqual(await p.page.getAttribute(".caption", "data-mode"), "lyric");
  await p.close();
});

// The steps a changing lyric line goes through, as the style sheet draws them: opacity, and
// the vertical offset or the scale its transform makes.
test("lyric line steps: each step's look in the caption, the compact row and the overlay", async () => {
  const p = await openPage();
  const looks = await p.page.evaluate(() => {
    const cases = [
      ["caption-lyric-synced", {}, "enter", "0"],
      ["caption-lyric-synced", {}, "enter", "1"],
      ["caption-lyric-synced", {}, "enter", "2"],
      ["caption-lyric-synced", {}, "enter", "end"],
      ["caption-lyric-synced", {}, "leave", "1"],
      ["caption-lyric-synced", {}, "leave", "end"],
      ["compact-lyric-synced", {}, "enter", "0"],
      ["compact-lyric-synced", {}, "leave", "2"],
      ["compact-lyric-plain", {}, "enter", "1"],
      ["lyric-line inactive", { line: "previous", present: "true" }, "enter", "1"],
      ["lyric-line inactive", { line: "next", present: "true" }, "enter", "3"],
      ["lyric-line inactive", { line: "next", present: "true" }, "leave", "2"],
      ["lyric-line current", { line: "current", present: "true" }, "enter", "2"],
      ["lyric-line current", { line: "current", present: "false" }, "enter", "2"],
      ["lyric-line current", { line: "current", present: "true" }, "enter", "end"],
      ["lyric-line current", { line: "current", present: "true" }, "leave", "3"],
    ];
    return cases.map(([className, data, swap, step]) => {
      const el = document.createElement("span");
      el.className = className;
      Object.assign(el.dataset, data, { swap, step });
      document.body.appendChild(el);
      const st = getComputedStyle(el);
      const m = st.transform === "none" ? [1, 0, 0, 1, 0, 0] : st.transform.replace(/^matrix\(|\)$/g, "").split(",").map(Number);
      const look = `${className} ${data.line ?? ""} ${swap} ${step}: ${Number(st.opacity).toFixed(3)} y ${m[5].toFixed(2)} scale ${m[0].toFixed(3)}`;
      el.remove();
      return look;
    });
  });
  assertEqual(looks, [
    "caption-lyric-synced  enter 0: 0.000 y 8.00 scale 1.000",
    "caption-lyric-synced  enter 1: 0.333 y 5.33 scale 1.000",
    "caption-lyric-synced  enter 2: 0.667 y 2.67 scale 1.000",
    "caption-lyric-synced  enter end: 1.000 y 0.00 scale 1.000",
    "caption-lyric-synced  leave 1: 0.667 y -2.67 scale 1.000",
    "caption-lyric-synced  leave end: 0.000 y -8.00 scale 1.000",
    "compact-lyric-synced  enter 0: 0.000 y 5.00 scale 1.000",
    "compact-lyric-synced  leave 2: 0.333 y -3.33 scale 1.000",
    "compact-lyric-plain  enter 1: 0.333 y 0.00 scale 1.000",
    "lyric-line inactive previous enter 1: 0.303 y 6.22 scale 1.000",
    "lyric-line inactive next enter 3: 0.725 y -0.94 scale 1.000",
    "lyric-line inactive next leave 2: 0.252 y 0.00 scale 1.000",
    "lyric-line current current enter 2: 0.685 y 0.00 scale 1.018",
    "lyric-line current current enter 2: 0.685 y 0.00 scale 0.984",
    "lyric-line current current enter end: 1.000 y 0.00 scale 1.050",
    "lyric-line current current leave 3: 0.093 y 0.00 scale 1.050",
  ]);
  await p.close();
});

test("compact view: the lyric row waits for the first synchronized line; plain lyrics of section tags read Lyrics", async () => {
  const p = await openPage({ storage: { "melodrift-storage": JSON.stringify({ state: { isCompact: true }, version: 0 }) } });
  await p.page.waitForSelector(".compact-player");
  await p.emit("sync-settings", { currentTrack: { ...track(1, { lyrics: "[00:03.00]Late start" }), id: "x" } });
  await p.emit("time-update", 1);
  await p.page.waitForFunction(() => document.querySelector(".compact-title").textContent === "Song 1");
  assertEqual(await p.page.textContent(".compact-lyric"), "");
  await p.emit("time-update", 3);
  await p.page.waitForFunction(() => document.querySelector(".compact-lyric").textContent === "Late start");
  await p.emit("sync-settings", { currentTrack: { ...track(2, { lyrics: "[Verse 1]\n[Chorus]" }), id: "y" } });
  await p.page.waitForFunction(() => document.querySelector(".compact-lyric").textContent === "Lyrics");
  await p.close();
});

// The compact window's width runs from 320 to 480 px. Inside the 1 px frame: 12 px padding
// each side, the 48 px cover (its border included), the 18 px play/next column, the 16 px exit
// button and three 12 px gaps leave the middle column 318 - 24 - 48 - 18 - 16 - 36 px. The
// title takes that less the time and the 8 px between them, up to its own 180 px cap.
for (const { width, name, duration, middle, title } of [
  { width: 320, name: "A rather long track title that needs the room", duration: 4503, middle: 176, title: (w) => w.middle - w.time - 8 },
  { width: 320, name: "A rather long track title that needs the room", duration: 200, middle: 176, title: (w) => w.middle - w.time - 8 },
  { width: 480, name: "A rather long track title that needs the room, and then some more", duration: 4503, middle: 336, title: () => 180 },
]) {
  test(`compact view at ${width} px, ${duration} s: the title takes the width its line leaves it`, async () => {
    const p = await openPage({ viewport: { width, height: 80 }, storage: { "melodrift-storage": JSON.stringify({ state: { isCompact: true }, version: 0 }) } });
    await p.page.waitForSelector(".compact-player");
    await p.emit("sync-settings", { currentTrack: { ...track(1, { name, duration }), id: "x" } });
    await p.page.waitForFunction((d) => document.querySelector(".compact-time").textContent.endsWith(d), `${Math.floor(duration / 60)}:${String(duration % 60).padStart(2, "0")}`);
    const w = await p.page.evaluate(() =>
      Object.fromEntries(["cover", "middle", "title", "time"].map((k) => [k, document.querySelector(`.compact-${k}`).getBoundingClientRect().width])),
    );
    assertEqual(Math.round(w.cover), 48, "the cover with its border");
    assertEqual(Math.round(w.middle), middle, `the middle column (${JSON.stringify(w)})`);
    assertEqual(Math.round(w.title), Math.round(title(w)), `the title (${JSON.stringify(w)})`);
    await p.close();
  });
}

test("controls: times as m:ss, 0:00 and an empty bar without a duration, repeat steps off-all-one-off", async () => {
  const p = await openPage();
  await p.emit("sync-settings", { currentTrack: { ...track(1, { duration: 4503 }), id: "x" } });
  await p.emit("time-update", 125.9);
  await p.page.waitForFunction(() => document.querySelector('[data-time="duration"]').textContent === "75:03");
  assertEqual(await p.page.textContent('[data-time="position"]'), "2:05");
  await p.emit("sync-settings", { currentTrack: { ...track(1, { duration: null }), id: "x" } });
  await p.page.waitForFunction(() => document.querySelector('[data-time="duration"]').textContent === "0:00");
  const seek = await p.page.evaluate(() => {
    const r = document.querySelector('input[aria-label="Seek"]');
    return [r.max, document.querySelector(".seek-bar .bar-fill").style.width];
  });
  assertEqual(seek, ["100", "0%"]);
  const titles = [];
  for (let i = 0; i < 4; i++) {
    titles.push(await p.page.getAttribute('button[aria-label="Repeat"]', "title"));
    await p.page.click('button[aria-label="Repeat"]');
  }
  assertEqual(titles, ["Repeat: off", "Repeat: all", "Repeat: one", "Repeat: off"]);
  await p.close();
});

test("seek drag sends the first position at once and at most one per 150 ms", async () => {
  const p = await openPage();
  await p.emit("sync-settings", { currentTrack: { ...track(1, { duration: 100 }), id: "x" } });
  await p.page.waitForFunction(() => document.querySelector('input[aria-label="Seek"]').max === "100");
  await p.page.evaluate(() => {
    const input = document.querySelector('input[aria-label="Seek"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    for (const v of [10, 20, 30]) {
      setter.call(input, String(v));
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }
  });
  await p.page.waitForTimeout(50);
  assertEqual((await p.calls("seek_track")).map((c) => c.args.seconds), [10]);
  assertEqual(await p.page.textContent('[data-time="position"]'), "0:30", "the held position is shown");
  await p.page.evaluate(() => window.dispatchEvent(new PointerEvent("pointerup")));
  // Released anywhere: the bar follows the player's position (the last seek sent) again.
  await p.page.waitForFunction(() => document.querySelector('[data-time="position"]').textContent === "0:10");
  await p.close();
});

test("equalizer off: preset list and sliders disabled, while ON/OFF, reset and close still work", async () => {
  const p = await openPage();
  await p.page.click('button[aria-label="Equalizer"]');
  await p.page.waitForSelector(".eq-panel");
  await p.page.waitForTimeout(100);
  await p.clearCalls();
  await p.page.click(".eq-toggle");
  await p.page.waitForFunction(() => document.querySelector(".eq-toggle").textContent === "OFF");
  const state = await p.page.evaluate(() => ({
    preset: document.querySelector(".eq-preset select").disabled,
    sliders: [...document.querySelectorAll(".eq-range")].every((r) => r.disabled),
    pointer: getComputedStyle(document.querySelector(".eq-body")).pointerEvents,
  }));
  assertEqual(state, { preset: true, sliders: true, pointer: "none" });
  await p.page.click('button[title="Reset to Flat"]');
  await p.waitForCall("set_preamp");
  assertEqual((await p.calls("toggle_eq")).map((c) => c.args), [{ enabled: false }]);
  assertEqual(await p.page.getAttribute('button[aria-label="Equalizer"]', "title"), "Equalizer: Disabled");
  await p.page.click('button[aria-label="Close equalizer"]');
  await p.page.waitForSelector(".eq-panel", { state: "detached" });
  await p.close();
});

test("the equalizer layer and a toast come and go by transitions; a leaving box stays until its transition ends", async () => {
  const p = await openPage();
  const transitions = (cls) =>
    p.page.evaluate((c) => document.getAnimations().filter((a) => a.effect?.target?.classList?.contains(c)).map((a) => a.transitionProperty).sort(), cls);
  await p.page.click('button[aria-label="Equalizer"]');
  await p.page.waitForSelector('.eq-overlay[data-presence="shown"]');
  assert((await transitions("eq-overlay")).includes("opacity"), "the layer fades in");
  await p.page.click('button[aria-label="Equalizer"]');
  const leftAt = Date.now();
  await p.page.waitForSelector('.eq-overlay[data-presence="leave"]');
  assert((await transitions("eq-overlay")).includes("opacity"), "the layer fades out");
  await p.page.waitForSelector(".eq-overlay", { state: "detached" });
  assert(Date.now() - leftAt >= 200, `the layer stayed while it faded (${Date.now() - leftAt} ms)`);
  // A toast replaced by another leaves while the new one comes.
  await p.emit("show-toast", { message: "One", iconType: "shuffle" });
  await p.page.waitForSelector('.toast[data-presence="shown"]');
  await p.emit("show-toast", { message: "Two", iconType: "shuffle" });
  await p.page.waitForFunction(() => [...document.querySelectorAll(".toast")].map((t) => `${t.textContent}:${t.dataset.presence}`).join() === "One:leave,Two:shown");
  await p.page.waitForFunction(() => document.querySelectorAll(".toast").length === 1);
  await p.close();
});

test("a band's slider sends its gain as a linear factor; a double click resets it to 0 dB and Custom", async () => {
  const p = await openPage();
  await p.page.click('button[aria-label="Equalizer"]');
  await p.page.waitForSelector(".eq-panel");
  await p.page.waitForTimeout(100);
  await p.clearCalls();
  await p.page.evaluate(() => {
    const input = document.querySelector('input[aria-label="125Hz"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "6");
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await p.waitForCall("update_eq");
  const [first] = (await p.calls("update_eq")).map((c) => c.args);
  assertEqual([first.index, first.gain.toFixed(4)], [2, (10 ** (6 / 20)).toFixed(4)]);
  await p.page.dblclick(".eq-bands .eq-column:nth-child(3) .eq-track", { position: { x: 2, y: 20 } });
  await p.until(() => window.__fakeHost.calls.filter((c) => c.name === "update_eq").at(-1)?.args.gain === 1);
  assertEqual((await p.calls("update_eq")).at(-1).args, { index: 2, gain: 1 }, "the press set +16 dB, the double click 0 dB");
  assertEqual(await p.page.inputValue(".eq-preset select"), "Custom");
  await p.close();
});

// The equalizer open with the flat curve; answers the page's box of a slider's track.
async function openEq() {
  const p = await openPage();
  await p.page.click('button[aria-label="Equalizer"]');
  await p.page.waitForSelector(".eq-panel");
  await p.page.waitForTimeout(100);
  await p.clearCalls();
  return p;
}
const trackBox = (p, selector) => p.page.locator(`${selector} .eq-track`).boundingBox();
const BAND = (n) => `.eq-bands .eq-column:nth-child(${n + 1})`;
const PREAMP = ".eq-column.preamp";
const dB = (gain) => 20 * Math.log10(gain);
// Within one 0.1 dB step of the expected value (the press lands on a whole pixel) and on
// the 0.1 dB grid.
function assertDb(actual, expected, message) {
  assert(Math.abs(actual - expected) <= 0.15, `${message}: ${actual.toFixed(3)} dB, expected about ${expected}`);
  assert(Math.abs(actual * 10 - Math.round(actual * 10)) < 1e-6, `${message}: ${actual} dB is not on the 0.1 dB grid`);
}

test("a press at a height of a band's track sets 20 - 40 y/h dB", async () => {
  const p = await openEq();
  const box = await trackBox(p, BAND(4));
  for (const [fraction, expected] of [
    [0.25, 10],
    [0.75, -10],
    [0.1, 16],
    [0.5, 0],
  ]) {
    const before = (await p.calls("update_eq")).length;
    await p.page.mouse.click(box.x + box.width / 2, box.y + fraction * box.height);
    const calls = await p.waitForCall("update_eq", before + 1);
    const last = calls.at(-1).args;
    assertEqual(last.index, 4, `band at ${fraction}`);
    assertDb(dB(last.gain), expected, `a press at ${fraction * 100}% of the height`);
  }
  const knob = await p.page.evaluate((s) => document.querySelector(`${s} .eq-knob`).style.bottom, BAND(4));
  assert(Math.abs(parseFloat(knob) - 50) < 0.5, `the knob follows to the middle (${knob})`);
  await p.close();
});

test("a drag upward on a band raises it step by step; the preamp follows the same scale", async () => {
  const p = await openEq();
  const box = await trackBox(p, BAND(7));
  const x = box.x + box.width / 2;
  const { mouse } = p.page;
  await mouse.move(x, box.y + 0.75 * box.height);
  await mouse.down();
  for (let i = 1; i <= 5; i++) await mouse.move(x, box.y + (0.75 - i * 0.1) * box.height);
  // Past the top edge the value stays at the top of the scale.
  await mouse.move(x, box.y - 30);
  await mouse.up();
  const gains = (await p.waitForCall("update_eq", 7)).map((c) => (assertEqual(c.args.index, 7), dB(c.args.gain)));
  assertDb(gains[0], -10, "the press");
  assertDb(gains[5], 10, "the drag at a quarter of the height");
  assertDb(gains.at(-1), 20, "above the track");
  assert(gains.every((g, i) => i === 0 || g > gains[i - 1]), `every move raised the band: ${gains.map((g) => g.toFixed(1))}`);

  const pre = await trackBox(p, PREAMP);
  await mouse.click(pre.x + pre.width / 2, pre.y + 0.25 * pre.height);
  const [preamp] = (await p.waitForCall("set_preamp")).map((c) => dB(c.args.gain));
  assertDb(preamp, 10, "the preamp at a quarter of its height");
  await p.page.dblclick(`${PREAMP} .eq-track`);
  await p.until(() => window.__fakeHost.calls.filter((c) => c.name === "set_preamp").at(-1)?.args.gain === 1);
  await p.close();
});

test("after a press the arrows step the slider by 0.1 dB and no shortcut acts", async () => {
  const p = await openEq();
  const box = await trackBox(p, BAND(1));
  await p.page.mouse.click(box.x + box.width / 2, box.y + 0.25 * box.height);
  const [first] = (await p.waitForCall("update_eq")).map((c) => dB(c.args.gain));
  assertEqual(await p.page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "64Hz", "the band's control has the focus");
  assertEqual(await p.page.evaluate(() => document.querySelector('input[aria-label="64Hz"]').matches(":focus-visible")), false, "no focus ring after a press");
  for (const key of ["ArrowUp", "ArrowUp", "ArrowRight", "ArrowDown", "ArrowLeft", "ArrowLeft"]) await p.page.keyboard.press(key);
  const steps = (await p.waitForCall("update_eq", 7)).slice(1).map((c) => Math.round((dB(c.args.gain) - first) * 10) / 10);
  assertEqual(steps, [0.1, 0.2, 0.3, 0.2, 0.1, 0], "up and right raise, down and left lower");
  assertEqual(await p.calls("set_volume"), [], "the arrows did not change the volume");
  assertEqual((await broadcasts(p)).filter((b) => "volume" in b), [], "nor broadcast one");
  assertEqual(await p.page.evaluate(() => window.__fakeHost.emitted.filter((e) => e.event.startsWith("system-")).length), 0, "nor sent a player event");
  await p.close();
});

test("lyrics overlay: three synchronized lines, and the wheel sizes the text within 12 to 50", async () => {
  const p = await openPage({ storage: { "melodrift-storage": JSON.stringify({ state: { lyricsFontSize: 50 }, version: 0 }) } });
  await p.emit("sync-settings", {
    currentTrack: { ...track(1, { lyrics: "[00:01.00]One\n[00:02.00][Verse] Two\n[00:03.00]Three" }), id: "x" },
    isLyricsOpen: true,
  });
  await p.page.waitForSelector(".lyrics-synced");
  const lines = () => p.page.evaluate(() => [...document.querySelectorAll(".lyric-line")].filter((e) => getComputedStyle(e).position !== "absolute").map((e) => [e.dataset.line, e.textContent]));
  assertEqual((await lines()).map((l) => l[1]), [" ", "...", "One"], "before the first line");
  await p.emit("time-update", 2);
  await p.page.waitForFunction(() => document.querySelector('[data-line="current"]')?.textContent === "[Verse] Two");
  await p.page.waitForTimeout(400);
  assertEqual((await lines()).map((l) => l[1]), ["One", "[Verse] Two", "Three"], "raw texts around the current line");
  await p.page.mouse.move(150, 150);
  await p.page.mouse.wheel(0, -100);
  await p.page.waitForTimeout(50);
  assertEqual((await broadcasts(p)).filter((b) => "lyricsFontSize" in b).map((b) => b.lyricsFontSize), [50]);
  // One notch at a time: WebKit merges wheel events that come faster than the page takes them.
  const current = () => p.page.evaluate(() => document.querySelector('[data-line="current"]').style.fontSize);
  for (let i = 1; i <= 40; i++) {
    await p.page.mouse.wheel(0, 100);
    await p.page.waitForFunction((px) => document.querySelector('[data-line="current"]').style.fontSize === px, `${Math.max(12, 50 - i)}px`);
  }
  assertEqual(await current(), "12px");
  const sizesSent = (await broadcasts(p)).filter((b) => "lyricsFontSize" in b).map((b) => b.lyricsFontSize);
  assertEqual(sizesSent.at(-1), 12, "stops at 12");
  assertEqual(Math.min(...sizesSent), 12);
  await p.close();
});

test("the CJK lyrics faces are not in the document until the overlay shows one; then its text is drawn in it", async () => {
  const p = await openPage({ storage: { "melodrift-storage": JSON.stringify({ state: { lyricsFontFamily: "Noto Sans JP" }, version: 0 }) } });
  const faces = () =>
    p.page.evaluate(async () => {
      await document.fonts.ready;
      const jp = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Noto Sans JP");
      return { all: jp.length, loaded: jp.filter((f) => f.status === "loaded").length };
    });
  await p.page.waitForSelector(".player-controls");
  assertEqual(await faces(), { all: 0, loaded: 0 }, "at start");
  await p.emit("sync-settings", { currentTrack: { ...track(1, { lyrics: "[00:00.00]\u65e5\u672c\u8a9e\u306e\u6b4c" }), id: "x" }, isLyricsOpen: true });
  await p.emit("time-update", 1);
  await p.page.waitForFunction(() => document.querySelector('[data-line="current"]')?.textContent === "\u65e5\u672c\u8a9e\u306e\u6b4c");
  await p.page.waitForFunction(() => document.fonts.status === "loaded");
  const shown = await faces();
  assert(shown.all > 100 && shown.loaded > 0, `the family's slices registered and the line's loaded: ${JSON.stringify(shown)}`);
  await p.close();
});

test("plain lyrics scroll in the overlay; a track without lyrics text keeps the overlay closed", async () => {
  const p = await openPage();
  await p.emit("sync-settings", { currentTrack: { ...track(1, { lyrics: "[ti:Song]\nFirst verse\nSecond" }), id: "x" }, isLyricsOpen: true });
  await p.page.waitForSelector(".lyrics-plain");
  assertEqual(await p.page.textContent(".lyrics-plain"), "First verse\nSecond");
  await p.emit("sync-settings", { currentTrack: { ...track(2), id: "y" } });
  await p.page.waitForSelector(".lyrics-overlay", { state: "detached" });
  await p.close();
});

test("a light custom slot makes the lyrics overlay light; rose keeps it dark", async () => {
  const p = await openPage();
  await p.emit("sync-settings", {
    currentTrack: { ...track(1, { lyrics: "Plain words" }), id: "x" },
    isLyricsOpen: true,
    theme: "custom1",
    customBackgroundColor: "#f0f9ff",
  });
  await p.page.waitForSelector('.lyrics-overlay[data-light="true"]');
  assertEqual(await p.page.evaluate(() => getComputedStyle(document.querySelector(".lyrics-plain")).color), "rgb(15, 23, 42)");
  await p.emit("sync-settings", { theme: "rose" });
  await p.page.waitForSelector('.lyrics-overlay[data-light="false"]');
  await p.close();
});

test("toasts: an 'off' message dims its icon, a message without icon type shows text only", async () => {
  const p = await openPage();
  await p.emit("show-toast", { message: "Shuffle Disabled", iconType: "shuffle" });
  await p.page.waitForSelector(".toast");
  assertEqual(await p.page.getAttribute(".toast-icon", "class"), "lucide lucide-shuffle toast-icon dim");
  await p.emit("show-toast", { message: "Always on Top: ON" });
  await p.page.waitForFunction(() => [...document.querySelectorAll(".toast span")].some((s) => s.textContent === "Always on Top: ON"));
  await p.page.waitForTimeout(300);
  assertEqual(await p.page.locator(".toast svg").count(), 0);
  await p.close();
});

test("the frame has its 1 px border except on macOS and while the platform is unknown", async () => {
  const border = (p) => p.page.evaluate(() => getComputedStyle(document.querySelector(".main-view")).borderTopWidth);
  let p = await openPage();
  await p.page.waitForSelector('.main-view[data-platform="windows"]');
  assertEqual(await border(p), "1px");
  await p.close();
  p = await openPage({ answers: { "plugin:os|os_type": "macos" } });
  await p.page.waitForSelector('.main-view[data-platform="macos"]');
  assertEqual(await border(p), "0px");
  await p.close();
});

await run();
