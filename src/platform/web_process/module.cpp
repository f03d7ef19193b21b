// Loaded by every web process of the program before its page: tunes the engine's allocator
// there as the program does in its own process, and hands the host's event batches to the
// page (see platform/core/page_messages.h).
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/core/allocator_tuning.h"
#include "platform/core/page_messages.h"
#include "platform/gobject_ptr.h"

namespace {

using md::platform::kDeliveryFunction;
using md::platform::kDeliveryMessage;
using md::platform::kModuleReadyMessage;
using md::platform::GObjectPtr;

// The page's own script context (its main frame's, in the page's world), kept on the page
// from the time its window object is made.
constexpr const char* kContextKey = "melodrift-page-context";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kContextKey, webkit_frame_get_js_context_for_script_world(frame, world),
                         g_object_unref);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kDeliveryMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) return TRUE;
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kContextKey));
  if (!context) return TRUE;
  GObjectPtr<JSCValue> deliver(jsc_context_get_value(context, kDeliveryFunction));
  // A page that has not set up its bridge yet drops the batch, as the script call does.
  if (!deliver || !jsc_value_is_function(deliver.get())) return TRUE;
  GObjectPtr<JSCValue> text(jsc_value_new_string(context, g_variant_get_string(params, nullptr)));
  GObjectPtr<JSCValue> result(jsc_value_function_call(deliver.get(), JSC_TYPE_VALUE, text.get(), G_TYPE_NONE));
  // An exception in the page's listeners is the page's to report; the next batch goes on.
  jsc_context_clear_exception(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kModuleReadyMessage, nullptr), nullptr,
                                       nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  md::platform::lengthen_scavenge_period();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
