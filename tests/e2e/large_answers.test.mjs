// Large answers are fetched by the page from the program's own scheme: the text is the
// same JSON text a small answer of the same content is made of, served in parts, each once,
// in order and only to the window that asked; an unknown or used address is refused.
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

// Fetches an address from the current page: its status; a served part's bytes are kept
// there, in the order they came.
const fetchAnswer = `
  const [url, done] = arguments;
  fetch(url, { cache: "no-store" }).then(
    (r) => r.arrayBuffer().then((b) => {
      if (r.ok) (window.__parts ??= []).push(new Uint8Array(b));
      done({ status: r.status, length: b.byteLength });
    }),
    (e) => done({ error: String(e) }));`;
const kPartBytes = 256 * 1024;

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
    const mark = /^#([0-9a-f]{32}):(\d+)$/.exec(parked.answer);
    assert.ok(mark, `the reply should name a parked answer, not carry ${String(parked.answer).length} characters`);
    const [, id, length] = mark;
    const parts = Math.ceil(Number(length) / kPartBytes);
    assert.ok(parts > 1, "a 3 MB answer comes in several parts");
    const url = (k) => `melodrift://app/.answer/${id}/${k}`;

    // Another window of the same program (and web process) is refused, and takes nothing.
    await app.openWindow();
    assert.equal((await app.execAsync(fetchAnswer, url(0))).status, 404);
    await app.switchTo("main");

    // Parts come in order only: a later part first is refused and changes nothing.
    assert.equal((await app.execAsync(fetchAnswer, url(1))).status, 404);
    for (let k = 0; k < parts; ++k) {
      const got = await app.execAsync(fetchAnswer, url(k));
      assert.equal(got.status, 200, `part ${k}`);
      assert.equal(got.length, k + 1 < parts ? kPartBytes : Number(length) - k * kPartBytes, `part ${k}`);
    }
    // The text is the small answer's JSON text with its content repeated: the same escapes.
    const same = await app.exec(
      `const [smallJson, n] = arguments;
       const d = new TextDecoder();
       const text = window.__parts.map((p) => d.decode(p, { stream: true })).join("") + d.decode();
       return text === '"' + smallJson.slice(1, -1).repeat(n) + '"';`,
      one.answer,
      repeats,
    );
    assert.equal(same, true);

    // Served once; an id never given out is refused the same way.
    assert.equal((await app.execAsync(fetchAnswer, url(0))).status, 404);
    assert.equal((await app.execAsync(fetchAnswer, url(parts - 1))).status, 404);
    assert.equal((await app.execAsync(fetchAnswer, "melodrift://app/.answer/0123456789abcdef0123456789abcdef/0")).status, 404);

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
