// How the main window's page looks around native windows, in the real program under Xvfb:
// a header button clicked with the X pointer opens its file dialog, the pointer goes on to
// the dialog or stays, Escape closes the dialog, and the button shows its hover look only
// while the pointer is over it.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";

import { sleep, startApp, waitFor } from "./lib/melodrift.mjs";

const run = promisify(execFile);
const xdotool = async (...args) => (await run("xdotool", args)).stdout.trim();

const LOAD = '.playlist-header button[title="Load Playlist (.m3u)"]';

async function windowNamed(name) {
  return waitFor(
    async () => (await xdotool("search", "--onlyvisible", "--name", `^${name}$`).catch(() => "")).split("\n")[0] || null,
    { timeoutMs: 30_000, what: `the window "${name}"` },
  );
}

async function geometry(id) {
  const v = Object.fromEntries((await xdotool("getwindowgeometry", "--shell", id)).split("\n").map((l) => l.split("=")));
  return { x: +v.X, y: +v.Y, width: +v.WIDTH, height: +v.HEIGHT };
}

// The button's hover state and the background its hover rule paints.
const look = (app) =>
  app.exec(`const b = document.querySelector(arguments[0]);
    return { hover: b.matches(":hover"), background: getComputedStyle(b).backgroundColor };`, LOAD);

// Where the pointer waits while the dialog is open, and whether the button is under it
// once the dialog has closed.
for (const { path, hoveredAfter } of [
  { path: "goes on to the dialog, outside the player window", hoveredAfter: false },
  { path: "stays where it clicked", hoveredAfter: true },
]) {
  test(`Load Playlist's dialog cancelled while the pointer ${path}: the button is highlighted only under the pointer`, async () => {
    const app = await startApp();
    try {
      await waitFor(() => app.exec(`return !!document.querySelector(arguments[0]);`, LOAD), { what: "the playlist header" });
      await sleep(1000); // the page's start-up sizing
      const main = await windowNamed("MELODRIFT BETA");
      const at = await app.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, LOAD);
      assert.deepEqual(await look(app), { hover: false, background: "rgba(0, 0, 0, 0)" }, "before the pointer comes");
      await xdotool("mousemove", "--window", main, String(at.x), String(at.y));
      await waitFor(async () => (await look(app)).hover, { what: "the button's hover under the pointer" });
      await sleep(300); // the tint fades in over 0.15 s
      const hovered = (await look(app)).background;
      assert.notEqual(hovered, "rgba(0, 0, 0, 0)", "the hover rule paints a tint");

      await xdotool("click", "1");
      const dialog = await windowNamed("Load Playlist");
      const frame = await geometry(main);
      if (hoveredAfter === false) {
        const d = await geometry(dialog);
        const to = { x: d.x + d.width - 40, y: d.y + d.height - 40 };
        assert.ok(to.x > frame.x + frame.width || to.y > frame.y + frame.height, `a dialog point outside the player: ${JSON.stringify({ d, frame })}`);
        await xdotool("mousemove", String(to.x), String(to.y));
      }
      await sleep(500); // the keyboard follows the dialog's mapping
      await xdotool("key", "Escape");
      await waitFor(async () => !(await xdotool("search", "--onlyvisible", "--name", "^Load Playlist$").catch(() => "")), {
        what: "the dialog to close",
      });
      await sleep(500);
      const after = await look(app);
      assert.equal(after.hover, hoveredAfter, `hover after the dialog closed (${JSON.stringify(after)})`);
      assert.equal(after.background, hoveredAfter ? hovered : "rgba(0, 0, 0, 0)", "the button's background");
    } finally {
      await app.stop();
    }
  });
}
