// The Support pane: feedback by mail, a store review, and what the program is.
import { useEffect, useState, type MouseEvent } from "react";
import { ExternalLink, Mail, MessageSquare, Star } from "lucide-react";
import { useAppContext } from "../app/context";
import { errorText } from "../bridge";
import { getName } from "../bridge/plugins/app";
import { openUrl } from "../bridge/plugins/opener";
import type { SystemName } from "../app/platform";
import { usePlayerStoreApi } from "../store";
import { APP_STORE_REVIEW_URL, FEEDBACK_EMAIL, MICROSOFT_STORE_REVIEW_URL, feedbackMailLink } from "./config";

interface Meta {
  version: string;
  build: string;
  appName: string;
  system: SystemName;
}

const INITIAL: Meta = { version: "", build: "", appName: "Melodrift", system: "macos" };

// The store the program is offered in on each system; none on Linux.
const STORE_TITLES: Record<SystemName, string> = {
  macos: "Rate on App Store",
  windows: "Rate on Microsoft Store",
  linux: "Rate Melodrift",
};

export function SupportSettings() {
  const { bridge, helpers } = useAppContext();
  const store = usePlayerStoreApi();
  const [meta, setMeta] = useState<Meta>(INITIAL);
  const isMac = meta.system === "macos";

  useEffect(() => {
    let live = true;
    Promise.all([bridge.getAppVersionInfo(), getName(), helpers.getSystem()]).then(
      ([info, appName, system]) => {
        if (!live) return;
        setMeta({
          version: String(info?.version ?? ""),
          build: String(info?.build ?? ""),
          appName: typeof appName === "string" && appName !== "" ? appName : "Melodrift",
          system,
        });
      },
      (e: unknown) => console.error("Failed to fetch app metadata:", errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [bridge, helpers]);

  const toast = (message: string) => store.getState().showToast(message);

  const sendFeedback = async () => {
    const link = feedbackMailLink({ appName: meta.appName, version: meta.version, build: meta.build, system: meta.system });
    try {
      await openUrl(link);
      toast("Opening default mail client...");
    } catch (e) {
      console.error("Failed to open email via openUrl:", errorText(e));
      const a = document.createElement("a");
      a.href = link;
      a.click();
      toast("Trying to open mail client...");
    }
  };

  const copyAddress = (e: MouseEvent) => {
    e.stopPropagation();
    const done = () => toast("Email address copied to clipboard");
    try {
      const pending = navigator.clipboard?.writeText(FEEDBACK_EMAIL);
      if (pending) void pending.then(done, () => {});
    } catch {
      // nothing to show when the clipboard refuses
    }
  };

  const rate = () => {
    void openUrl(isMac ? APP_STORE_REVIEW_URL : MICROSOFT_STORE_REVIEW_URL).catch(() => {});
  };

  return (
    <div className="md-pane md-support" data-pane="support">
      <section className="md-section">
        <h3 className="md-section-title">
          <MessageSquare size={14} />
          Get in Touch
        </h3>
        <div className="md-support-grid">
          <div className="md-feedback-block">
            <button type="button" className="md-big-button is-primary" data-action="feedback" onClick={() => void sendFeedback()}>
              <span className="md-big-tile">
                <Mail size={20} />
              </span>
              <span className="md-big-text">
                <span className="md-big-title">Send Feedback</span>
                <span className="md-big-line">Report bugs or suggest new features via email.</span>
              </span>
              <ExternalLink size={14} className="md-big-arrow" />
            </button>
            <button type="button" className="md-copy-button" data-action="copy-email" onClick={copyAddress}>
              {`Copy: ${FEEDBACK_EMAIL}`}
            </button>
          </div>
          <button type="button" className="md-big-button is-store" data-action="rate" onClick={rate}>
            <span className="md-big-tile">
              <Star size={20} />
            </span>
            <span className="md-big-text">
              <span className="md-big-title">{STORE_TITLES[meta.system]}</span>
              <span className="md-big-line">Support development by leaving a review.</span>
            </span>
            <ExternalLink size={14} className="md-big-arrow" />
          </button>
        </div>
      </section>

      <div className="md-about-card">
        <div className="md-about-veil" />
        <div className="md-logo-wrap">
          <div className="md-logo-tile">
            <img src="/logo.png" alt="Melodrift Logo" />
          </div>
          <span className="md-logo-dot">
            <span />
          </span>
        </div>
        <div className="md-about-name">{meta.appName}</div>
        <div className="md-about-version">{`Version ${meta.version} (${meta.build})`}</div>
        <div className="md-about-credit">
          <span className="md-hairline" />
          <span>Developed by Quillstone Labs</span>
          <span className="md-hairline" />
        </div>
      </div>
    </div>
  );
}
