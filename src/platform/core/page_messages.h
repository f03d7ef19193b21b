#pragma once
// The messages between the host and the module its web processes load.
//
// A page's web process module announces itself to the host with kModuleReadyMessage once
// the page exists. From then on the host sends that window's event batches as
// kDeliveryMessage, the batch's JSON text its one string parameter, and the module hands the
// text to the page's delivery function: one message and one call per batch, with no script
// to compile and no answer to send back. Before the announcement (or without the module)
// batches go as a script call.

namespace md::platform {

inline constexpr const char* kModuleReadyMessage = "melodrift-module-ready";
inline constexpr const char* kDeliveryMessage = "melodrift-deliver";
// The page's delivery function, a property of its window object.
inline constexpr const char* kDeliveryFunction = "__MELODRIFT_DELIVER__";

}  // namespace md::platform
