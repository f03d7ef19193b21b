/*
 * Builds the script that gives a page its bridge to the host, and handles the JSON text that
 * crosses it. The page's invoke posts one text per call, which parse_page_call checks and splits;
 * take_event_payload then turns an emitted event's payload back into text. Towards the page,
 * delivery_batch joins events into one text, and delivery_body is the script that hands this text
 * to the bridge's deliver function. The placeholders in the template and the replacements in
 * bridge_script have to be changed together.
 */
#include "platform/core/page_script.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "config/permissions.h"
#include "platform/core/parked_answers.h"

namespace md::platform {

// The result includes the surrounding quotes. By default dump throws on invalid UTF-8; the replace
// handler puts U+FFFD in its place, so text of any origin can be passed.
std::string json_quote(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Kept free of the page's globals: everything it needs is captured when it runs, before
// any script of the page, so a page cannot swap the transport under it.
constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__MELODRIFT__")) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.melodrift;
  var label = __LABEL__;
  var composited = __COMPOSITED__;
  var softwareCompositing = __SOFTWARE__;
  // Under automation every delivered event is also kept here, for tests to read.
  var log = __LOG__ ? [] : null;
  // A large answer comes as its mark and id; its text is fetched from the program.
  var fetchAnswer = window.fetch.bind(window);
  var answerBase = __ANSWER_BASE__;
  var parse = JSON.parse;
  var Decoder = window.TextDecoder;
  var listeners = new Map();
  var nextId = 1;
  var toMessage = function (e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  };
  function invoke(name, args) {
    var text;
    try {
      if (!handler) throw "The native bridge is not available";
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      text = JSON.stringify([String(name), bytes || args === undefined ? null : args, bytes]);
    } catch (e) {
      return Promise.reject(toMessage(e));
    }
    return handler.postMessage(text).then(take, function (e) { throw toMessage(e); });
  }
  function take(answer) {
    if (answer.charCodeAt(0) !== __ANSWER_MARK__) return parse(answer);
    // "#<id>:<length>" or, for an array, "#<id>:<length>:<parts>": the text comes in
    // parts, one fetch after the other, so that the answers to other calls are not held
    // up behind all of it. An array's parts are runs of whole elements, each parsed as an
    // array of its own when it comes, so that no one parse of the whole text holds the
    // page up either.
    var fields = answer.slice(1).split(":");
    var id = fields[0];
    var runs = fields.length > 2;
    var parts = runs ? Number(fields[2]) : Math.max(1, Math.ceil(Number(fields[1]) / __ANSWER_PART__));
    var decoder = new Decoder("utf-8", { ignoreBOM: runs });
    var pieces = [];
    var elements = [];
    function part(k) {
      if (k === parts) {
        if (runs) return elements;
        pieces.push(decoder.decode());
        return parse(pieces.join(""));
      }
      return fetchAnswer(answerBase + id + "/" + k, { cache: "no-store" }).then(
        function (r) {
          if (!r.ok) throw "The answer could not be fetched: " + r.status;
          return r.arrayBuffer();
        },
        function (e) { throw "The answer could not be fetched: " + toMessage(e); }).then(function (body) {
          if (runs) {
            // A run ends before a comma between elements: its bytes are whole characters.
            var run = parse("[" + decoder.decode(body) + "]");
            for (var i = 0; i < run.length; i++) elements.push(run[i]);
          } else {
            pieces.push(decoder.decode(body, { stream: true }));
          }
          return part(k + 1);
        });
    }
    return part(0);
  }
  function forget(event, id) {
    var byId = listeners.get(event);
    if (!byId || !byId.delete(id)) return false;
    if (byId.size === 0) listeners.delete(event);
    return true;
  }
  function listen(event, fn) {
    if (typeof fn !== "function") return Promise.reject("listen needs a handler function");
    event = String(event);
    var id = nextId++;
    var byId = listeners.get(event);
    if (!byId) { byId = new Map(); listeners.set(event, byId); }
    byId.set(id, fn);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(
      function () {
        return function unlisten() {
          if (forget(event, id)) invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
        };
      },
      function (e) { forget(event, id); throw e; });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload })
      .then(function () {});
  }
  function deliverOne(event, payload) {
    if (log) {
      log.push({ event: event, payload: payload });
      if (log.length > 5000) log.shift();
    }
    var byId = listeners.get(event);
    if (!byId) return;
    Array.from(byId).forEach(function (entry) {
      if (!byId.has(entry[0])) return;
      try { entry[1]({ event: event, id: entry[0], payload: payload }); } catch (e) { console.error(e); }
    });
  }
  // A batch comes as the JSON text of its [event, payload] pairs, in order.
  function deliver(text) {
    var batch = parse(text);
    for (var i = 0; i < batch.length; i++) deliverOne(batch[i][0], batch[i][1]);
  }
  var fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__MELODRIFT__",
    Object.assign({ value: Object.freeze({ label: label, composited: composited, softwareCompositing: softwareCompositing, invoke: invoke, listen: listen, emit: emit }) }, fixed));
  Object.defineProperty(window, "__MELODRIFT_DELIVER__", Object.assign({ value: deliver }, fixed));
  if (log) Object.defineProperty(window, "__MELODRIFT_AUTOMATION_LOG__", Object.assign({ value: log }, fixed));
})();
)JS";

}  // namespace

// Each replacement changes the first occurrence only, so a placeholder must stand in the template
// once. If one is missing, find returns npos and replace throws std::out_of_range.
std::string bridge_script(std::string_view label, bool automation_log, bool composited, bool software_compositing) {
  std::string s(kBridgeScript);
  static constexpr std::string_view kComposited = "__COMPOSITED__", kSoftware = "__SOFTWARE__";
  s.replace(s.find(kComposited), kComposited.size(), composited ? "true" : "false");
  // Software compositing is reported only together with compositing: false and true as the two
  // arguments give false for both in the page.
  s.replace(s.find(kSoftware), kSoftware.size(), composited && software_compositing ? "true" : "false");
  static constexpr std::string_view kLabel = "__LABEL__", kLog = "__LOG__", kBase = "__ANSWER_BASE__",
                                    kMark = "__ANSWER_MARK__", kPart = "__ANSWER_PART__";
  // The quoted form doubles as a JavaScript string literal, so quotes or backslashes in the label
  // cannot end it early.
  s.replace(s.find(kLabel), kLabel.size(), json_quote(label));
  s.replace(s.find(kLog), kLog.size(), automation_log ? "true" : "false");
  s.replace(s.find(kBase), kBase.size(),
            json_quote(std::string(config::kAppOrigin) + std::string(kParkedAnswerPath)));
  // Written as a number because the page compares it with charCodeAt(0); a mark of '#' would be
  // written as 35.
  s.replace(s.find(kMark), kMark.size(), std::to_string(int(kParkedAnswerMark)));
  // The page divides an answer's byte length by this and rounds up to learn how many parts to
  // fetch: with a part size of 1000, 2500 bytes take 3 fetches. It has to be the size by which the
  // program cuts the text.
  s.replace(s.find(kPart), kPart.size(), std::to_string(kAnswerPartBytes));
  return s;
}

// The code that runs this body must supply `events` as the text from delivery_batch, not as an
// array, because deliver parses it. The typeof test makes it do nothing on a page where the bridge
// is not installed.
std::string_view delivery_body() {
  return "var d = window.__MELODRIFT_DELIVER__; if (typeof d === \"function\") d(events);";
}

// The final true is the value of the whole script, so the result does not depend on what the
// page's function returns or on whether it exists.
std::string_view before_close_script() {
  return "var f = window.__MELODRIFT_BEFORE_CLOSE__; if (typeof f === \"function\") f(); true;";
}

// Event a with payload 1 and event b with payload {"x":2} give [["a",1],["b",{"x":2}]]; no events
// give []. Payloads are pasted in as they are, so each must already be valid JSON: the page parses
// the batch in one go, and a single bad payload would lose all its events.
std::string delivery_batch(const std::vector<const PendingEvent*>& events) {
  // An estimate to avoid regrowth: 2 for the outer brackets, and 8 per event for its brackets,
  // quotes and commas, which take 6. Escapes in a name can exceed it, and the string then simply
  // grows.
  std::size_t n = 2;
  for (const auto* e : events) n += e->event.size() + e->payload_json.size() + 8;
  std::string s;
  s.reserve(n);
  s += '[';
  for (const auto* e : events) {
    // A size above 1 means that an event already follows the opening bracket.
    if (s.size() > 1) s += ',';
    s += '[';
    s += json_quote(e->event);
    s += ',';
    s += e->payload_json;
    s += ']';
  }
  s += ']';
  return s;
}

// Scans the text in one flat loop, without recursion, so the depth of the input costs no stack.
// [1,{"a":"[["}] gives 2, because brackets inside strings are not counted. Whether brackets match
// is not checked; that is left to the parser.
std::size_t json_text_nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash covers just the next character: after \" the string goes on, while in \\" the
      // second backslash is used up and the quote ends it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps a stray closing bracket from wrapping the unsigned count to a
      // huge number.
      --depth;
    }
  }
  return deepest;
}

// Works on a call that parse_page_call has filled. Other commands, arguments that are not an
// object and a missing payload leave the call as it was.
void take_event_payload(PageCall& call) {
  if (call.name != "plugin:event|emit" && call.name != "plugin:event|emit_to") return;
  if (!call.args.is_object()) return;
  auto it = call.args.find("payload");
  if (it == call.args.end()) return;
  // The text is made before the erase, which destroys the value that the iterator points to.
  call.payload_json = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  call.args.erase(it);
}

// Fills `out` only on success, and `why` only on failure and when given. Nesting is measured on
// the raw text first, so a message that is too deep never reaches the parser. With a limit of 2,
// ["f",[[1]],false] has depth 3 and passes, while ["f",[[[1]]],false] has depth 4 and is refused.
bool parse_page_call(std::string_view message, PageCall& out, std::string* why) {
  static const std::string kUnreadable = "The call could not be read: it is not a command name with JSON arguments";
  // The message is [name, args, isBytes]: one level around the arguments.
  if (json_text_nesting(message) > kMaxArgsNesting + 1) {
    if (why)
      *why = "The call was refused: its arguments nest more than " + std::to_string(kMaxArgsNesting) +
             " levels of arrays and objects";
    return false;
  }
  nlohmann::json j = nlohmann::json::parse(message, nullptr, false);
  // The order matters: a failed parse is not an array and stops at the first test, and the size is
  // known to be 3 before any element is read.
  if (!j.is_array() || j.size() != 3 || !j[0].is_string() || !j[2].is_boolean()) {
    if (why) *why = kUnreadable;
    return false;
  }
  out.name = j[0].get<std::string>();
  // The arguments may be any JSON value, null included, so later code has to test the type before
  // looking up a key.
  out.args = std::move(j[1]);
  out.bytes_payload = j[2].get<bool>();
  return true;
}

}  // namespace md::platform
