#pragma once
// The script the host places in every page before the page's own scripts run, and the
// call that hands events to it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace md::platform {

// The script message handler's name the page posts its calls to.
inline constexpr std::string_view kMessageHandlerName = "melodrift";

// Defines window.__MELODRIFT__ {label, composited, invoke, listen, emit} for a window of
// this label; `composited` tells the page whether its view draws through compositing.
// With automation_log, every event delivered to the page is also kept in
// window.__MELODRIFT_AUTOMATION_LOG__ ({event, payload}, the last 5,000).
std::string bridge_script(std::string_view label, bool automation_log = false, bool composited = true,
                          bool software_compositing = false);

// A JSON string literal for the text (also a valid JavaScript string literal).
std::string json_quote(std::string_view text);

struct PendingEvent {
  std::string event;
  std::string payload_json;
};

// Events reach the page as the argument of one fixed function, never inside script text.
// The engine keeps the compiled code of the scripts it runs in a cache keyed by their text,
// and the cache grows when a text comes again (a row dragged back and forth gives the same
// list again): with each batch a script of its own, every later broadcast of a long list
// then stayed compiled, about 2 MB of heap each for a list of 10,000 entries. The body is
// the same text for every batch; its one argument, named kDeliveryArgument, is the batch's
// JSON text.
inline constexpr const char* kDeliveryArgument = "events";
std::string_view delivery_body();
// Run in a page before its window closes or the program ends: the page's hook writes what the
// page still holds back. A page without the hook runs nothing.
std::string_view before_close_script();
// The batch as that argument: a JSON array of [event, payload] pairs, in the order given.
std::string delivery_batch(const std::vector<const PendingEvent*>& events);

// A page call as the injected script posts it: [name, args, isBytes].
struct PageCall {
  std::string name;
  nlohmann::json args;  // null when the call had no arguments
  bool bytes_payload = false;
  // An event call's payload as JSON text (see take_event_payload).
  std::optional<std::string> payload_json;
};

// For an event call ("plugin:event|emit", "plugin:event|emit_to") whose arguments hold a
// payload: writes the payload as JSON text into payload_json and takes it out of args, so
// that the call's reader, not the main thread that handles it, walks the payload. Other
// calls are left as they are.
void take_event_payload(PageCall& call);
// How deep a call's arguments may nest arrays and objects. Deeper arguments are refused
// before they are read into values, so that nothing that walks them (dumping a payload,
// binding, comparing) recurses without bound.
inline constexpr std::size_t kMaxArgsNesting = 512;
// False when the text is not such a message; `why` (when given) then tells the page why.
bool parse_page_call(std::string_view message, PageCall& out, std::string* why = nullptr);
// The deepest nesting of arrays and objects in a JSON text (brackets inside strings do not
// count). Exact for valid JSON; other text fails to parse anyway.
std::size_t json_text_nesting(std::string_view text);

}  // namespace md::platform
