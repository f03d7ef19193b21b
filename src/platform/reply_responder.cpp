#include "platform/reply_responder.h"

#include <utility>

#include "platform/gobject_ptr.h"

namespace md::platform {

ReplyResponder::ReplyResponder(OnMain on_main, WebKitScriptMessageReply* reply, JSCValue* message)
    : on_main_(std::move(on_main)),
      reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))) {}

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
  on_main_([r, c, ok, text = std::move(text)] {
    GObjectPtr<JSCContext> context = adopt(c);
    if (ok) {
      // The page's transport parses the text; the string is the only value made here.
      GObjectPtr<JSCValue> v = adopt(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(r, v.get());
    } else {
      webkit_script_message_reply_return_error_message(r, text.c_str());
    }
    webkit_script_message_reply_unref(r);
  });
}

}  // namespace md::platform
