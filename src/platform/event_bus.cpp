// Events to the pages: queued from any thread, delivered from the main loop in one call
// per window and batch; and the event commands pages use to listen and emit.
#include "platform/core/page_messages.h"
#include "platform/core/page_script.h"
#include "platform/core/text.h"
#include "platform/gtk_shell_impl.h"

namespace md::platform {

// Any thread may call this; the queue and its flag change together under queue_mu_. An empty
// target addresses every window.
void GtkShellImpl::enqueue(std::string target, std::string event, std::string payload_json) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(QueuedEvent{std::move(target), PendingEvent{std::move(event), std::move(payload_json)}});
    // Only the call that finds no drain pending schedules one, so a burst of events shares a
    // single main loop callback and goes out as one batch.
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  // The source carries a bare pointer to the shell, which must still exist when the callback runs.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
}

gboolean GtkShellImpl::drain_cb(gpointer self) {
  static_cast<GtkShellImpl*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void GtkShellImpl::drain() {
  std::deque<QueuedEvent> batch;
  {
    std::lock_guard lock(queue_mu_);
    // The swap and the flag reset belong under one lock. If the flag were cleared later, an event
    // queued in between would see a drain still scheduled and wait in the queue with nothing to
    // deliver it.
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  // The shared pointers keep these windows alive during delivery, and windows_mu_ is released
  // before any call into WebKit.
  std::vector<std::shared_ptr<GtkWindowImpl>> windows;
  {
    std::lock_guard lock(windows_mu_);
    for (auto& w : windows_)
      if (w->alive()) windows.push_back(w);
  }
  // Points into batch, which stays unchanged until the function returns, so one payload serves
  // several windows without copies.
  std::vector<const PendingEvent*> mine;
  for (auto& w : windows) {
    if (!w->web_view()) continue;
    const std::string label = w->label();
    mine.clear();
    for (const auto& q : batch)
      if (q.target.empty() || q.target == label) mine.push_back(&q.event);
    if (mine.empty()) continue;
    deliver(*w, mine);
  }
}

void GtkShellImpl::deliver(GtkWindowImpl& w, const std::vector<const PendingEvent*>& events) {
  WebKitWebView* view = w.web_view();
  if (!view) return;
  // The window's sorter gets the new events and whether the window is in sight; only what it
  // returns is sent in this call.
  const std::vector<const PendingEvent*> now = w.out_of_sight().sort(events, w.in_sight());
  if (now.empty()) return;
  if (w.module_ready()) {
    // The page's module hands the batch to the page: no script to run, no answer to wait for.
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(kDeliveryMessage, g_variant_new_string(delivery_batch(now).c_str())), nullptr,
        nullptr, nullptr);
    return;
  }
  // The batch goes as an argument of the same function every time, not as script text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, kDeliveryArgument, g_variant_new_string(delivery_batch(now).c_str()));
  // The finished dictionary has a floating reference. Sinking it gives call_args a reference of
  // its own to release.
  GVariantPtr call_args(g_variant_ref_sink(g_variant_dict_end(&args)));
  const std::string_view body = delivery_body();
  webkit_web_view_call_async_javascript_function(view, body.data(), gssize(body.size()), call_args.get(), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void GtkShellImpl::window_in_sight(GtkWindowImpl& w) {
  // Passing no new events lets the sorter hand back what it held from earlier calls.
  if (w.out_of_sight().holds()) deliver(w, {});
}

void GtkShellImpl::page_listens(GtkWindowImpl& w, const std::string& event) {
  // Counts listeners per event name, so two listens need two unlistens before the entry goes. The
  // callback runs on each listen, not just the first.
  ++w.listened()[event];
  if (options_.on_page_listen) options_.on_page_listen(w.label(), event);
}

void GtkShellImpl::register_event_commands() {
  auto event_name = [](const Args& args) {
    std::string name = args.text("event");
    if (!is_valid_event_name(name))
      throw CommandFailure("invalid event name `" + to_valid_utf8(name) +
                           "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
    return name;
  };
  // Moves the raw payload out of the invocation, so call it once per command. Without raw text it
  // serialises the payload argument, replacing invalid UTF-8 instead of throwing, and an absent
  // payload becomes the JSON text null.
  auto payload_of = [](Invocation& inv) -> std::string {
    if (inv.payload_json) return std::move(*inv.payload_json);
    if (inv.args.is_object()) {
      auto it = inv.args.find("payload");
      if (it != inv.args.end()) return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return "null";
  };
  plugins_.add("plugin:event|listen", Runs::Main, [this, event_name](Invocation& inv) {
    Args args = inv.bind();
    std::string name = event_name(args);
    std::uint64_t handler = args.index("handler");
    auto w = std::dynamic_pointer_cast<GtkWindowImpl>(inv.supplied.window);
    if (w && w->alive()) page_listens(*w, name);
    // The page's handler number doubles as the event id it gets back. The reply is sent even if
    // the window has gone.
    inv.reply.resolve(handler);
  });
  plugins_.add("plugin:event|unlisten", Runs::Main, [event_name](Invocation& inv) {
    Args args = inv.bind();
    std::string name = event_name(args);
    // The value is read but not used: the count below is kept by event name, not by id.
    args.index("eventId");
    auto w = std::dynamic_pointer_cast<GtkWindowImpl>(inv.supplied.window);
    if (w) {
      auto& l = w->listened();
      auto it = l.find(name);
      if (it != l.end() && --it->second <= 0) l.erase(it);
    }
    inv.reply.resolve(nullptr);
  });
  plugins_.add("plugin:event|emit", Runs::Main, [this, event_name, payload_of](Invocation& inv) {
    Args args = inv.bind();
    std::string name = event_name(args);
    // The empty target sends the event to all live windows with a web view, including the one that
    // emitted it.
    enqueue(std::string(), std::move(name), payload_of(inv));
    inv.reply.resolve(nullptr);
  });
  plugins_.add("plugin:event|emit_to", Runs::Main, [this, event_name, payload_of](Invocation& inv) {
    Args args = inv.bind();
    std::string target;
    if (inv.args.is_object() && inv.args.contains("target") && inv.args["target"].is_object()) {
      // {"kind": ..., "label": "..."} names a window by its label.
      const auto& t = inv.args["target"];
      if (t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
    }
    // Reached when the target is not an object with a non-empty label. Both {"label": "main"} and
    // the plain text "main" therefore address the window main; kind is not consulted.
    if (target.empty()) target = args.text("target");
    std::string name = event_name(args);
    enqueue(std::move(target), std::move(name), payload_of(inv));
    inv.reply.resolve(nullptr);
  });
}

}  // namespace md::platform
