#include "platform/reply_responder.h"

#include <utility>

#include "platform/answer_parking.h"
#include "platform/gobject_ptr.h"

namespace md::platform {
namespace {

std::shared_ptr<GWeakRef> weak_view(WebKitWebView* view) {
  if (!view) return nullptr;
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, view);
  return std::shared_ptr<GWeakRef>(ref, [](GWeakRef* r) {
    g_weak_ref_clear(r);
    delete r;
  });
}

}  // namespace

ReplyResponder::ReplyResponder(OnMain on_main, WebKitScriptMessageReply* reply, JSCValue* message,
                               AnswerParking* parking, WebKitWebView* view)
    : on_main_(std::move(on_main)),
      reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))),
      parking_(parking),
      view_(weak_view(view)) {}

ReplyResponder::~ReplyResponder() {
  WebKitScriptMessageReply* r = reply_;
  if (!r) return;
  // A body that dropped its answer must not leave the page waiting.
  on_main_([r, c = context_] {
    webkit_script_message_reply_return_error_message(r, "The command ended without an answer");
    webkit_script_message_reply_unref(r);
    g_object_unref(c);
  });
}

void ReplyResponder::finish(bool ok, std::string text) {
  WebKitScriptMessageReply* r;
  JSCContext* c;
  {
    std::lock_guard lock(mu_);
    r = std::exchange(reply_, nullptr);
    c = std::exchange(context_, nullptr);
  }
  if (!r) return;
  // An array is parked in runs of whole elements, found here, off the main thread when
  // the answer comes from a worker: the scan reads every byte of the text.
  const bool large = ok && parking_ && view_ && text.size() >= kParkAnswersFrom;
  std::optional<std::vector<AnswerSpan>> runs = large ? array_element_runs(text) : std::nullopt;
  on_main_([r, c, ok, large, text = std::move(text), runs = std::move(runs), parking = parking_,
            view = view_]() mutable {
    GObjectPtr<JSCContext> context = adopt(c);
    if (ok) {
      if (large) {
        // Only while the view is there: its answers are dropped when it goes.
        GObjectPtr<WebKitWebView> v = adopt(static_cast<WebKitWebView*>(g_weak_ref_get(view.get())));
        if (auto marker = v ? parking->park(v.get(), text, std::move(runs)) : std::nullopt) text = std::move(*marker);
      }
      // The page's transport parses the text; the string is the only value made here.
      GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(r, value.get());
    } else {
      webkit_script_message_reply_return_error_message(r, text.c_str());
    }
    webkit_script_message_reply_unref(r);
  });
}

}  // namespace md::platform
