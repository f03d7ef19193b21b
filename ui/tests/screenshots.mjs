// A picture of each window in each built-in theme, for a reviewer to look at the page as
// users see it (kept under build/page-views/<engine>/, never compared with earlier ones).
import { readFileSync } from "node:fs";
import { assertEqual, openPage, run, screenshot, test } from "./lib/harness.mjs";
import { COVER, fillPlaylist, track, tracks } from "./lib/fixtures.mjs";

const THEMES = ["dark", "zest", "vibrant", "midnight", "snow", "mica", "rose", "parchment"];
const stored = (theme) => ({ "melodrift-storage": JSON.stringify({ state: { activeTheme: theme }, version: 0 }) });
const TRACK = { ...track(1, { artist: "Band", album: "Album", cover: COVER }), lyrics: null };

const WINDOWS = {
  async main(theme) {
    const p = await openPage({ storage: stored(theme) });
    await fillPlaylist(p, [TRACK, ...tracks(6).slice(1)]);
    return p;
  },
  async settings(theme) {
    const p = await openPage({ label: "settings", search: "?window=settings", storage: stored(theme), viewport: { width: 760, height: 800 } });
    await p.page.click("[data-tab=appearance]");
    return p;
  },
  async tag_editor(theme) {
    const p = await openPage({
      label: "tag_editor",
      search: `?window=tag_editor&path=${encodeURIComponent(TRACK.path)}`,
      storage: stored(theme),
      viewport: { width: 600, height: 700 },
      answers: { get_track_metadata: TRACK },
    });
    await p.page.waitForSelector("[data-field=name]");
    return p;
  },
};

// Width and height from a PNG's header.
const pngSize = (path) => {
  const b = readFileSync(path);
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
};

for (const [name, open] of Object.entries(WINDOWS)) {
  test(`the ${name} window in every built-in theme`, async () => {
    for (const theme of THEMES) {
      const p = await open(theme);
      assertEqual(await p.page.evaluate(() => document.documentElement.dataset.theme), theme);
      // Transitions and entry animations settle before the picture.
      await p.page.waitForTimeout(400);
      const viewport = await p.page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
      const path = await screenshot(p, `${name}-${theme}`);
      assertEqual(pngSize(path), viewport, `${path} shows the whole window`);
      assertEqual(p.errors, [], "no page errors");
      await p.close();
    }
  });
}

await run();
