import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeHost, deferred, type FakeHost } from "../bridge/fake";
import { STORE_REVIEW_URL } from "../bridge/plugins/opener";
import type { Platform } from "../app/platform";
import { SettingsWindow } from "./SettingsWindow";
import { FEEDBACK_EMAIL, feedbackMailLink } from "./config";
import { click, renderView, type RenderedView } from "./testSupport";

let host: FakeHost;
let view: RenderedView | undefined;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = createFakeHost();
  host.answer("plugin:app|name", "MELODRIFT BETA");
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.restoreAllMocks();
});

async function open(platform: Platform = "windows") {
  view = await renderView(host, "settings", <SettingsWindow />, { platform });
  return view;
}

// The fake host names its system "linux" unless a platform is given.
async function openOnLinux() {
  view = await renderView(host, "settings", <SettingsWindow />);
  return view;
}

const $ = (s: string) => view!.$(s);
const tab = (id: string) => click(view!, $(`[data-tab=${id}]`));
const extButton = (ext: string) => $(`[data-extension="${ext}"]`) as HTMLButtonElement;
// The bubble shown last (one that is leaving may still be in the document).
const toastText = () => view!.$$(".toast").at(-1)?.textContent ?? null;

function keyDown(init: KeyboardEventInit, target: EventTarget = document.body) {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
}

describe("the window", () => {
  it.each<[Platform, boolean, boolean]>([
    ["windows", true, false],
    ["macos", false, true],
  ])("on %s: close button %s, macOS gap %s", async (platform, close, macGap) => {
    await open(platform);
    expect($(".md-header-close") !== null).toBe(close);
    expect($(".md-header-gap-mac") !== null).toBe(macGap);
    expect($(".md-header-title")?.textContent).toBe("Settings");
  });

  it("shows the version in the side bar footer and closes itself from the header", async () => {
    await open();
    expect($(".md-footer-version")?.textContent).toBe("Melodrift v0.9.3");
    expect($(".md-footer-build")?.textContent).toBe("Build: 117 (2025-01-01)");
    await click(view!, $(".md-header-close"));
    expect(host.callsOf("plugin:window|close")).toHaveLength(1);
  });

  it.each([
    ["general", "General", "Configure app behavior and file associations."],
    ["appearance", "Appearance", "Customize how the player looks."],
    ["shortcuts", "Shortcuts", "Manage keyboard shortcuts and hotkeys."],
    ["support", "Support", "Get help, send feedback, or rate the app."],
  ])("the %s tab shows its heading, subtitle and pane", async (id, label, subtitle) => {
    await open();
    await tab(id);
    expect($(".md-pane-heading h2")?.textContent).toBe(label);
    expect($(".md-pane-heading p")?.textContent).toBe(subtitle);
    expect($(`[data-pane=${id}]`)).not.toBeNull();
    expect($(`[data-tab=${id}]`)?.classList.contains("is-active")).toBe(true);
  });
});

describe("General pane", () => {
  it("keeps every extension off and disabled until the check answers", async () => {
    const answer = deferred<Record<string, boolean>>();
    host.answer("check_file_associations", () => answer.promise);
    await open();
    const buttons = view!.$$(".md-ext-button") as HTMLButtonElement[];
    expect(buttons.map((b) => b.dataset.extension)).toEqual([".mp3", ".flac", ".wav", ".m4a", ".ogg", ".m3u", ".pls", ".cue"]);
    expect(buttons.every((b) => b.disabled && !b.classList.contains("is-on"))).toBe(true);
    answer.resolve({ ".mp3": true, ".cue": true, ".xyz": true });
    await view!.settle();
    expect(buttons.every((b) => !b.disabled)).toBe(true);
    expect(buttons.filter((b) => b.classList.contains("is-on")).map((b) => b.textContent)).toEqual([".MP3", ".CUE"]);
  });

  it("a failed check leaves the buttons off and enabled", async () => {
    host.answer("check_file_associations", () => {
      throw "registry unavailable";
    });
    await open();
    expect(console.error).toHaveBeenCalledWith("Failed to check file associations:", "registry unavailable");
    expect(extButton(".flac").disabled).toBe(false);
  });

  it("toggling .flac on and off follows the answers and shows a toast each time", async () => {
    await open();
    await click(view!, extButton(".flac"));
    expect(extButton(".flac").classList.contains("is-on")).toBe(true);
    expect(toastText()).toBe("Associated .FLAC");
    await click(view!, extButton(".flac"));
    expect(extButton(".flac").classList.contains("is-on")).toBe(false);
    expect(toastText()).toBe("Disassociated .FLAC");
    expect(host.callsOf("toggle_file_association").map((c) => c.args)).toEqual([
      { extension: ".flac", active: true },
      { extension: ".flac", active: false },
    ]);
  });

  it.each([
    ["answers false", false],
    ["fails", () => {
      throw "access denied";
    }],
  ])("a toggle that %s changes nothing and shows nothing", async (_, answer) => {
    host.answer("toggle_file_association", answer);
    await open();
    await click(view!, extButton(".ogg"));
    expect(extButton(".ogg").classList.contains("is-on")).toBe(false);
    expect(toastText()).toBeNull();
  });

  it("coming back to the pane checks again and shows what the registry says", async () => {
    await open();
    await click(view!, extButton(".wav"));
    expect(extButton(".wav").classList.contains("is-on")).toBe(true);
    await tab("support");
    await tab("general");
    expect(host.callsOf("check_file_associations")).toHaveLength(2);
    expect(extButton(".wav").classList.contains("is-on")).toBe(false);
  });

  it("on Windows shows the help box whose button opens the default-apps settings", async () => {
    await open("windows");
    expect($(".md-info-text")?.textContent).toBe("Connect files to open with Melodrift by default.");
    await click(view!, $(".md-help-button"));
    expect(host.callsOf("open_default_apps_settings")).toHaveLength(1);
  });

  it.each([
    [true, true],
    [false, false],
  ])("on Linux with a settings program found %s shows the desktop's help box %s", async (found, shown) => {
    host.answer("has_default_apps_settings", found);
    await openOnLinux();
    expect($("[data-box=windows-help]")).toBeNull();
    expect($("[data-box=desktop-help]") !== null).toBe(shown);
    expect(view!.text()).not.toMatch(/Windows|Microsoft|Explorer/);
    if (!shown) return;
    expect($("[data-box=desktop-help] .md-help-head")?.textContent).toBe("Default Applications Help");
    expect($(".md-help-button")?.textContent).toBe("Open Default Applications Settings");
    await click(view!, $(".md-help-button"));
    expect(host.callsOf("open_default_apps_settings")).toHaveLength(1);
  });

  it("on Windows and macOS does not ask for the desktop's settings program", async () => {
    await open("windows");
    view!.unmount();
    await open("macos");
    expect(host.callsOf("has_default_apps_settings")).toHaveLength(0);
  });

  it("on macOS shows the confirmation note and no help box", async () => {
    await open("macos");
    expect($(".md-info-text")?.textContent).toBe(
      "Connect files to open with Melodrift by default. Note: macOS might require system confirmation.",
    );
    expect($("[data-box=windows-help]")).toBeNull();
  });
});

describe("Support pane", () => {
  it.each([
    ["windows", "Windows"],
    ["macos", "macOS"],
    ["linux", "Linux"],
  ] as const)("builds the feedback link with the product name, version, build and system (%s)", (system, title) => {
    expect(feedbackMailLink({ appName: "MELODRIFT BETA", version: "0.9.3", build: "117", system }, "a@b.c")).toBe(
      `mailto:a@b.c?subject=MELODRIFT%20BETA%20Feedback&body=%0D%0A%0D%0A---%0D%0AApp%20Version%3A%200.9.3%20(117)%0D%0ASystem%3A%20${title}`,
    );
  });

  it("on Linux names no store and mails System: Linux", async () => {
    await openOnLinux();
    await tab("support");
    expect($("[data-action=rate] .md-big-title")?.textContent).toBe("Rate Melodrift");
    expect(view!.text()).not.toMatch(/Store|Windows|Microsoft/);
    await click(view!, $("[data-action=feedback]"));
    const [url] = host.callsOf("plugin:opener|open_url").map((c) => String(c.args?.url));
    expect(decodeURIComponent(url)).toContain("System: Linux");
  });

  it("shows the name and version and opens the mail link", async () => {
    await open("windows");
    await tab("support");
    expect($(".md-about-name")?.textContent).toBe("MELODRIFT BETA");
    expect($(".md-about-version")?.textContent).toBe("Version 0.9.3 (117)");
    expect($(".md-big-button.is-store")?.textContent).toContain("Rate on Microsoft Store");
    await click(view!, $("[data-action=feedback]"));
    expect(host.callsOf("plugin:opener|open_url").map((c) => c.args?.url)).toEqual([
      feedbackMailLink({ appName: "MELODRIFT BETA", version: "0.9.3", build: "117", system: "windows" }),
    ]);
    expect(toastText()).toBe("Opening default mail client...");
  });

  it("when the opener refuses the mail link, tries a link element", async () => {
    host.answer("plugin:opener|open_url", () => {
      throw "Not allowed to open url";
    });
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.href);
    });
    await open();
    await tab("support");
    await click(view!, $("[data-action=feedback]"));
    expect(console.error).toHaveBeenCalledWith("Failed to open email via openUrl:", "Not allowed to open url");
    expect(clicked).toHaveLength(1);
    expect(clicked[0]).toMatch(/^mailto:/);
    expect(toastText()).toBe("Trying to open mail client...");
  });

  it("copies the feedback address", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await open();
    await tab("support");
    await click(view!, $("[data-action=copy-email]"));
    expect(writeText).toHaveBeenCalledWith(FEEDBACK_EMAIL);
    expect(toastText()).toBe("Email address copied to clipboard");
  });

  it.each<[Platform, string]>([
    ["macos", "Rate on App Store"],
    ["windows", "Rate on Microsoft Store"],
  ])("on %s the store button reads %j and opens the review page", async (platform, title) => {
    await open(platform);
    await tab("support");
    expect($("[data-action=rate] .md-big-title")?.textContent).toBe(title);
    await click(view!, $("[data-action=rate]"));
    expect(host.callsOf("plugin:opener|open_url").map((c) => c.args?.url)).toEqual([STORE_REVIEW_URL]);
  });

  it("keeps the initial values when one of its queries fails", async () => {
    host.answer("plugin:app|name", () => {
      throw "denied";
    });
    await open("windows");
    await tab("support");
    expect(console.error).toHaveBeenCalledWith("Failed to fetch app metadata:", "denied");
    expect($(".md-about-name")?.textContent).toBe("Melodrift");
    expect($(".md-about-version")?.textContent).toBe("Version  ()");
    expect($("[data-action=rate] .md-big-title")?.textContent).toBe("Rate on App Store");
  });
});

describe("Appearance pane", () => {
  const card = (id: string) => $(`[data-theme-card=${id}]`);
  const colorText = (field: string) => $(`[data-color=${field}] .md-color-text`)?.textContent;

  it("a theme card makes its theme active and announces it in every window; the active one does nothing", async () => {
    await open();
    await tab("appearance");
    await click(view!, card("dark"));
    expect(host.emitsOf("show-toast")).toEqual([]);
    await click(view!, card("snow"));
    expect(view!.store.getState().activeTheme).toBe("snow");
    expect(card("snow")?.classList.contains("is-active")).toBe(true);
    expect(host.emitsOf("show-toast").map((e) => e.payload)).toEqual([{ message: "Theme: Snow White", iconType: "palette" }]);
  });

  it("with a built-in theme no slot has an editor and all slots are buttons", async () => {
    await open();
    await tab("appearance");
    expect($(".md-slot-editor")).toBeNull();
    expect(["custom1", "custom2", "custom3"].map((id) => card(id)?.tagName)).toEqual(["BUTTON", "BUTTON", "BUTTON"]);
  });

  it("custom2 with its defaults: Advanced on, accent override with a reset, the rest automatic", async () => {
    await open();
    await tab("appearance");
    await click(view!, card("custom2"));
    expect(card("custom2")?.tagName).toBe("DIV");
    expect($("[data-switch=advanced]")?.getAttribute("aria-checked")).toBe("true");
    expect(["card", "border", "foreground", "accent"].map(colorText)).toEqual(["AUTO", "AUTO", "AUTO", "#FFFFFF"]);
    expect(colorText("Background")).toBe("#232323");
    expect(colorText("Primary")).toBe("#E32400");
    await click(view!, $("[data-color=accent] .md-color-reset"));
    expect(colorText("accent")).toBe("AUTO");
    expect(($("[data-color=accent] input") as HTMLInputElement).value).toBe("#40231e");
    expect($("[data-color=accent] .md-color-reset")).toBeNull();
    await click(view!, $("[data-switch=advanced]"));
    expect($("[data-color=accent]")).toBeNull();
  });

  it.each([
    [true, "custom theme slots are reset"],
    [false, "nothing changes"],
  ])("Reset Custom Themes answered %s: %s", async (yes) => {
    host.answer("plugin:dialog|ask", yes);
    await open();
    view!.store.setState({ customThemes: { custom1: { primary: "#000000", bg: "#ffffff" } } });
    await tab("appearance");
    await click(view!, view!.$$(".md-text-button").find((b) => b.textContent === "Reset Custom Themes")!);
    expect(host.callsOf("plugin:dialog|ask").map((c) => c.args)).toEqual([
      { message: "Reset all custom theme slots to defaults?", title: "Reset Custom Themes", kind: "warning" },
    ]);
    expect(view!.store.getState().customThemes.custom1).toEqual(yes ? { primary: "#38bdf8", bg: "#0f172a" } : { primary: "#000000", bg: "#ffffff" });
  });

  it.each([true, false])("Reset Settings answered %s", async (yes) => {
    host.answer("plugin:dialog|ask", yes);
    await open();
    view!.store.setState({ lyricsBlur: 40, lyricsFontFamily: "Roboto", lyricsOutlineEnabled: false, lyricsInactiveScale: 0.5 });
    await tab("appearance");
    await click(view!, view!.$$(".md-text-button").find((b) => b.textContent === "Reset Settings")!);
    expect(host.callsOf("plugin:dialog|ask")[0]?.args).toEqual({
      message: "Reset all lyrics display settings to defaults?",
      title: "Reset Lyrics Settings",
      kind: "warning",
    });
    expect(view!.store.getState()).toMatchObject(
      yes
        ? { lyricsBlur: 2, lyricsOverlayOpacity: 0.3, lyricsFontSize: 24, lyricsFontFamily: "Inter", lyricsOutlineEnabled: true, lyricsOutlineAlpha: 1, lyricsOutlineWidth: 1.5, lyricsInactiveScale: 0.75 }
        : { lyricsBlur: 40, lyricsFontFamily: "Roboto", lyricsOutlineEnabled: false, lyricsInactiveScale: 0.5 },
    );
  });

  it.each([
    ["lyricsBlur", "37", 37, "37PX"],
    ["lyricsOverlayOpacity", "0.42", 0.42, "42%"],
    ["lyricsFontSize", "31", 31, "31PX"],
    ["lyricsInactiveScale", "0.85", 0.85, "85%"],
    ["lyricsOutlineWidth", "2", 2, "2.0PX"],
    ["lyricsOutlineAlpha", "0.35", 0.35, "35%"],
  ])("moving the %s slider stores %j as %j and shows %s", async (field, text, value, shown) => {
    await open();
    await tab("appearance");
    const input = $(`[data-slider=${field}] input`) as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(view!.store.getState()[field as "lyricsBlur"]).toBe(value);
    expect($(`[data-slider=${field}] .md-slider-value`)?.textContent).toBe(shown);
  });

  it("a font size below the slider's range still shows its value", async () => {
    await open();
    view!.store.setState({ lyricsFontSize: 14 });
    await tab("appearance");
    expect($("[data-slider=lyricsFontSize] .md-slider-value")?.textContent).toBe("14PX");
  });

  it("the outline switch shows and hides the outline sliders; a font button chooses the family", async () => {
    await open();
    await tab("appearance");
    expect($("[data-slider=lyricsOutlineWidth]")).not.toBeNull();
    await click(view!, $("[data-switch=outline]"));
    expect(view!.store.getState().lyricsOutlineEnabled).toBe(false);
    expect($("[data-slider=lyricsOutlineWidth]")).toBeNull();
    expect($("[data-slider=lyricsOutlineAlpha]")).toBeNull();
    await click(view!, $('[data-font="Noto Sans JP"]'));
    expect(view!.store.getState().lyricsFontFamily).toBe("Noto Sans JP");
    expect($('[data-font="Noto Sans JP"]')?.textContent).toBe("Noto Sans JP (日本語)");
    expect(host.emitsOf("sync-settings").map((e) => e.payload)).toContainEqual({ lyricsFontFamily: "Noto Sans JP" });
  });
});

describe("Shortcuts pane", () => {
  const binding = (id: string) => $(`[data-shortcut=${id}]`);

  it("records a key for an app shortcut and broadcasts it; no other listener sees the key", async () => {
    await open();
    await tab("shortcuts");
    const other = vi.fn();
    window.addEventListener("keydown", other);
    await click(view!, binding("next_track"));
    expect(binding("next_track")?.textContent).toBe("RECORDING...");
    expect(binding("next_track")?.getAttribute("title")).toBe("Press a key (Esc to cancel)");
    keyDown({ key: "Shift", code: "ShiftLeft", shiftKey: true });
    expect(binding("next_track")?.textContent).toBe("RECORDING...");
    const e = keyDown({ key: "!", code: "Digit1", shiftKey: true });
    window.removeEventListener("keydown", other);
    expect(e.defaultPrevented).toBe(true);
    expect(other).not.toHaveBeenCalled();
    expect(view!.store.getState().customShortcuts).toEqual({ next_track: "Shift+1" });
    expect(binding("next_track")?.textContent).toBe("Shift+1");
    expect(binding("next_track")?.getAttribute("title")).toBe("Click to rebind");
    await view!.settle();
    expect(host.emitsOf("sync-settings").map((x) => x.payload)).toContainEqual({ shortcuts: { next_track: "Shift+1" } });
  });

  it("Escape ends the recording without a change; clicking another entry moves the recording", async () => {
    await open();
    await tab("shortcuts");
    await click(view!, binding("play_pause"));
    await click(view!, binding("toggle_lyrics"));
    expect(view!.$$(".md-binding.is-recording").map((b) => b.dataset.shortcut)).toEqual(["toggle_lyrics"]);
    keyDown({ key: "Escape", code: "Escape" });
    expect(view!.$$(".md-binding.is-recording")).toEqual([]);
    expect(view!.store.getState().customShortcuts).toEqual({});
    expect(binding("play_pause")?.textContent).toBe("Space");
  });

  it("records a global shortcut, shows it in display form, and disables it again", async () => {
    await open("windows");
    await tab("shortcuts");
    expect(binding("g_play_pause")?.textContent).toBe("DISABLED");
    expect($("[data-row=g_play_pause] .md-disable-global")).toBeNull();
    await click(view!, binding("g_play_pause"));
    keyDown({ key: "k", code: "KeyK", metaKey: true, shiftKey: true });
    expect(view!.store.getState().globalShortcuts).toEqual({ g_play_pause: "Cmd+Shift+K" });
    expect(view!.store.getState().customShortcuts).toEqual({});
    expect(binding("g_play_pause")?.textContent).toBe("Ctrl+Shift+K");
    await click(view!, $("[data-row=g_play_pause] .md-disable-global"));
    expect(view!.store.getState().globalShortcuts).toEqual({ g_play_pause: null });
    expect(binding("g_play_pause")?.textContent).toBe("DISABLED");
    expect(toastText()).toBe("Global Play / Pause global shortcut disabled");
  });

  it("Reset Defaults restores the defaults and shows its toast also when nothing was rebound", async () => {
    await open();
    await tab("shortcuts");
    await click(view!, view!.$$(".md-text-button").find((b) => b.textContent?.includes("Reset Defaults"))!);
    expect(toastText()).toBe("App shortcuts reset to defaults");
    view!.store.setState({ customShortcuts: { play_pause: "P" } });
    await view!.settle();
    expect(binding("play_pause")?.textContent).toBe("P");
    await click(view!, view!.$$(".md-text-button").find((b) => b.textContent?.includes("Reset Defaults"))!);
    expect(binding("play_pause")?.textContent).toBe("Space");
  });

  it.each<[Platform, string, string, string]>([
    ["windows", "Ctrl+T", "Ctrl+,", "We recommend using Ctrl+Alt combinations."],
    ["macos", "Cmd+T", "Cmd+,", "We recommend using Cmd+Opt combinations."],
  ])("on %s shows %s, %s and the advice", async (platform, aot, settings, advice) => {
    await open(platform);
    await tab("shortcuts");
    expect(binding("toggle_always_on_top")?.textContent).toBe(aot);
    expect(view!.$$(".md-binding.is-fixed")[0]?.textContent).toBe(settings);
    expect(view!.text()).toContain(advice);
  });
});
