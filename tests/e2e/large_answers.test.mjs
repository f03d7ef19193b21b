// Large answers are fetched by the page from the program's own scheme: the text is the
// same JSON text a small answer of the same content is made of, served once and only to
// the window that asked; an unknown or used address is refused.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { startApp } from "./lib/melodrift.mjs";

// Every kind of character the JSON text escapes or carries as it is.
const chunk = `"quoted" back\\slash\ttab\r\nline é ü 漢字 😀 \u0001\u001f ctl </script> / slash\n`;
const repeats = Math.ceil((3 * 1024 * 1024) / Buffer.byteLength(chunk));

// Posts a call straight to the host's message handler: the reply as it comes, before the
// transport reads it.
const rawCall = `
  const [name, args, done] = arguments;
  window.webkit.messageHandlers.melodrift.postMessage(JSON.stringify([name, args, false]))
    .then((answer) => done({ answer }), (e) => done({ error: String(e) }));`;

// Fetches an answer's address from the current page: its status, and its text kept there.
const fetchAnswer = `
  const [url, done] = arguments;
  fetch(url, { cache: "no-store" }).then(
    (r) => r.text().then((t) => { window.__fetched = t; done({ status: r.status, length: t.length }); }),
    (e) => done({ error: String(e) }));`;

test("a large answer comes whole from the program's scheme, once, to its own window", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-large-answers-"));
  const small = path.join(dir, "small.txt");
  const large = path.join(dir, "large.txt");
  fs.writeFileSync(small, chunk);
  fs.writeFileSync(large, chunk.repeat(repeats));
  const app = await startApp();
  try {
    const one = await app.execAsync(rawCall, "read_text_file", { path: small });
    assert.equal(typeof one.answer, "string");
    assert.equal(JSON.parse(one.answer), chunk);

    const parked = await app.execAsync(rawCall, "read_text_file", { path: large });
    assert.ok(/^#[0-9a-f]{32}$/.test(parked.answer),
      `the reply should name a parked answer, not carry ${String(parked.answer).length} characters`);
    const url = `melodrift://app/.answer/${parked.answer.slice(1)}`;

    // Another window of the same program (and web process) is refused, and takes nothing.
    await app.openWindow();
    assert.equal((await app.execAsync(fetchAnswer, url)).status, 404);
    await app.switchTo("main");

    const got = await app.execAsync(fetchAnswer, url);
    assert.equal(got.status, 200);
    // The text is the small answer's JSON text with its content repeated: the same escapes.
    const same = await app.exec(
      `const [smallJson, n] = arguments;
       return window.__fetched === '"' + smallJson.slice(1, -1).repeat(n) + '"';`,
      one.answer,
      repeats,
    );
    assert.equal(same, true);

    // Served once; an id never given out is refused the same way.
    assert.equal((await app.execAsync(fetchAnswer, url)).status, 404);
    assert.equal((await app.execAsync(fetchAnswer, "melodrift://app/.answer/0123456789abcdef0123456789abcdef")).status, 404);

    // Through the page's transport the large answer is the file's text.
    const whole = await app.execAsync(
      `const [file, expected, n, done] = arguments;
       window.__MELODRIFT__.invoke("read_text_file", { path: file }).then(
         (text) => done({ equal: text === expected.repeat(n), length: text.length }),
         (e) => done({ error: String(e) }));`,
      large,
      chunk,
      repeats,
    );
    assert.deepEqual(whole, { equal: true, length: chunk.length * repeats });
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
