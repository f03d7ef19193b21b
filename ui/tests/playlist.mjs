// The playlist panel and drops on the main window, over the fake host.
import { assert, assertEqual, openPage, run, test } from "./lib/harness.mjs";
import { fillPlaylist, menuClosesOnNextClick, track, tracks } from "./lib/fixtures.mjs";

const rowTexts = (p) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll(".playlist-item")].map((r) => [
      r.querySelector(".item-index").textContent,
      r.querySelector(".item-title").textContent,
      r.querySelector(".item-artist").textContent,
      r.querySelector(".item-duration").textContent,
    ]),
  );

test("rows show position, name, artist or Unknown Artist, and the duration as m:ss or --:--", async () => {
  const p = await openPage();
  await fillPlaylist(p, [track(1, { artist: "Band", duration: 187 }), track(2, { duration: null }), track(3, { duration: 4512 })]);
  await p.emit("playback-status", { is_empty: false, is_paused: true, volume: 0.7 });
  await p.page.waitForFunction(() => !document.querySelector(".playing-bars"));
  assertEqual(await rowTexts(p), [
    ["1", "Song 1", "Band", "3:07"],
    ["2", "Song 2", "Unknown Artist", "--:--"],
    ["3", "Song 3", "Unknown Artist", "75:12"],
  ]);
  assertEqual(await p.page.textContent(".playlist-count"), "3 Tracks");
  await p.close();
});

test("one entry reads 1 Tracks; an empty list disables Save and shows the two buttons", async () => {
  const p = await openPage();
  assert(await p.page.isDisabled('button[title="Save Playlist (.m3u)"]'), "save disabled while empty");
  assertEqual(await p.page.textContent(".playlist-count"), "0 Tracks");
  assertEqual(await p.page.locator(".empty-button").allTextContents(), [" Add Tracks", " Open Folder"]);
  await fillPlaylist(p, [track(1)]);
  assertEqual(await p.page.textContent(".playlist-count"), "1 Tracks");
  assert(!(await p.page.isDisabled('button[title="Save Playlist (.m3u)"]')), "save enabled");
  await p.close();
});

test("the playing row shows bars; a click on another row makes it current, on the current row while paused resumes", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(3));
  await p.page.waitForSelector('.playlist-item[data-active="true"] .playing-bars');
  await p.clearCalls();
  await p.page.click('.playlist-item[data-index="2"]');
  await p.waitForCall("play_track");
  assertEqual((await p.calls("play_track")).map((c) => c.args.path), ["/music/3.mp3"]);
  await p.page.waitForSelector('.playlist-item[data-index="2"][data-active="true"]');
  await p.emit("playback-status", { is_empty: false, is_paused: true, volume: 0.7 });
  await p.page.waitForFunction(() => !document.querySelector(".playing-bars"));
  await p.clearCalls();
  await p.page.click('.playlist-item[data-index="2"]');
  await p.waitForCall("set_playback_state");
  assertEqual((await p.calls("set_playback_state")).map((c) => c.args), [{ play: true }]);
  assertEqual(await p.calls(["play_track", "preload_track"]), []);
  await p.close();
});

test("a row press that moves 3 px plays it; 4 px does not", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(3));
  await p.clearCalls();
  const box = await p.page.locator('.playlist-item[data-index="1"]').boundingBox();
  const { mouse } = p.page;
  const press = async (dx) => {
    await mouse.move(box.x + 100, box.y + 10);
    await mouse.down();
    await mouse.move(box.x + 100 + dx, box.y + 10);
    await mouse.up();
    await p.page.waitForTimeout(100);
  };
  await press(4);
  assertEqual(await p.calls(["play_track", "preload_track"]), []);
  await press(3);
  assertEqual((await p.calls("play_track")).map((c) => c.args.path), ["/music/2.mp3"]);
  await p.close();
});

// The list can move under a pointer that stays put (the current row scrolled into view, a
// wheel turn): a press and a release without the pointer moving are a click of the row pressed,
// wherever the release lands.
test("a row pressed while the list scrolls under the still pointer plays on release", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(30));
  await p.clearCalls();
  const box = await p.page.locator('.playlist-item[data-index="1"]').boundingBox();
  const { mouse } = p.page;
  await mouse.move(box.x + 100, box.y + box.height / 2);
  await mouse.down();
  await p.page.evaluate((h) => {
    document.querySelector(".playlist-scroll-area").scrollTop = 2 * h;
  }, box.height);
  // The release lands on the row now under the pointer, two further down.
  await p.page.waitForFunction(
    ([x, y]) => document.elementFromPoint(x, y)?.closest(".playlist-item")?.dataset.index === "3",
    [box.x + 100, box.y + box.height / 2],
  );
  await mouse.up();
  await p.waitForCall("play_track");
  assertEqual((await p.calls("play_track")).map((c) => c.args.path), ["/music/2.mp3"]);
  await p.page.waitForSelector('.playlist-item[data-index="1"][data-active="true"]');
  await p.close();
});

test("right-clicks: a row opens its track menu, the list area the playlist menu; a click right after does not play", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(2));
  await p.clearCalls();
  await menuClosesOnNextClick(p, "show_track_context_menu");
  await p.page.click('.playlist-item[data-index="1"]', { button: "right" });
  await p.page.click('.playlist-item[data-index="1"]');
  await p.page.waitForTimeout(50);
  assertEqual((await p.calls("show_track_context_menu")).map((c) => c.args), [{ index: 1, name: "Song 2" }]);
  assertEqual(await p.calls(["play_track", "preload_track"]), [], "the closing click is swallowed");
  const list = await p.page.locator(".playlist-scroll-area").boundingBox();
  await p.page.mouse.click(list.x + 100, list.y + list.height - 5, { button: "right" });
  await p.waitForCall("show_playlist_context_menu");
  assertEqual((await p.calls("show_playlist_context_menu")).map((c) => c.args), [{}]);
  assertEqual(await p.calls("show_context_menu"), [], "the window menu stays shut");
  await p.close();
});

test("a right-click on the empty state opens the window menu", async () => {
  const p = await openPage();
  await p.page.click(".playlist-empty", { button: "right", position: { x: 10, y: 10 } });
  await p.waitForCall("show_context_menu");
  assertEqual(await p.calls("show_playlist_context_menu"), []);
  await p.close();
});

test("dragging a row down reorders the playlist and keeps the current entry", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(3));
  const first = await p.page.locator('.playlist-item[data-index="0"]').boundingBox();
  const { mouse } = p.page;
  await mouse.move(first.x + 100, first.y + first.height / 2);
  await mouse.down();
  for (let i = 1; i <= 20; i++) await mouse.move(first.x + 100, first.y + first.height / 2 + i * 5);
  await mouse.up();
  await p.page.waitForTimeout(300);
  const titles = await p.page.locator(".item-title").allTextContents();
  assertEqual(titles, ["Song 2", "Song 3", "Song 1"]);
  assertEqual(await p.page.getAttribute('.playlist-item[data-active="true"]', "data-index"), "2", "the current entry moved along");
  await p.close();
});

test("the panel's buttons and the playlist menu's entries open the right dialogs", async () => {
  const p = await openPage();
  await p.answer("plugin:dialog|open", null);
  await p.page.click('button[title="Add Tracks"]');
  await p.page.click('button[title="Open Folder"]');
  await p.page.click('button[title="Load Playlist (.m3u)"]');
  await p.emit("playlist-action-add");
  await p.emit("playlist-action-load");
  await p.waitForCall("plugin:dialog|open", 5);
  assertEqual((await p.calls("plugin:dialog|open")).map((c) => c.args.options.title), [
    "Select Music Tracks",
    "Select Music Folder",
    "Load Playlist",
    "Select Music Tracks",
    "Load Playlist",
  ]);
  await p.close();
});

test("Add Tracks replaces the playlist and starts at the first chosen file", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(1));
  await p.answer("plugin:dialog|open", ["/music/7.mp3", "/music/8.mp3"]);
  await p.answer("scan_tracks", [track(8), track(7)]);
  await p.clearCalls();
  await p.page.click('button[title="Add Tracks"]');
  await p.waitForCall("play_track");
  assertEqual((await p.calls("scan_tracks")).map((c) => c.args), [{ paths: ["/music/7.mp3", "/music/8.mp3"] }]);
  assertEqual((await p.calls("play_track")).map((c) => c.args.path), ["/music/7.mp3"]);
  assertEqual(await p.page.locator(".item-title").allTextContents(), ["Song 8", "Song 7"]);
  await p.close();
});

test("a row that becomes active scrolls itself into view", async () => {
  const p = await openPage();
  await fillPlaylist(p, tracks(30));
  const visible = (i) =>
    p.page.evaluate((index) => {
      const list = document.querySelector(".playlist-scroll-area").getBoundingClientRect();
      const row = document.querySelector(`.playlist-item[data-index="${index}"]`)?.getBoundingClientRect();
      return !!row && row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
    }, i);
  assert(!(await visible(25)), "row 26 starts out of view");
  await p.emit("track-action-play", 25);
  await p.page.waitForSelector('.playlist-item[data-index="25"][data-active="true"]');
  await p.page.waitForFunction(() => {
    const list = document.querySelector(".playlist-scroll-area").getBoundingClientRect();
    const row = document.querySelector('.playlist-item[data-index="25"]')?.getBoundingClientRect();
    return !!row && row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
  });
  await p.close();
});

// Drops. The viewport is the window: 320 x 840 at scale 1, the playlist open.
const enter = (p, paths) => p.emitTo("window:drag-drop", { type: "enter", paths });
const over = (p, y) => p.emitTo("window:drag-drop", { type: "over", position: { x: 100, y } });
const dropAt = (p, paths, y) => p.emitTo("window:drag-drop", { type: "drop", paths, position: { x: 100, y } });

test("a drag shows both halves with the top lit until it is over the bottom 40%", async () => {
  const p = await openPage({ answers: { check_playable_media: true } });
  await enter(p, ["/music"]);
  await p.page.waitForSelector(".drop-overlay");
  const lit = () => p.page.evaluate(() => [...document.querySelectorAll(".drop-half")].map((e) => e.dataset.shown));
  assertEqual(await lit(), ["true", "false"]);
  await over(p, 600);
  await p.page.waitForFunction(() => document.querySelector(".drop-half.bottom")?.dataset.shown === "true");
  await over(p, 400);
  await p.page.waitForFunction(() => document.querySelector(".drop-half.top")?.dataset.shown === "true");
  assertEqual(await p.page.locator(".drop-half h2").allTextContents(), ["Play Now", "Add to Queue"]);
  await p.emitTo("window:drag-drop", { type: "leave" });
  await p.page.waitForSelector(".drop-overlay", { state: "detached" });
  await p.close();
});

test("a text file shows Unsupported Media once checked and moved over, and its drop does nothing", async () => {
  const p = await openPage({ answers: { check_playable_media: false } });
  await enter(p, ["/notes.txt"]);
  await p.waitForCall("check_playable_media");
  await over(p, 200);
  await p.page.waitForSelector(".drop-invalid");
  assertEqual(await p.page.textContent(".drop-invalid h2"), "Unsupported Media");
  assertEqual(await p.page.textContent(".drop-invalid p"), "Drop valid audio files (.mp3, .flac, etc.) to play.");
  await dropAt(p, ["/notes.txt"], 200);
  await p.page.waitForSelector(".drop-overlay", { state: "detached" });
  assertEqual(await p.calls(["scan_tracks", "scan_directory", "load_m3u"]), []);
  await p.close();
});

test("a file dropped on the bottom half is appended; on the top half its folder plays from it", async () => {
  const p = await openPage({ answers: { check_playable_media: true } });
  await fillPlaylist(p, tracks(2));
  await p.answer("scan_tracks", [track(9)]);
  await enter(p, ["/music/9.mp3"]);
  await p.waitForCall("check_playable_media");
  await over(p, 700);
  await dropAt(p, ["/music/9.mp3"], 700);
  await p.until(() => document.querySelectorAll(".playlist-item").length === 3);
  assertEqual(await p.page.locator(".item-title").allTextContents(), ["Song 1", "Song 2", "Song 9"]);
  await p.clearCalls();
  await p.answerFn("scan_directory", `(a) => { if (a.path !== "/other") throw "Not a directory"; return [{path:"/other/a.mp3",name:"A"},{path:"/other/b.mp3",name:"B"}]; }`);
  await p.answer("get_parent_dir", "/other");
  await enter(p, ["/other/b.mp3"]);
  await p.waitForCall("check_playable_media");
  await over(p, 100);
  await dropAt(p, ["/other/b.mp3"], 100);
  await p.waitForCall("play_track");
  assertEqual((await p.calls("play_track")).map((c) => c.args.path), ["/other/b.mp3"]);
  assertEqual(await p.page.locator(".item-title").allTextContents(), ["A", "B"]);
  await p.close();
});

test("in compact mode every drop replaces the playlist", async () => {
  const p = await openPage({ answers: { check_playable_media: true }, storage: { "melodrift-storage": JSON.stringify({ state: { isCompact: true }, version: 0 }) } });
  await p.page.waitForSelector(".compact-player");
  await p.answer("scan_tracks", [track(4), track(5)]);
  await enter(p, ["/music/4.mp3", "/music/5.mp3"]);
  await p.waitForCall("check_playable_media");
  await over(p, 79);
  await dropAt(p, ["/music/4.mp3", "/music/5.mp3"], 79);
  await p.waitForCall("play_track");
  assertEqual((await p.calls("play_track")).map((c) => c.args.path), ["/music/4.mp3"]);
  await p.close();
});

await run();
