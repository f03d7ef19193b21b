// Opens mail, telephone and web links and the store review link with the system's default
// handler. Every other address is refused.
import { call } from "./call";

// The store review link of the Support pane; the only address of its scheme that opens.
export const STORE_REVIEW_URL = "ms-windows-store://review/?ProductId=9NMDRIFTBETA";

export function openUrl(url: string): Promise<void> {
  return call<void>("plugin:opener|open_url", { url });
}
