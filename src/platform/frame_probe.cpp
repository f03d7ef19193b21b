#include "platform/frame_probe.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace md::platform {
namespace {

// Waits until the root element holds an element (the page's views have been put in the
// document), then for the next frame, and posts once that frame has been drawn (a task
// queued from the frame callback runs after the frame's drawing).
constexpr char kFrameProbe[] = R"JS((() => {
  const post = () => window.webkit.messageHandlers.mdFrameProbe.postMessage("frame");
  const ready = () => { const r = document.getElementById("root"); return !!(r && r.firstElementChild); };
  const afterFrame = () => requestAnimationFrame(() => setTimeout(post, 0));
  if (ready()) { afterFrame(); return; }
  const o = new MutationObserver(() => { if (ready()) { o.disconnect(); afterFrame(); } });
  o.observe(document, { childList: true, subtree: true });
})();)JS";

std::atomic<bool> reported{false};

void on_probe(WebKitUserContentManager*, JSCValue*, gpointer) {
  if (reported.exchange(true)) return;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "md-probe first-frame %lld\n", (long long)ts.tv_sec * 1000000000ll + ts.tv_nsec);
  std::fflush(stderr);
}

}  // namespace

void add_first_frame_probe(WebKitUserContentManager* ucm) {
  WebKitUserScript* us = webkit_user_script_new(kFrameProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler(ucm, "mdFrameProbe");
  g_signal_connect(ucm, "script-message-received::mdFrameProbe", G_CALLBACK(on_probe), nullptr);
}

}  // namespace md::platform
