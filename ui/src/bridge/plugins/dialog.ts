// File and message dialogs. Each answers once the user has chosen; null when cancelled.
import { call } from "./call";

export interface DialogFilter {
  name: string;
  extensions: string[];  // without dots: "mp3"
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

type OpenAnswer<T extends OpenDialogOptions> = T["multiple"] extends true ? string[] | null : string | null;

// One path, a list of paths when `multiple`, or null when cancelled.
export function open<T extends OpenDialogOptions>(options: T = {} as T): Promise<OpenAnswer<T>> {
  return call<OpenAnswer<T>>("plugin:dialog|open", { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return call<string | null>("plugin:dialog|save", { options });
}

// Yes / No; true when the user answered yes.
export function ask(message: string, options: string | MessageDialogOptions = {}): Promise<boolean> {
  return call<boolean>("plugin:dialog|ask", { message, ...messageOptions(options) });
}

// OK / Cancel; true when the user confirmed.
export function confirm(message: string, options: string | MessageDialogOptions = {}): Promise<boolean> {
  return call<boolean>("plugin:dialog|confirm", { message, ...messageOptions(options) });
}

export function message(text: string, options: string | MessageDialogOptions = {}): Promise<void> {
  return call<void>("plugin:dialog|message", { message: text, ...messageOptions(options) });
}

function messageOptions(options: string | MessageDialogOptions): MessageDialogOptions {
  return typeof options === "string" ? { title: options } : options;
}
