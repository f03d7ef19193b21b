import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentWindow } from "../bridge/plugins/window";
import type { Track } from "../bridge/types";
import { harness, letter, track, type Harness } from "../store/testSupport";
import { addTracks, createDropHandler, loadPlaylist, openFiles, openFolder, savePlaylist, type DropHandler } from "./opening";

let h: Harness;
const names = (list: { path: string }[]) => list.map((e) => letter(e.path)).join(",");
const playlist = () => names(h.store().getState().playlist);
const current = () => letter(h.store().getState().currentTrack?.path);
const tracks = (...ls: string[]): Track[] => ls.map((l) => track(l));
const fail = (message: string) => () => {
  throw message;
};

// A file system of folders holding tracks; any other path is a file.
function folders(map: Record<string, string[]>) {
  h.host.answer("scan_directory", (a: Record<string, unknown> | undefined) => {
    const list = map[String(a?.path)];
    if (!list) throw "Not a directory";
    return tracks(...list);
  });
  h.host.answer("get_parent_dir", (a: Record<string, unknown> | undefined) => String(a?.path).replace(/\/[^/]*$/, ""));
  h.host.answer("scan_tracks", (a: Record<string, unknown> | undefined) =>
    (a?.paths as string[]).filter((p) => p.endsWith(".mp3")).map((p) => track(letter(p))),
  );
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  h = harness();
  h.host.install("main");
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__MELODRIFT__;
});

describe("file-opened", () => {
  beforeEach(() => {
    folders({ "/music": ["a", "b", "c"], "/empty": [] });
    h.host.answer("load_m3u", tracks("x", "y"));
  });

  it.each([
    ["a folder plays it from the start", ["/music"], "a,b,c", "a"],
    ["a file plays its folder from that file", ["/music/b.mp3"], "a,b,c", "b"],
    ["a playlist file (any case) is loaded", ["/lists/Mix.M3U"], "x,y", "x"],
    ["several paths are scanned together", ["/music/c.mp3", "/music/a.mp3"], "c,a", "c"],
  ])("%s", async (_, paths, list, cur) => {
    await openFiles(h.store(), h.host.window("main").bridge, paths);
    expect([playlist(), current()]).toEqual([list, cur]);
  });

  it.each([
    ["an empty list", []],
    ["no list at all", null],
    ["a folder without audio", ["/empty"]],
    ["a file whose folder cannot be named", ["/nowhere/file.mp3"]],
  ])("%s changes nothing", async (_, payload) => {
    h.store().setState({ playlist: [{ ...track("k"), id: "k" }] });
    h.host.answer("get_parent_dir", (a: Record<string, unknown> | undefined) =>
      String(a?.path).startsWith("/nowhere") ? "" : "/music",
    );
    await openFiles(h.store(), h.host.window("main").bridge, payload);
    expect(playlist()).toBe("k");
    expect(h.host.callsOf("get_parent_dir").map((c) => c.args?.path)).toEqual(
      payload && payload[0] === "/nowhere/file.mp3" ? ["/nowhere/file.mp3"] : [],
    );
  });

  it("a failing playlist reader counts as no list", async () => {
    h.host.answer("load_m3u", fail("Invalid playlist"));
    await openFiles(h.store(), h.host.window("main").bridge, ["/a.pls"]);
    expect(playlist()).toBe("");
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe("panel flows", () => {
  const bridge = () => h.host.window("main").bridge;

  it("Add Tracks asks for several audio files and replaces the playlist from the first chosen", async () => {
    h.store().setState({ playlist: [{ ...track("k"), id: "k" }] });
    folders({});
    h.host.answer("plugin:dialog|open", ["/m/b.mp3", "/m/a.mp3", "/m/notes.txt"]);
    await addTracks(h.store(), bridge());
    expect(h.host.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { title: "Select Music Tracks", multiple: true, filters: [{ name: "Audio", extensions: ["mp3", "flac", "wav", "m4a", "ogg"] }] },
    });
    expect([playlist(), current()]).toEqual(["b,a", "b"]);
  });

  it("Add Tracks with only unsupported files empties the playlist; a cancelled dialog does nothing", async () => {
    h.store().setState({ playlist: [{ ...track("k"), id: "k" }] });
    folders({});
    h.host.answerOnce("plugin:dialog|open", null, ["/m/notes.txt"]);
    await addTracks(h.store(), bridge());
    expect(playlist()).toBe("k");
    await addTracks(h.store(), bridge());
    expect(playlist()).toBe("");
  });

  it("Open Folder replaces the playlist, also with an empty folder", async () => {
    folders({ "/music": ["a", "b"], "/empty": [] });
    h.host.answerOnce("plugin:dialog|open", "/music", "/empty");
    await openFolder(h.store(), bridge());
    expect(h.host.callsOf("plugin:dialog|open")[0].args).toEqual({ options: { title: "Select Music Folder", directory: true } });
    expect(playlist()).toBe("a,b");
    await openFolder(h.store(), bridge());
    expect(playlist()).toBe("");
  });

  it("Load Playlist keeps the playlist when the file yields nothing and reports failures", async () => {
    h.store().setState({ playlist: [{ ...track("k"), id: "k" }] });
    h.host.answer("plugin:dialog|open", "/l/mix.pls");
    h.host.answerOnce("load_m3u", [], fail("File not found"), tracks("x"));
    await loadPlaylist(h.store(), bridge());
    expect(playlist()).toBe("k");
    await loadPlaylist(h.store(), bridge());
    expect(console.error).toHaveBeenCalledWith("Failed to load playlist", "File not found");
    expect(playlist()).toBe("k");
    await loadPlaylist(h.store(), bridge());
    expect(playlist()).toBe("x");
    expect(h.host.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { title: "Load Playlist", multiple: false, filters: [{ name: "Playlist", extensions: ["m3u", "pls", "cue"] }] },
    });
  });

  it("Save Playlist writes the whole playlist, does nothing while it is empty, and reports failures", async () => {
    await savePlaylist(h.store(), bridge());
    expect(h.host.callsOf("plugin:dialog|save")).toEqual([]);
    h.store().setState({ playlist: [{ ...track("a"), id: "1" }] });
    h.host.answer("plugin:dialog|save", "/l/out.m3u");
    h.host.answerOnce("save_m3u", fail("Permission denied"));
    await savePlaylist(h.store(), bridge());
    expect(console.error).toHaveBeenCalledWith("Failed to save m3u", "Permission denied");
    await savePlaylist(h.store(), bridge());
    const saved = h.host.callsOf("save_m3u").map((c) => c.args);
    expect(saved[1]).toEqual({ path: "/l/out.m3u", tracks: [{ ...track("a"), id: "1" }] });
    expect(h.host.callsOf("plugin:dialog|save")[0].args).toEqual({
      options: { title: "Save Playlist", filters: [{ name: "Playlist", extensions: ["m3u"] }] },
    });
  });
});

describe("drag and drop", () => {
  let drop: DropHandler;
  const drag = () => {
    const s = h.store().getState();
    return [s.isDragging, s.dragValid, s.dragHoverZone];
  };
  const enter = async (paths: string[]) => {
    await drop.handle({ type: "enter", paths });
    await h.host.flush();
  };

  beforeEach(() => {
    folders({ "/music": ["a", "b", "c"] });
    h.host.answer("load_m3u", tracks("x", "y"));
    h.host.answer("check_playable_media", (a: Record<string, unknown> | undefined) =>
      (a?.paths as string[]).some((p) => !p.endsWith(".txt")),
    );
    // A window 840 logical pixels tall at a display scale of 150%.
    h.host.answer("plugin:window|inner_size", { width: 480, height: 1260 });
    h.host.answer("plugin:window|scale_factor", 1.5);
    const k = { ...track("k"), id: "k" };
    h.store().setState({ isPlaylistOpen: true, isCompact: false, playlist: [k], currentIndex: 0, currentTrack: k });
    drop = createDropHandler(h.store(), h.host.window("main").bridge, currentWindow(), () => 1080);
  });

  it("enter starts an invalid drag and the native check makes it valid", async () => {
    const pending = drop.handle({ type: "enter", paths: ["/music/a.mp3"] });
    expect(drag()).toEqual([true, false, null]);
    await pending;
    expect(drag()).toEqual([true, true, null]);
    expect(drop.windowHeight).toBe(840);
  });

  it.each([
    ["halfway down at 150%", 630, "top"],
    ["65% down at 150%", 819, "bottom"],
  ])("over %s lands in the %s zone", async (_, y, zone) => {
    await enter(["/music/a.mp3"]);
    await drop.handle({ type: "over", position: { x: 10, y } });
    expect(drag()).toEqual([true, true, zone]);
  });

  it.each([
    ["compact", { isCompact: true }],
    ["playlist closed", { isPlaylistOpen: false }],
  ])("%s: every position is top", async (_, flags) => {
    h.store().setState(flags);
    await enter(["/music/a.mp3"]);
    await drop.handle({ type: "over", position: { x: 10, y: 1200 } });
    expect(drag()).toEqual([true, true, "top"]);
  });

  it("the zone set while the check is outstanding is kept when the answer comes", async () => {
    let answer!: (v: boolean) => void;
    h.host.answer("check_playable_media", () => new Promise((ok) => (answer = ok)));
    const pending = drop.handle({ type: "enter", paths: ["/music/a.mp3"] });
    await h.host.flush();
    await drop.handle({ type: "over", position: { x: 0, y: 1200 } });
    expect(drag()).toEqual([true, false, "bottom"]);
    answer(true);
    await pending;
    expect(drag()).toEqual([true, true, "bottom"]);
  });

  it("an answer that comes after the drag left changes nothing", async () => {
    let answer!: (v: boolean) => void;
    h.host.answer("check_playable_media", () => new Promise((ok) => (answer = ok)));
    const pending = drop.handle({ type: "enter", paths: ["/music/a.mp3"] });
    await h.host.flush();
    await drop.handle({ type: "leave" });
    answer(true);
    await pending;
    expect(drag()).toEqual([false, false, null]);
  });

  const TOP = 300;
  const BOTTOM = 1200;
  it.each([
    ["a folder on top plays it", ["/music"], TOP, "a,b,c", "a"],
    ["a file on top plays its folder from the file", ["/music/b.mp3"], TOP, "a,b,c", "b"],
    ["a file on the bottom appends only it", ["/music/b.mp3"], BOTTOM, "k,b", "k"],
    ["three files on top replace the playlist", ["/music/c.mp3", "/music/a.mp3", "/music/b.mp3"], TOP, "c,a,b", "c"],
    ["Mix.M3U on top is read as a playlist", ["/l/Mix.M3U"], TOP, "x,y", "x"],
    ["Mix.M3U on the bottom appends its tracks", ["/l/Mix.M3U"], BOTTOM, "k,x,y", "k"],
  ])("%s", async (_, paths, y, list, cur) => {
    await enter(paths);
    await drop.handle({ type: "over", position: { x: 0, y } });
    await drop.handle({ type: "drop", paths, position: { x: 0, y } });
    await h.host.flush();
    expect([playlist(), current()]).toEqual([list, cur]);
    expect(drag()).toEqual([false, false, null]);
  });

  it.each([
    ["an unsupported file", ["/notes.txt"], true],
    ["a drop during the outstanding check", ["/music/a.mp3"], false],
  ])("%s does nothing", async (_, paths, waitForCheck) => {
    if (!waitForCheck) h.host.answer("check_playable_media", () => new Promise(() => {}));
    void drop.handle({ type: "enter", paths });
    await h.host.flush();
    await drop.handle({ type: "drop", paths, position: { x: 0, y: TOP } });
    await h.host.flush();
    expect(playlist()).toBe("k");
    expect(h.host.callsOf(["scan_directory", "scan_tracks", "load_m3u"])).toEqual([]);
  });

  it("a failed check leaves the drag invalid", async () => {
    h.host.answer("check_playable_media", fail("denied"));
    await enter(["/music/a.mp3"]);
    await drop.handle({ type: "over", position: { x: 0, y: TOP } });
    expect(drag()).toEqual([true, false, "top"]);
  });
});
