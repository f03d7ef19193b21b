// The page as the program shows it, over the fake host instead of the native one. A test
// describes the host before the page loads (window.__TEST_SETUP__, from the runner's setup script):
// the window label, lasting answers by key, and a stored record. The fake is left on
// window.__fakeHost so the test can script more answers, send events and read the calls.
import { createFakeHost, type FakeHost } from "../../src/bridge/fake";

interface TestSetup {
  label?: string;
  answers?: Record<string, unknown>;
  // Answers given as function source, evaluated in the page: "(args, window) => ...".
  answerFns?: Record<string, string>;
  storage?: Record<string, string>;
}

declare global {
  interface Window {
    __TEST_SETUP__?: TestSetup;
    __fakeHost?: FakeHost;
    __pageErrors?: string[];
  }
}

const setup = window.__TEST_SETUP__ ?? {};
const host = createFakeHost();
for (const [key, value] of Object.entries(setup.answers ?? {})) host.answer(key, value);
for (const [key, source] of Object.entries(setup.answerFns ?? {})) {
  host.answer(key, (0, eval)(`(${source})`) as (args: unknown, window: string) => unknown);
}
for (const [key, value] of Object.entries(setup.storage ?? {})) window.localStorage.setItem(key, value);
host.install(setup.label ?? "main");
window.__fakeHost = host;
// The runner's setup script records uncaught errors from the first byte; a page opened
// without it records them from here on.
if (!window.__pageErrors) {
  window.__pageErrors = [];
  window.addEventListener("error", (e) => window.__pageErrors!.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => window.__pageErrors!.push(String(e.reason)));
}

await import("../../src/main");
