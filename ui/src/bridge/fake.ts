// A stand-in for the native host in page tests: several windows on one event bus, one
// storage shared by every window with storage events between them, scripted answers for
// any key (program commands and framework keys alike) and a record of every call.
import type { EventHandler, HostBridge, Unlisten } from "./core";
import { createBridge, type Bridge } from "./index";

export interface FakeCall {
  // Position in the order of all calls of all windows.
  seq: number;
  window: string;
  name: string;
  args: Record<string, unknown> | undefined;
}

export interface FakeEmit {
  window: string | null; // null: sent by the native side
  event: string;
  payload: unknown;
}

// An answer: a value, or a function of the call's arguments and calling window that
// returns a value or a promise of one. A function that throws (or a promise that rejects)
// makes the call fail with that message.
export type FakeAnswer = unknown | ((args: Record<string, unknown> | undefined, window: string) => unknown);

export interface StorageNotice {
  key: string | null;
  oldValue: string | null;
  newValue: string | null;
}

export interface FakeStorage {
  readonly length: number;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
  key(index: number): string | null;
  // Notices of changes made by the other windows, like the storage event of the web view.
  onStorage(handler: (notice: StorageNotice) => void): () => void;
}

export interface FakeWindow extends HostBridge {
  readonly storage: FakeStorage;
  readonly bridge: Bridge;
  readonly closed: boolean;
  close(): void;
}

interface Delivery {
  targets: string[] | null; // null: every window open when it is delivered
  event: string;
  payload: unknown;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const NULL_ANSWERS = new Set<string>([
  "play_track",
  "preload_track",
  "prequeue_next_track",
  "set_playback_state",
  "set_volume",
  "seek_track",
  "update_eq",
  "set_preamp",
  "toggle_eq",
  "save_track_metadata",
  "save_m3u",
  "sync_system_controls",
  "show_context_menu",
  "show_track_context_menu",
  "show_playlist_context_menu",
  "reveal_in_file_manager",
  "open_default_apps_settings",
  "cycle_windows",
  "focus_window",
  "toggle_app_focus",
  "open_tag_editor",
  "open_settings_window",
]);

const fileNotFound = () => {
  throw "File not found";
};

export class FakeHost {
  readonly calls: FakeCall[] = [];
  readonly emitted: FakeEmit[] = [];
  // Refuse every storage access, as a web view without usable local storage does.
  storageBroken = false;

  private seq = 0;
  private readonly windows = new Map<string, FakeWindowImpl>();
  private readonly answers = new Map<string, FakeAnswer>();
  private readonly onceAnswers = new Map<string, FakeAnswer[]>();
  private readonly queue: Delivery[] = [];
  private draining = false;
  readonly store = new Map<string, string>();

  constructor() {
    this.answer("get_playback_status", { is_empty: true, is_paused: false, volume: 1 });
    this.answer("get_audio_time", 0);
    this.answer("scan_directory", []);
    this.answer("scan_tracks", []);
    this.answer("load_m3u", []);
    this.answer("check_playable_media", false);
    this.answer("get_parent_dir", () => {
      throw "Could not determine parent directory";
    });
    this.answer("read_text_file", fileNotFound);
    this.answer("get_track_metadata", fileNotFound);
    this.answer("get_image_base64", fileNotFound);
    this.answer("toggle_file_association", true);
    this.answer("check_file_associations", () =>
      Object.fromEntries([".mp3", ".flac", ".wav", ".m4a", ".ogg", ".m3u", ".pls", ".cue"].map((e) => [e, false])),
    );
    this.answer("has_default_apps_settings", true);
    this.answer("get_app_version_info", { version: "0.9.3", build: "117", build_date: "2025-01-01" });
    this.answer("plugin:window|get_all_windows", () => this.openLabels());
    this.answer("plugin:os|os_type", "linux");
    this.answer("plugin:os|platform", "linux");
  }

  // The window with that label, opened on first use.
  window(label: string): FakeWindow {
    let w = this.windows.get(label);
    if (!w || w.closed) {
      w = new FakeWindowImpl(this, label);
      this.windows.set(label, w);
    }
    return w;
  }

  // Makes the window the host object of the test's document (window.__MELODRIFT__).
  install(label: string): FakeWindow {
    const w = this.window(label);
    window.__MELODRIFT__ = w;
    return w;
  }

  openLabels(): string[] {
    return [...this.windows.values()].filter((w) => !w.closed).map((w) => w.label);
  }

  // Answer every later call of name this way (replaces the previous answer).
  answer(name: string, answer: FakeAnswer): this {
    this.answers.set(name, answer);
    return this;
  }

  // Answer the next call of name this way, before the lasting answer applies again.
  answerOnce(name: string, ...answers: FakeAnswer[]): this {
    const list = this.onceAnswers.get(name) ?? [];
    list.push(...answers);
    this.onceAnswers.set(name, list);
    return this;
  }

  // An event from the native side to every window.
  emitNative(event: string, payload: unknown = null): void {
    this.emitted.push({ window: null, event, payload });
    this.enqueue({ targets: null, event, payload });
  }

  // A notice delivered to one window only (focus, resize, file drops).
  emitTo(label: string, event: string, payload: unknown = null): void {
    this.enqueue({ targets: [label], event, payload });
  }

  // Calls recorded so far, optionally only those of one window or of some names.
  callsOf(name?: string | string[], window?: string): FakeCall[] {
    const names = name === undefined ? null : new Set(Array.isArray(name) ? name : [name]);
    return this.calls.filter((c) => (!names || names.has(c.name)) && (!window || c.window === window));
  }

  // The program commands called so far, leaving out the framework keys.
  commands(window?: string): FakeCall[] {
    return this.calls.filter((c) => !c.name.startsWith("plugin:") && (!window || c.window === window));
  }

  emitsOf(event: string): FakeEmit[] {
    return this.emitted.filter((e) => e.event === event);
  }

  clearRecords(): void {
    this.calls.length = 0;
    this.emitted.length = 0;
  }

  // Lets every queued delivery and every answer that does not wait on the test run to its end.
  async flush(rounds = 200): Promise<void> {
    for (let i = 0; i < rounds; i++) {
      await Promise.resolve();
      this.drain();
    }
  }

  // --- used by the fake windows ---

  invokeFrom(label: string, name: string, args: Record<string, unknown> | undefined): Promise<unknown> {
    this.calls.push({ seq: ++this.seq, window: label, name, args: args === undefined ? undefined : clone(args) });
    if (name === "plugin:event|emit") {
      const a = args ?? {};
      const event = String(a.event);
      const payload = a.payload === undefined ? null : clone(a.payload);
      this.emitted.push({ window: label, event, payload });
      this.enqueue({ targets: null, event, payload });
      return Promise.resolve(null);
    }
    if (name === "plugin:event|listen" || name === "plugin:event|unlisten") return Promise.resolve(null);
    const once = this.onceAnswers.get(name);
    const answer = once && once.length > 0 ? once.shift() : this.answers.get(name);
    if (answer === undefined) {
      if (NULL_ANSWERS.has(name) || name.startsWith("plugin:")) return Promise.resolve(null);
      return Promise.reject(`Command ${name} not found`);
    }
    try {
      const value = typeof answer === "function" ? answer(args, label) : answer;
      return Promise.resolve(value).then((v) => clone(v));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  storageOp<T>(op: () => T): T {
    if (this.storageBroken) throw new DOMException("The operation is insecure.", "SecurityError");
    return op();
  }

  notifyStorage(from: string, notice: StorageNotice): void {
    for (const w of this.windows.values()) {
      if (w.label !== from && !w.closed) w.queueStorageNotice(notice);
    }
  }

  private enqueue(d: Delivery): void {
    this.queue.push(d);
    queueMicrotask(() => this.drain());
  }

  private drain(): void {
    if (this.draining) return;
    this.draining = true;
    try {
      while (this.queue.length > 0) {
        const d = this.queue.shift()!;
        for (const w of [...this.windows.values()]) {
          if (w.closed) continue;
          if (d.targets && !d.targets.includes(w.label)) continue;
          w.deliver(d.event, clone(d.payload));
        }
      }
    } finally {
      this.draining = false;
    }
  }
}

class FakeWindowImpl implements FakeWindow {
  readonly storage: FakeStorage;
  readonly bridge: Bridge;
  closed = false;
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly storageHandlers = new Set<(n: StorageNotice) => void>();

  constructor(
    private readonly host: FakeHost,
    readonly label: string,
  ) {
    this.storage = this.makeStorage();
    this.bridge = createBridge(this);
  }

  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
    if (this.closed) return Promise.reject("Window closed");
    return this.host.invokeFrom(this.label, name, args) as Promise<T>;
  }

  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const set = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, set);
    const h = handler as EventHandler;
    set.add(h);
    return this.invoke("plugin:event|listen", { event }).then(() => () => {
      set.delete(h);
    });
  }

  emit(event: string, payload?: unknown): Promise<void> {
    return this.invoke<void>("plugin:event|emit", { event, payload });
  }

  close(): void {
    this.closed = true;
    this.handlers.clear();
    this.storageHandlers.clear();
  }

  deliver(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) {
      try {
        h({ event, payload });
      } catch (e) {
        console.error(`Listener of ${event} failed:`, e);
      }
    }
  }

  queueStorageNotice(notice: StorageNotice): void {
    queueMicrotask(() => {
      for (const h of [...this.storageHandlers]) h(notice);
    });
  }

  private makeStorage(): FakeStorage {
    const host = this.host;
    const map = host.store;
    const label = this.label;
    const handlers = this.storageHandlers;
    return {
      get length() {
        return host.storageOp(() => map.size);
      },
      getItem: (key) => host.storageOp(() => map.get(key) ?? null),
      setItem: (key, value) =>
        host.storageOp(() => {
          const oldValue = map.get(key) ?? null;
          map.set(key, String(value));
          host.notifyStorage(label, { key, oldValue, newValue: String(value) });
        }),
      removeItem: (key) =>
        host.storageOp(() => {
          const oldValue = map.get(key) ?? null;
          map.delete(key);
          host.notifyStorage(label, { key, oldValue, newValue: null });
        }),
      clear: () =>
        host.storageOp(() => {
          map.clear();
          host.notifyStorage(label, { key: null, oldValue: null, newValue: null });
        }),
      key: (index) => host.storageOp(() => [...map.keys()][index] ?? null),
      onStorage: (handler) => {
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
    };
  }
}

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function createFakeHost(): FakeHost {
  return new FakeHost();
}

// A small seeded random source (mulberry32) for tests where shuffle matters.
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
