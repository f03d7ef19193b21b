import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, deferred, type FakeHost } from "../bridge/fake";
import type { Track } from "../bridge/types";
import { click, renderView, typeInto, type RenderedView } from "../settings/testSupport";
import { TagEditorWindow } from "./TagEditorWindow";
import { buildUpdate, dropKindOf } from "./tagEditor";

const A = "/music/a.mp3";
const B = "/music/b.flac";

function tags(path: string, extra: Partial<Track> = {}): Track {
  const name = path.replace(/^.*\//, "");
  return {
    path,
    name: `Title ${name}`,
    artist: `Artist ${name}`,
    album: `Album ${name}`,
    duration: 200,
    cover: `data:image/jpeg;base64,cover-${name}`,
    lyrics: `[00:01.00]lyrics of ${name}`,
    startTime: null,
    endTime: null,
    ...extra,
  };
}

let host: FakeHost;
let view: RenderedView | undefined;
let alerts: string[];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  alerts = [];
  vi.spyOn(window, "alert").mockImplementation((m?: unknown) => void alerts.push(String(m)));
  host = createFakeHost();
  host.answer("get_track_metadata", (args: Record<string, unknown> | undefined) => {
    const path = String(args?.path);
    if (path.includes("missing")) throw "File not found";
    return tags(path);
  });
  host.answer("get_image_base64", "data:image/png;base64,dropped");
  host.answer("read_text_file", "\uFEFF[00:02.00]dropped lyrics");
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.restoreAllMocks();
});

async function open(search: string) {
  view = await renderView(host, "tag_editor", <TagEditorWindow search={search} />);
  return view;
}

const field = (name: string) => view!.$(`[data-field="${name}"]`) as HTMLInputElement | null;
const form = () => ["name", "artist", "album", "lyrics"].map((n) => field(n)?.value);
const metadataCalls = () => host.callsOf("get_track_metadata").map((c) => c.args?.path);
const saves = () => host.callsOf("save_track_metadata").map((c) => c.args);
const closes = () => host.callsOf("plugin:window|close").length;

async function drag(type: "enter" | "over" | "drop" | "leave", paths?: string[]) {
  host.emitTo("tag_editor", "window:drag-drop", paths ? { type, paths } : { type });
  await view!.settle();
}

describe("loading", () => {
  it("without a path stays on the loading view and calls nothing", async () => {
    await open("?window=tag_editor");
    expect(view!.text()).toContain("Loading Metadata...");
    expect(host.commands()).toEqual([]);
  });

  it("a path with '+' and non-ASCII characters arrives intact and fills the form", async () => {
    const path = "/music/a+b é.mp3";
    await open(`?window=tag_editor&path=${encodeURIComponent(path)}`);
    expect(metadataCalls()).toEqual([path]);
    expect(form()).toEqual(["Title a+b é.mp3", "Artist a+b é.mp3", "Album a+b é.mp3", "[00:01.00]lyrics of a+b é.mp3"]);
    expect(view!.$(".md-path")?.textContent).toBe(path);
    expect(view!.$("img[alt=Cover]")?.getAttribute("src")).toBe("data:image/jpeg;base64,cover-a+b é.mp3");
  });

  it("null tags show as empty fields", async () => {
    host.answer("get_track_metadata", () => tags(A, { artist: null, album: null, lyrics: null, cover: null }));
    await open(`?path=${encodeURIComponent(A)}`);
    expect(form()).toEqual(["Title a.mp3", "", "", ""]);
    expect(view!.$("img[alt=Cover]")).toBeNull();
  });

  it("a file missing at the first load shows empty fields, and Save then does nothing", async () => {
    await open(`?path=${encodeURIComponent("/music/missing.mp3")}`);
    expect(console.error).toHaveBeenCalledWith("Failed to load metadata:", "File not found");
    expect(form()).toEqual(["", "", "", ""]);
    expect(view!.$(".md-path")?.textContent).toBe("");
    await click(view!, view!.$("[data-action=save]"));
    expect(saves()).toEqual([]);
    expect(closes()).toBe(0);
  });

  it("only the latest of two loads fills the form", async () => {
    const slow = deferred<Track>();
    host.answerOnce("get_track_metadata", () => slow.promise);
    await open(`?path=${encodeURIComponent(A)}`);
    host.emitNative("change-track", B);
    await view!.settle();
    slow.resolve(tags(A));
    await view!.settle();
    expect(metadataCalls()).toEqual([A, B]);
    expect(form()[0]).toBe("Title b.flac");
  });
});

describe("change-track", () => {
  it("loads the new path and drops unsaved edits; the same path changes nothing", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    typeInto(field("name"), "Edited");
    host.emitNative("change-track", A);
    await view!.settle();
    expect(metadataCalls()).toEqual([A]);
    expect(field("name")?.value).toBe("Edited");
    host.emitNative("change-track", B);
    await view!.settle();
    expect(metadataCalls()).toEqual([A, B]);
    expect(form()[0]).toBe("Title b.flac");
  });

  it("a later failed load keeps the previous track and form", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    typeInto(field("artist"), "Kept");
    host.emitNative("change-track", "/music/missing.mp3");
    await view!.settle();
    expect(form()).toEqual(["Title a.mp3", "Kept", "Album a.mp3", "[00:01.00]lyrics of a.mp3"]);
    await click(view!, view!.$("[data-action=save]"));
    expect(saves().map((s) => s?.path)).toEqual([A]);
  });
});

describe("saving", () => {
  it("sends the loaded track with the edits, then closes the window", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    typeInto(field("name"), "");
    typeInto(field("artist"), "");
    typeInto(field("album"), "New Album");
    await click(view!, view!.$("[data-action=save]"));
    expect(saves()).toEqual([
      {
        path: A,
        update: { ...tags(A), name: "", artist: null, album: "New Album" },
      },
    ]);
    expect(closes()).toBe(1);
  });

  it("a failed save alerts, keeps the window open with the edits and can be tried again", async () => {
    host.answerOnce("save_track_metadata", () => {
      throw "File not found";
    });
    await open(`?path=${encodeURIComponent(A)}`);
    typeInto(field("name"), "Edited");
    await click(view!, view!.$("[data-action=save]"));
    expect(alerts).toEqual(["Failed to save metadata: File not found"]);
    expect(console.error).toHaveBeenCalledWith("Failed to save metadata:", "File not found");
    expect(closes()).toBe(0);
    expect(field("name")?.value).toBe("Edited");
    const save = view!.$("[data-action=save]") as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    await click(view!, save);
    expect(saves()).toHaveLength(2);
    expect(closes()).toBe(1);
  });

  it("shows the saving state and sends once while a save is running", async () => {
    const pending = deferred<null>();
    host.answerOnce("save_track_metadata", () => pending.promise);
    await open(`?path=${encodeURIComponent(A)}`);
    const save = view!.$("[data-action=save]") as HTMLButtonElement;
    await click(view!, save);
    expect(save.textContent).toContain("Saving...");
    expect(save.disabled).toBe(true);
    await click(view!, save);
    expect(saves()).toHaveLength(1);
    pending.resolve(null);
    await view!.settle();
    expect(closes()).toBe(1);
  });

  it("Cancel closes without saving", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    typeInto(field("name"), "Edited");
    await click(view!, view!.$(".md-tag-cancel"));
    expect(saves()).toEqual([]);
    expect(closes()).toBe(1);
  });
});

describe("drops", () => {
  it("an image replaces the cover at once, and the save sends it", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    await drag("enter", ["/pics/Front.PNG"]);
    expect(view!.$(".md-cover-block")?.classList.contains("is-target")).toBe(true);
    await drag("drop", ["/pics/Front.PNG", "/music/b.flac"]);
    expect(host.callsOf("get_image_base64").map((c) => c.args)).toEqual([{ path: "/pics/Front.PNG" }]);
    expect(view!.$("img[alt=Cover]")?.getAttribute("src")).toBe("data:image/png;base64,dropped");
    expect(view!.$(".md-cover-block")?.classList.contains("is-target")).toBe(false);
    await click(view!, view!.$("[data-action=save]"));
    expect((saves()[0]?.update as Track).cover).toBe("data:image/png;base64,dropped");
  });

  it("an .lrc file replaces the lyrics, byte-order mark included", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    await drag("drop", ["/lyrics/a.LRC"]);
    expect(field("lyrics")?.value).toBe("\uFEFF[00:02.00]dropped lyrics");
  });

  it("an unreadable .lrc file only logs", async () => {
    host.answer("read_text_file", () => {
      throw "stream did not contain valid UTF-8";
    });
    await open(`?path=${encodeURIComponent(A)}`);
    await drag("drop", ["/lyrics/a.lrc"]);
    expect(console.error).toHaveBeenCalledWith("Failed to read lrc file:", "stream did not contain valid UTF-8");
    expect(field("lyrics")?.value).toBe("[00:01.00]lyrics of a.mp3");
  });

  it("an audio file shows the overlay while dragged and loads on drop, dropping the edits", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    typeInto(field("name"), "Edited");
    await drag("enter", [B]);
    await drag("over");
    expect(view!.text()).toContain("Drop to Edit This Track");
    await drag("drop", [B]);
    expect(view!.$("[data-overlay=audio]")).toBeNull();
    expect(metadataCalls()).toEqual([A, B]);
    expect(form()[0]).toBe("Title b.flac");
  });

  it("dropping the file already open changes nothing", async () => {
    await open(`?path=${encodeURIComponent(A)}`);
    typeInto(field("name"), "Edited");
    await drag("drop", [A]);
    expect(metadataCalls()).toEqual([A]);
    expect(field("name")?.value).toBe("Edited");
  });

  it.each([["/docs/readme.txt"], ["/music/folder"]])("dropping %s changes nothing; only the cover box lights up", async (path) => {
    await open(`?path=${encodeURIComponent(A)}`);
    await drag("enter", [path]);
    expect(view!.$(".md-cover-box")?.classList.contains("is-dragging")).toBe(true);
    expect(view!.$(".md-cover-block")?.classList.contains("is-target")).toBe(false);
    await drag("drop", [path]);
    expect(host.commands().map((c) => c.name)).toEqual(["get_track_metadata"]);
    await drag("leave");
    expect(view!.$(".md-cover-box")?.classList.contains("is-dragging")).toBe(false);
  });

  it("an image dropped before any track has loaded changes nothing", async () => {
    await open(`?path=${encodeURIComponent("/music/missing.mp3")}`);
    await drag("drop", ["/pics/front.jpg"]);
    expect(view!.$("img[alt=Cover]")).toBeNull();
    await click(view!, view!.$("[data-action=save]"));
    expect(saves()).toEqual([]);
  });
});

describe("rules", () => {
  it.each([
    ["/a/b.JPG", "cover"],
    ["/a/b.jpeg", "cover"],
    ["/a/b.webp", "cover"],
    ["/a/b.gif", "cover"],
    ["/a/b.Lrc", "lyrics"],
    ["/a/b.ALAC", "audio"],
    ["/a/b.aac", "audio"],
    ["/a/b.ogg", "audio"],
    ["/a/b.txt", null],
    ["/a/mp3", null],
    ["/a/b.mp3.bak", null],
  ])("%s is dropped as %s", (path, kind) => {
    expect(dropKindOf(path)).toBe(kind);
  });

  it("the update keeps every loaded field but the four edited texts", () => {
    const track = tags(A, { startTime: 10, endTime: 20 });
    expect(buildUpdate(track, { name: "N", artist: "", album: "", lyrics: "" })).toEqual({
      ...track,
      name: "N",
      artist: null,
      album: null,
      lyrics: null,
    });
  });
});
