// Addresses of the Support pane, fixed for this build.
import type { SystemName } from "../app/platform";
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
  system: SystemName;
}

const SYSTEM_TITLES: Record<SystemName, string> = { macos: "macOS", windows: "Windows", linux: "Linux" };

// The mail link of "Send Feedback": subject and body percent-encoded, every line break as
// CR LF.
export function feedbackMailLink({ appName, version, build, system }: FeedbackInfo, address = FEEDBACK_EMAIL): string {
  const subject = `${appName} Feedback`;
  const body = `\n\n---\nApp Version: ${version} (${build})\nSystem: ${SYSTEM_TITLES[system]}`;
  const encodedBody = encodeURIComponent(body).replace(/%0A/g, "%0D%0A");
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodedBody}`;
}
