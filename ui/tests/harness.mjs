// The harness itself: the test page starts over the fake host in each role, and the host
// records what the page asked for.
import { assert, assertEqual, openPage, run, test } from "./lib/harness.mjs";

test("the main page starts over the fake host and marks its document", async () => {
  const p = await openPage();
  const attrs = await p.until(() => document.documentElement.dataset.platform && { ...document.documentElement.dataset });
  assertEqual([attrs.windowType, attrs.platform, attrs.theme], ["main", "windows", "dark"]);
  const calls = await p.calls("plugin:event|listen");
  assert(calls.some((c) => c.args.event === "sync-settings"), "the main page listens to sync-settings");
  assertEqual(p.errors, []);
  await p.close();
});


test("the settings role is chosen by the query parameter", async () => {
  const p = await openPage({ label: "settings", search: "?window=settings" });
  assertEqual(await p.page.evaluate(() => document.documentElement.dataset.windowType), "settings");
  await p.close();
});

test("a stored record is restored before the page draws", async () => {
  const record = JSON.stringify({ state: { activeTheme: "snow" }, version: 0 });
  const p = await openPage({ storage: { "melodrift-storage": record } });
  assertEqual(await p.page.evaluate(() => document.documentElement.dataset.theme), "snow");
  await p.close();
});

await run();
