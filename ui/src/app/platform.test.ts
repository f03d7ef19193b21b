import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost } from "../bridge/fake";
import { createPlatformHelpers } from "./platform";
import { roleFromSearch, sendsRelativePlayerEvents } from "./role";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe("getPlatform", () => {
  it("remembers the first answer", async () => {
    const host = createFakeHost().answer("plugin:os|os_type", "macos");
    const helpers = createPlatformHelpers(host.window("main").bridge);
    expect(await helpers.getPlatform()).toBe("macos");
    expect(await helpers.getPlatform()).toBe("macos");
    expect(host.callsOf("plugin:os|os_type")).toHaveLength(1);
  });

  it.each([
    ["an empty answer", ""],
    ["a failure", undefined],
  ])("after %s answers windows and asks again next time", async (_, answer) => {
    const host = createFakeHost();
    const fail = () => {
      throw "denied";
    };
    host.answer("plugin:os|os_type", answer === undefined ? fail : answer);
    host.answer("plugin:os|platform", answer === undefined ? fail : answer);
    const helpers = createPlatformHelpers(host.window("main").bridge);
    expect(await helpers.getPlatform()).toBe("windows");
    host.answer("plugin:os|os_type", "macos");
    expect(await helpers.getPlatform()).toBe("macos");
  });

  it("falls back to the platform query when the OS type query fails", async () => {
    const host = createFakeHost();
    host.answer("plugin:os|os_type", () => {
      throw "denied";
    });
    host.answer("plugin:os|platform", "macos");
    expect(await createPlatformHelpers(host.window("main").bridge).getPlatform()).toBe("macos");
  });
});

describe("invokeMenu and menuRecentlyShown", () => {
  it("is quiet for 150 ms after a menu has closed", async () => {
    let now = 10_000;
    const host = createFakeHost();
    const helpers = createPlatformHelpers(host.window("main").bridge, () => now);
    expect(helpers.menuRecentlyShown()).toBe(false);
    await helpers.invokeMenu("show_track_context_menu", { index: 2, name: "B" });
    expect(host.callsOf("show_track_context_menu").map((c) => c.args)).toEqual([{ index: 2, name: "B" }]);
    now += 149;
    expect(helpers.menuRecentlyShown()).toBe(true);
    now += 1;
    expect(helpers.menuRecentlyShown()).toBe(false);
  });

  it("a failed menu is logged and notes no time", async () => {
    const host = createFakeHost().answer("show_context_menu", () => {
      throw "no display";
    });
    const helpers = createPlatformHelpers(host.window("main").bridge, () => 500);
    await helpers.invokeMenu("show_context_menu", { isAlwaysOnTop: false, isCompact: false });
    expect(console.error).toHaveBeenCalledWith("Menu error:", "no display");
    expect(helpers.menuRecentlyShown()).toBe(false);
  });

  it("sends an empty object when no arguments are given", async () => {
    const host = createFakeHost();
    await createPlatformHelpers(host.window("main").bridge).invokeMenu("show_playlist_context_menu");
    expect(host.callsOf("show_playlist_context_menu").map((c) => c.args)).toEqual([{}]);
  });
});

describe("roles", () => {
  it.each([
    ["", "main", false],
    ["?window=settings", "settings", true],
    ["?window=tag_editor&path=%2Fa", "tag_editor", true],
    ["?window=SETTINGS", "main", false],
  ])("%j is %s; relative player events: %s", (search, role, relative) => {
    expect(roleFromSearch(search)).toBe(role);
    expect(sendsRelativePlayerEvents(roleFromSearch(search))).toBe(relative);
  });
});
