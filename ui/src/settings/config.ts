// Addresses of the Support pane, fixed for this build.
import { STORE_REVIEW_URL } from "../bridge/plugins/opener";

export const FEEDBACK_EMAIL = "feedback@melodrift.quillstonelabs.com";

// The product's review page. Both store variants of the pane open it: it is the one review
// address the opener admits.
export const APP_STORE_REVIEW_URL = STORE_REVIEW_URL;
export const MICROSOFT_STORE_REVIEW_URL = STORE_REVIEW_URL;

export interface FeedbackInfo {
  appName: string;
  version: string;
  build: string;
  isMac: boolean;
}

// The mail link of "Send Feedback": subject and body percent-encoded, every line break as
// CR LF.
export function feedbackMailLink({ appName, version, build, isMac }: FeedbackInfo, address = FEEDBACK_EMAIL): string {
  const subject = `${appName} Feedback`;
  const body = `\n\n---\nApp Version: ${version} (${build})\nSystem: ${isMac ? "macOS" : "Windows"}`;
  const encodedBody = encodeURIComponent(body).replace(/%0A/g, "%0D%0A");
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodedBody}`;
}
