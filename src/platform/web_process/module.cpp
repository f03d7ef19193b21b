// Loaded by every web process of the program before its page: tunes the engine's allocator
// there as the program does in its own process.
#include <webkit2/webkit-web-extension.h>

#include "platform/core/allocator_tuning.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  md::platform::lengthen_scavenge_period();
}
