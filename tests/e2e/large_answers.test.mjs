// Large answers are fetched by the page from the program's own scheme: the text is the
// same JSON text a small answer of the same content is made of, served in parts, each once,
// in order and only to the window that asked; an unknown or used address is refused. An
// array comes in parts of whole elements, and the page's transport joins them into the
// same array.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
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

// An ID3v2.3 tag: the title and artist as UTF-16 text, and a JPEG cover when given.
function id3(title, artist, cover) {
  const frame = (id, body) => {
    const head = Buffer.alloc(10);
    head.write(id, 0, "latin1");
    head.writeUInt32BE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  const text = (id, value) => frame(id, Buffer.concat([Buffer.from([1, 0xff, 0xfe]), Buffer.from(value, "utf16le")]));
  const frames = [text("TIT2", title), text("TPE1", artist)];
  if (cover) frames.push(frame("APIC", Buffer.concat([Buffer.from("\0image/jpeg\0\x03\0", "latin1"), cover])));
  const body = Buffer.concat(frames);
  const n = body.length;
  const size = Buffer.from([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]);
  return Buffer.concat([Buffer.from("ID3\x03\x00\x00", "latin1"), size, body]);
}

// Titles, artists and file names full of what JSON escapes or a careless cut would split
// at: brackets, braces and commas inside strings, quotes and backslashes, characters of
// several bytes.
const names = [
  'a "quoted" [title], {x}',
  "back\\slash \\\\ \\\" ] ,",
  "é ü 漢字 😀 ],[ ,",
  "</script> \u2028 \t}{",
  "]",
];
const coverOf = (bytes) => Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), crypto.randomBytes(bytes - 4)]);

test("a large array answer comes in parts of whole elements and joins into the same array", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "melodrift-array-answers-"));
  const audio = path.join(dir, "tone.mp3");
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2",
    "-c:a", "libmp3lame", "-id3v2_version", "0", "-write_xing", "1", audio]);
  const payload = fs.readFileSync(audio);
  // Folders of tracks; what each track's name, artist and cover should read.
  const folder = (name, count, coverBytes) => {
    const music = path.join(dir, name);
    fs.mkdirSync(music);
    const expected = [];
    for (let i = 0; i < count; i++) {
      const title = `${names[i % names.length]} ${i} ${"~".repeat(i % 97)}`;
      const artist = names[(i + 2) % names.length];
      const bytes = coverBytes(i);
      const cover = bytes ? coverOf(bytes) : null;
      const file = path.join(music, `${String(i).padStart(4, "0")} ${names[i % names.length].replaceAll("/", "_")}.mp3`);
      fs.writeFileSync(file, Buffer.concat([id3(title, artist, cover), payload]));
      expected.push([file, title, artist, cover ? `data:image/jpeg;base64,${cover.toString("base64")}` : null]);
    }
    return { music, expected: expected.sort((a, b) => (a[0] < b[0] ? -1 : 1)) };
  };
  const cases = [
    { what: "many small tracks", ...folder("small", 1500, () => 0), multi: true },
    // 300 KB covers are longer than a part in base64.
    { what: "covers longer than a part among small ones", ...folder("covers", 40, (i) => (i % 13 === 3 ? 300_000 : 30_000)), multi: true },
    { what: "one track longer than a part", ...folder("one", 1, () => 250_000), multi: false },
  ];

  const app = await startApp();
  try {
    for (const c of cases) {
      const parked = await app.execAsync(rawCall, "scan_tracks", { paths: [c.music] });
      const mark = /^#([0-9a-f]{32}):(\d+):(\d+)$/.exec(parked.answer);
      assert.ok(mark, `${c.what}: the reply should name an array parked in runs, not ${String(parked.answer).slice(0, 80)}`);
      const [, id, length, count] = mark;
      const parts = Number(count);
      assert.equal(parts > 1, c.multi, `${c.what}: ${parts} parts`);
      await app.exec("window.__parts = [];");
      for (let k = 0; k < parts; ++k) {
        assert.equal((await app.execAsync(fetchAnswer, `melodrift://app/.answer/${id}/${k}`)).status, 200, `${c.what}: part ${k}`);
      }
      // Each part is an array of whole elements on its own, within a part unless it is one
      // element; the parts with commas between them, in brackets, are the whole text.
      const served = await app.exec(
        `const [bytes] = arguments;
         const d = new TextDecoder("utf-8", { fatal: true });
         const texts = window.__parts.map((p) => d.decode(p));
         const runs = window.__parts.map((p, k) => ({ bytes: p.byteLength, elements: JSON.parse("[" + texts[k] + "]").length }));
         const whole = "[" + texts.join(",") + "]";
         window.__reference = JSON.parse(whole);
         const tracks = window.__reference.map((t) => [t.path, t.name, t.artist, t.cover]);
         return { runs, length: new TextEncoder().encode(whole).byteLength, tracks };`,
      );
      assert.equal(served.length, Number(length), c.what);
      for (const [k, run] of served.runs.entries()) {
        assert.ok(run.bytes <= kPartBytes || run.elements === 1, `${c.what}: part ${k} of ${run.bytes} bytes holds ${run.elements} elements`);
      }
      served.tracks.sort((a, b) => (a[0] < b[0] ? -1 : 1));
      assert.deepEqual(served.tracks, c.expected, c.what);

      // Through the page's transport: the same array, in the same order, keys in the same
      // order.
      const through = await app.execAsync(
        `const [folder, done] = arguments;
         window.__MELODRIFT__.invoke("scan_tracks", { paths: [folder] }).then(
           (tracks) => done({ array: Array.isArray(tracks), same: JSON.stringify(tracks) === JSON.stringify(window.__reference), count: tracks.length }),
           (e) => done({ error: String(e) }));`,
        c.music,
      );
      assert.deepEqual(through, { array: true, same: true, count: c.expected.length }, c.what);
    }
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
