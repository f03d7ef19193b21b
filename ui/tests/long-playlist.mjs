// A playlist of ten thousand entries in the panel, over the fake host in chromium: only the
// rows in view are drawn, reordering works across the drawn window, and the current row is
// brought into view wherever it is.
import { assert, assertEqual, openPage, run, test } from "./lib/harness.mjs";
import { fillPlaylist, tracks } from "./lib/fixtures.mjs";

const COUNT = 10_000;
// More rows than a screenful plus the few drawn around it, far fewer than the list.
const ROW_BOUND = 60;

const drawnRows = (p) =>
  p.page.evaluate(() => [...document.querySelectorAll(".playlist-item")].map((r) => Number(r.dataset.index)));

// Whether row index is drawn and wholly inside the list's visible area.
const inView = (p, index) =>
  p.page.evaluate((i) => {
    const list = document.querySelector(".playlist-scroll-area").getBoundingClientRect();
    const row = document.querySelector(`.playlist-item[data-index="${i}"]`)?.getBoundingClientRect();
    return !!row && row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
  }, index);

const untilInView = (p, index) =>
  p.page.waitForFunction(
    (i) => {
      const list = document.querySelector(".playlist-scroll-area").getBoundingClientRect();
      const row = document.querySelector(`.playlist-item[data-index="${i}"]`)?.getBoundingClientRect();
      return !!row && row.top >= list.top - 1 && row.bottom <= list.bottom + 1;
    },
    index,
    { timeout: 5000 },
  );

// The first entry becomes current as the list is filled, and a current row is scrolled into
// view a moment later (100 ms): a scroll of the test's own made before that moment would be
// undone by it. Wait it out.
const CURRENT_ROW_SCROLL_WAIT_MS = 300;

async function longList() {
  const p = await openPage();
  await fillPlaylist(p, tracks(COUNT));
  await new Promise((r) => setTimeout(r, CURRENT_ROW_SCROLL_WAIT_MS));
  return p;
}

test("ten thousand entries draw a bounded number of rows, at the top and scrolled to the end", async () => {
  const p = await longList();
  let rows = await drawnRows(p);
  assert(rows.length > 0 && rows.length <= ROW_BOUND, `rows drawn at the top: ${rows.length}`);
  assertEqual(rows[0], 0);
  const { scrollHeight, rowHeight } = await p.page.evaluate(() => ({
    scrollHeight: document.querySelector(".playlist-scroll-area").scrollHeight,
    rowHeight: document.querySelector(".playlist-item").offsetHeight,
  }));
  assertEqual(scrollHeight, 10_000 * rowHeight, "the list scrolls over the whole length");

  await p.page.evaluate(() => {
    const el = document.querySelector(".playlist-scroll-area");
    el.scrollTop = el.scrollHeight;
  });
  await untilInView(p, COUNT - 1);
  rows = await drawnRows(p);
  assert(rows.length <= ROW_BOUND, `rows drawn at the end: ${rows.length}`);
  assertEqual(rows.at(-1), COUNT - 1);
  assertEqual(
    await p.page.textContent(`.playlist-item[data-index="${COUNT - 1}"] .item-title`),
    `Song ${COUNT}`,
  );
  assertEqual(await p.page.textContent(".playlist-count"), "10000 Tracks");
  await p.close();
});

test("a row far down that becomes current is scrolled into view, and back up again", async () => {
  const p = await longList();
  assert(!(await inView(p, 9000)), "row 9001 starts out of view");
  await p.emit("track-action-play", 9000);
  await untilInView(p, 9000);
  assertEqual(await p.page.getAttribute('.playlist-item[data-active="true"]', "data-index"), "9000");
  await p.emit("track-action-play", 12);
  await untilInView(p, 12);
  assertEqual(await p.page.textContent('.playlist-item[data-active="true"] .item-title'), "Song 13");
  await p.close();
});

test("a jump shows the rows in view within its scroll event, and a row clicked right after it becomes current", async () => {
  const p = await longList();
  // Read in the first frame after the jump (its scroll event comes just before): the rows
  // in view are in that frame.
  const drawn = await p.page.evaluate(
    () =>
      new Promise((resolve) => {
        const el = document.querySelector(".playlist-scroll-area");
        const h = document.querySelector(".playlist-item").offsetHeight;
        el.scrollTop = 7000 * h;
        requestAnimationFrame(() => {
          const first = Math.floor(el.scrollTop / h);
          const last = Math.floor((el.scrollTop + el.clientHeight - 1) / h);
          resolve([first, last].map((i) => document.querySelector(`.playlist-item[data-index="${i}"] .item-title`)?.textContent ?? null));
        });
      }),
  );
  assertEqual(drawn[0], "Song 7001");
  assert(drawn[1] !== null, "the last row in view is drawn");
  // Before the list has been still for long: the click lands on a row drawn by the jump.
  await p.page.click('.playlist-item[data-index="7002"] .item-title');
  await p.page.waitForSelector('.playlist-item[data-index="7002"][data-active="true"]');
  assertEqual(await p.page.getAttribute('.playlist-item[data-active="true"]', "data-index"), "7002");
  assertEqual((await drawnRows(p)).length <= ROW_BOUND, true);
  await p.close();
});

test("a press while the list glides to the current row stops it there, and the row pressed becomes current", async () => {
  const p = await longList();
  await p.emit("track-action-play", 9000);
  // Once the glide has begun: a press on the row in the middle of the view, the list's
  // position then and a few frames later, and the release on the same row.
  const seen = await p.page.evaluate(
    () =>
      new Promise((resolve) => {
        const el = document.querySelector(".playlist-scroll-area");
        const h = document.querySelector(".playlist-item").offsetHeight;
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        const at = (type, row) => {
          const r = row.getBoundingClientRect();
          row.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, pointerId: 1, isPrimary: true, clientX: r.left + 40, clientY: r.top + r.height / 2 }));
        };
        const waitForMove = async () => {
          for (let i = 0; i < 300 && el.scrollTop === 0; i++) await frame();
          const box = el.getBoundingClientRect();
          const row = document.elementFromPoint(box.left + 40, box.top + box.height / 2).closest(".playlist-item");
          at("pointerdown", row);
          const pressedAt = el.scrollTop;
          for (let i = 0; i < 10; i++) await frame();
          const tenFramesLater = el.scrollTop;
          at("pointerup", row);
          resolve({ index: Number(row.dataset.index), pressedAt, tenFramesLater, end: 9000 * h });
        };
        void waitForMove();
      }),
  );
  assert(seen.pressedAt > 0 && seen.pressedAt < seen.end - 1000, `the press came while the list glided: at ${seen.pressedAt} of ${seen.end}`);
  assertEqual(seen.tenFramesLater, seen.pressedAt, "the list stays where it was pressed");
  await p.page.waitForSelector(`.playlist-item[data-index="${seen.index}"][data-active="true"]`);
  await p.page.waitForTimeout(CURRENT_ROW_SCROLL_WAIT_MS);
  assert(await inView(p, seen.index), "the row pressed stays in view");
  assertEqual(await p.page.getAttribute('.playlist-item[data-active="true"]', "data-index"), String(seen.index));
  await p.close();
});

// Drags a drawn row by a whole number of rows with small pointer steps; with past the edge,
// it then holds the row at the list's lower edge, where the list scrolls on under it.
async function dragRow(p, index, rowsToMove, pastTheEdge = false) {
  const box = await p.page.locator(`.playlist-item[data-index="${index}"]`).boundingBox();
  const list = await p.page.locator(".playlist-scroll-area").boundingBox();
  const { mouse } = p.page;
  const x = box.x + 100;
  const y = box.y + box.height / 2;
  const distance = pastTheEdge ? list.y + list.height - 10 - y : rowsToMove * box.height;
  const steps = Math.ceil(Math.abs(distance) / 4);
  await mouse.move(x, y);
  await mouse.down();
  for (let i = 1; i <= steps; i++) await mouse.move(x, y + (distance * i) / steps);
  if (pastTheEdge) {
    for (let i = 0; i < 40; i++) {
      await mouse.move(x, y + distance + (i % 2));
      await p.page.waitForTimeout(16);
    }
  }
  await mouse.up();
  await p.page.waitForTimeout(300);
}

// The order and current index of the last broadcast of the list (read in the page: the
// recorded broadcasts of a long list are large).
const lastListBroadcast = (p) =>
  p.page.evaluate(() => {
    const sent = window.__fakeHost.calls.filter(
      (c) => c.name === "plugin:event|emit" && c.args.event === "sync-settings" && c.args.payload.playlist,
    );
    const last = sent.at(-1)?.args.payload;
    return last ? { names: last.playlist.map((e) => e.name), currentIndex: last.currentIndex } : null;
  });

const moved = (list, from, to) => {
  const copy = list.slice();
  const [e] = copy.splice(from, 1);
  copy.splice(to, 0, e);
  return copy;
};

// Far down the list, the current entry is 5006 (index 5005). A row is dragged past it, within
// the drawn window or beyond its lower edge while the list scrolls on; the whole list, the
// rows never drawn included, must come out as that one move, with the current entry found
// again by its id. Beyond the edge, where the row lands depends on the scrolling.
for (const [name, from, by, currentAfter] of [
  ["down past the current entry", 5000, 6, 5004],
  ["up past the current entry", 5006, -5, 5006],
  ["down past the current entry and beyond the drawn rows", 5001, "edge", 5004],
]) {
  test(`a drag ${name} moves only that row in the whole list and keeps the current entry`, async () => {
    const p = await longList();
    // Row 5001 at the top of the view: rows 5001 to 5007 are in view, the current one too.
    // The first entry became current just before, and the panel scrolls it into view a
    // moment later: set the position again until that scroll is over and it stays.
    for (let tries = 0; ; tries++) {
      await p.page.evaluate(() => {
        const el = document.querySelector(".playlist-scroll-area");
        el.scrollTop = 5000 * document.querySelector(".playlist-item").offsetHeight;
      });
      await p.page.waitForTimeout(300);
      if ((await inView(p, 5000)) && (await inView(p, 5006))) break;
      assert(tries < 10, "the list stays scrolled to row 5001");
    }
    await p.emit("track-action-play", 5005);
    await p.page.waitForSelector('.playlist-item[data-index="5005"][data-active="true"]');
    await untilInView(p, from);
    await p.clearCalls();
    const pastTheEdge = by === "edge";
    await dragRow(p, from, pastTheEdge ? 0 : by, pastTheEdge);

    const last = await lastListBroadcast(p);
    assert(last, "the reorder was broadcast");
    const names = tracks(COUNT).map((t) => t.name);
    const to = pastTheEdge ? last.names.indexOf(names[from]) : from + by;
    if (pastTheEdge) assert(to > from + 8, `the row went beyond the rows first drawn: ${to}`);
    const expected = moved(names, from, to);
    assertEqual(last.names.length, COUNT);
    const firstDifference = last.names.findIndex((n, i) => n !== expected[i]);
    assertEqual(firstDifference, -1, `the list differs from one move of ${from} to ${to} at ${firstDifference}`);
    assertEqual(last.currentIndex, currentAfter);
    await p.page.evaluate((i) => {
      const el = document.querySelector(".playlist-scroll-area");
      el.scrollTop = i * document.querySelector(".playlist-item").offsetHeight;
    }, to);
    await untilInView(p, to);
    assertEqual(await p.page.textContent(`.playlist-item[data-index="${to}"] .item-title`), names[from]);
    // The page's own current index moved along: Next goes to the entry after it.
    await p.emit("system-next");
    await p.page.waitForSelector(`.playlist-item[data-index="${currentAfter + 1}"][data-active="true"]`);
    await p.close();
  });
}

await run();
