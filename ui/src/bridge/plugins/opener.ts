// Opens mail, telephone and web links and the store review link with the system's default
// handler. Every other address is refused.
import { call } from "./call";

// The store review page of the Support pane (the same address the opener's scope names).
export const STORE_REVIEW_URL = "https://melodrift.quillstonelabs.com/review";

export function openUrl(url: string): Promise<void> {
  return call<void>("plugin:opener|open_url", { url });
}
