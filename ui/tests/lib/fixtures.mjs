// Small tracks and helpers shared by the page view tests.
export function track(n, extra = {}) {
  return {
    path: `/music/${n}.mp3`,
    name: `Song ${n}`,
    artist: null,
    album: null,
    duration: 200,
    cover: null,
    lyrics: null,
    startTime: null,
    endTime: null,
    ...extra,
  };
}

export const tracks = (count, extra = {}) => Array.from({ length: count }, (_, i) => track(i + 1, extra));

// A tiny cover as an image data URL.
export const COVER =
  "data:image/svg+xml;base64," +
  Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="#7c3aed"/></svg>').toString("base64");

// The "sync-settings" broadcasts the page sent, as payloads.
export async function broadcasts(p) {
  return (await p.calls("plugin:event|emit")).filter((c) => c.args.event === "sync-settings").map((c) => c.args.payload);
}

// Fills the playlist the way the program does at launch: "file-opened" with a folder.
export async function fillPlaylist(p, list) {
  await p.answer("scan_directory", list);
  await p.emit("file-opened", ["/music"]);
  // Only the rows in view are drawn: wait for the count and, when there are entries, a row.
  await p.until(
    (n) => document.querySelector(".playlist-count")?.textContent === `${n} Tracks` && (n === 0 || document.querySelector(".playlist-item")),
    list.length,
  );
  // The first entry becomes current in a write of its own after the rows show.
  if (list.length > 0) await p.until(() => Boolean(document.querySelector('.playlist-item[data-active="true"]')));
}

// A native menu stays open until the next click anywhere, which closes it: the menu
// command named answers as that click's press ends, before the page handles the release
// (as in the program, where the answer comes when the menu closes).
export function menuClosesOnNextClick(p, name) {
  return p.answerFn(
    name,
    `() => new Promise((r) => {
      const closed = (e) => {
        if (e.button !== 0) return; // the release of the right button that opened the menu
        window.removeEventListener("pointerup", closed, true);
        r(null);
      };
      window.addEventListener("pointerup", closed, true);
    })`,
  );
}
