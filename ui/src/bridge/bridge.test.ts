import { describe, expect, it } from "vitest";
import { createBridge, listenAll, type Bridge } from "./index";
import { createFakeHost, type StorageNotice } from "./fake";

type AnyFn = (args?: Record<string, unknown>) => Promise<unknown>;

describe("command wrappers", () => {
  // Function name, arguments as the page passes them, command name the host must receive.
  it.each([
    ["playTrack", { path: "/m/a.mp3", startTime: 1.5, endTime: null }, "play_track"],
    ["preloadTrack", { path: "/m/a.mp3" }, "preload_track"],
    ["prequeueNextTrack", { path: "/m/b.mp3", startTime: null, endTime: null }, "prequeue_next_track"],
    ["setPlaybackState", { play: false }, "set_playback_state"],
    ["setVolume", { volume: 0.5 }, "set_volume"],
    ["seekTrack", { seconds: 12.25 }, "seek_track"],
    ["getPlaybackStatus", undefined, "get_playback_status"],
    ["getAudioTime", undefined, "get_audio_time"],
    ["updateEq", { index: 9, gain: 2 }, "update_eq"],
    ["setPreamp", { gain: 0.5 }, "set_preamp"],
    ["toggleEq", { enabled: true }, "toggle_eq"],
    ["scanDirectory", { path: "/m" }, "scan_directory"],
    ["scanTracks", { paths: ["/m/a.mp3"] }, "scan_tracks"],
    ["checkPlayableMedia", { paths: ["/m/a.mp3"] }, "check_playable_media"],
    ["getParentDir", { path: "/m/a.mp3" }, "get_parent_dir"],
    ["readTextFile", { path: "/m/a.lrc" }, "read_text_file"],
    ["getTrackMetadata", { path: "/m/a.mp3" }, "get_track_metadata"],
    ["getImageBase64", { path: "/m/a.png" }, "get_image_base64"],
    ["saveTrackMetadata", { path: "/m/a.mp3", update: { path: "/m/a.mp3", name: "A" } }, "save_track_metadata"],
    ["loadM3u", { path: "/m/l.m3u" }, "load_m3u"],
    ["saveM3u", { path: "/m/l.m3u", tracks: [] }, "save_m3u"],
    ["syncSystemControls", { track: { path: "/m/a.mp3", name: "A" }, isPlaying: true }, "sync_system_controls"],
    ["showContextMenu", { isAlwaysOnTop: false, isCompact: true }, "show_context_menu"],
    ["showTrackContextMenu", { index: 0, name: "A" }, "show_track_context_menu"],
    ["showPlaylistContextMenu", undefined, "show_playlist_context_menu"],
    ["revealInFileManager", { path: "/m/a.mp3" }, "reveal_in_file_manager"],
    ["toggleFileAssociation", { extension: ".mp3", active: true }, "toggle_file_association"],
    ["checkFileAssociations", undefined, "check_file_associations"],
    ["openDefaultAppsSettings", undefined, "open_default_apps_settings"],
    ["hasDefaultAppsSettings", undefined, "has_default_apps_settings"],
    ["getAppVersionInfo", undefined, "get_app_version_info"],
    ["cycleWindows", undefined, "cycle_windows"],
    ["focusWindow", { label: "main" }, "focus_window"],
    ["toggleAppFocus", undefined, "toggle_app_focus"],
    ["openTagEditor", { path: "/m/a b.mp3" }, "open_tag_editor"],
    ["openSettingsWindow", undefined, "open_settings_window"],
  ] as const)("%s(%j) calls %s with its keys unchanged", async (fn, args, name) => {
    const host = createFakeHost();
    const w = host.window("main");
    // Some default answers are failures; only the call itself matters here.
    await (w.bridge as unknown as Record<string, AnyFn>)[fn](args as Record<string, unknown> | undefined).catch(() => {});
    expect(host.calls).toEqual([{ seq: 1, window: "main", name, args }]);
  });

  it("answers with the host's JSON value", async () => {
    const host = createFakeHost().answer("get_playback_status", { is_empty: false, is_paused: true, volume: 0.5 });
    await expect(host.window("main").bridge.getPlaybackStatus()).resolves.toEqual({
      is_empty: false,
      is_paused: true,
      volume: 0.5,
    });
  });

  it.each([
    ["a plain string", "Cannot seek right now"],
    ["an Error", new Error("Cannot seek right now")],
  ])("a failure given as %s rejects with the message string", async (_, failure) => {
    const rejecting = {
      label: "main",
      invoke: () => Promise.reject(failure),
      listen: () => Promise.resolve(() => {}),
      emit: () => Promise.resolve(),
    };
    await expect(createBridge(rejecting).seekTrack({ seconds: 3 })).rejects.toBe("Cannot seek right now");
  });

  it("a host that throws instead of rejecting still gives a rejected promise", async () => {
    const throwing = {
      label: "main",
      invoke: () => {
        throw "The native bridge is not available";
      },
      listen: () => Promise.resolve(() => {}),
      emit: () => Promise.resolve(),
    };
    await expect(createBridge(throwing).getAudioTime()).rejects.toBe("The native bridge is not available");
  });

  it("an unscripted unknown command is rejected like the host does", async () => {
    const host = createFakeHost();
    await expect(host.window("main").bridge.invoke("Play_Track")).rejects.toBe("Command Play_Track not found");
  });
});

describe("events on the shared bus", () => {
  function record(b: Bridge, event: Parameters<Bridge["listen"]>[0], log: string[]) {
    return b.listen(event, (p) => log.push(`${b.label}:${event}:${JSON.stringify(p)}`));
  }

  it("a page emit reaches every window, the sender included, in order with native events", async () => {
    const host = createFakeHost();
    const main = host.window("main").bridge;
    const settings = host.window("settings").bridge;
    const log: string[] = [];
    for (const b of [main, settings]) {
      await record(b, "sync-settings", log);
      await record(b, "time-update", log);
    }
    await settings.emit("sync-settings", { volume: 0.4 });
    host.emitNative("time-update", 1.5);
    await main.emit("sync-settings", { isShuffle: true });
    await host.flush();
    expect(log).toEqual([
      'main:sync-settings:{"volume":0.4}',
      'settings:sync-settings:{"volume":0.4}',
      "main:time-update:1.5",
      "settings:time-update:1.5",
      'main:sync-settings:{"isShuffle":true}',
      'settings:sync-settings:{"isShuffle":true}',
    ]);
    expect(host.emitsOf("sync-settings").map((e) => e.window)).toEqual(["settings", "main"]);
  });

  it("listening is announced to the host and unlisten stops delivery", async () => {
    const host = createFakeHost();
    const main = host.window("main").bridge;
    const log: string[] = [];
    const unlisten = await record(main, "track-finished", log);
    expect(host.callsOf("plugin:event|listen")).toMatchObject([{ args: { event: "track-finished" } }]);
    host.emitNative("track-finished");
    await host.flush();
    unlisten();
    host.emitNative("track-finished");
    await host.flush();
    expect(log).toEqual(["main:track-finished:null"]);
  });

  it("listenAll removes listeners whose registration was still pending", async () => {
    const host = createFakeHost();
    const main = host.window("main").bridge;
    const log: string[] = [];
    const remove = listenAll([record(main, "system-next", log), record(main, "system-prev", log)]);
    remove(); // before the registrations have answered
    await host.flush();
    host.emitNative("system-next");
    host.emitNative("system-prev");
    await host.flush();
    expect(log).toEqual([]);
  });

  it("a window-local notice reaches only its window", async () => {
    const host = createFakeHost();
    const log: string[] = [];
    await record(host.window("main").bridge, "window:focus-changed", log);
    await record(host.window("tag_editor").bridge, "window:focus-changed", log);
    host.emitTo("tag_editor", "window:focus-changed", false);
    await host.flush();
    expect(log).toEqual(["tag_editor:window:focus-changed:false"]);
  });

  it("a closed window receives nothing and its calls fail", async () => {
    const host = createFakeHost();
    const log: string[] = [];
    const editor = host.window("tag_editor");
    await record(editor.bridge, "system-toggle", log);
    editor.close();
    host.emitNative("system-toggle");
    await host.flush();
    expect(log).toEqual([]);
    expect(host.openLabels()).not.toContain("tag_editor");
    await expect(editor.bridge.cycleWindows()).rejects.toBe("Window closed");
  });
});

describe("scripted answers", () => {
  it("a one-time answer comes before the lasting one; functions see args and window", async () => {
    const host = createFakeHost()
      .answer("get_track_metadata", (args: Record<string, unknown> | undefined, window: string) => ({
        path: args?.path,
        name: `from ${window}`,
      }))
      .answerOnce("get_track_metadata", () => {
        throw "File not found";
      });
    const b = host.window("settings").bridge;
    await expect(b.getTrackMetadata({ path: "/a" })).rejects.toBe("File not found");
    await expect(b.getTrackMetadata({ path: "/a" })).resolves.toEqual({ path: "/a", name: "from settings" });
  });

  it("framework keys are recorded and answered like commands", async () => {
    const host = createFakeHost();
    host.window("main");
    const b = host.window("settings").bridge;
    await expect(b.invoke("plugin:window|get_all_windows")).resolves.toEqual(["main", "settings"]);
    await expect(b.invoke("plugin:os|os_type")).resolves.toBe("linux");
    host.answer("plugin:window|set_always_on_top", () => {
      throw "Window not found";
    });
    await expect(b.invoke("plugin:window|set_always_on_top", { label: "main", value: true })).rejects.toBe(
      "Window not found",
    );
    expect(host.callsOf(["plugin:window|set_always_on_top"]).map((c) => c.args)).toEqual([
      { label: "main", value: true },
    ]);
  });
});

describe("shared storage", () => {
  it("every window sees one store; the others are told of each change", async () => {
    const host = createFakeHost();
    const main = host.window("main");
    const settings = host.window("settings");
    const seen: Record<string, StorageNotice[]> = { main: [], settings: [] };
    main.storage.onStorage((n) => seen.main.push(n));
    settings.storage.onStorage((n) => seen.settings.push(n));
    main.storage.setItem("k", "1");
    settings.storage.setItem("k", "2");
    await host.flush();
    expect(main.storage.getItem("k")).toBe("2");
    expect(seen.settings).toEqual([{ key: "k", oldValue: null, newValue: "1" }]);
    expect(seen.main).toEqual([{ key: "k", oldValue: "1", newValue: "2" }]);
  });

  it("broken storage throws on every access", () => {
    const host = createFakeHost();
    host.storageBroken = true;
    expect(() => host.window("main").storage.getItem("k")).toThrow();
  });
});
