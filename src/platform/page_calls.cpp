// Calls from the pages: the transport's message is read, checked against the window's
// permissions and handed to the command table; the answer goes back through ReplyResponder.
#include <cstring>

#include "config/permissions.h"
#include "platform/core/page_script.h"
#include "platform/gtk_shell_impl.h"
#include "platform/reply_responder.h"

namespace md::platform {
namespace {

// Calls at least this long are read on a worker (a long list handed to the other windows).
constexpr std::size_t kReadAwayFrom = 64 * 1024;

// One call on its way through handle_call: the read step fills it and the answer step empties it,
// both reaching it through one shared pointer. The text in why stands unless parse_page_call
// replaces it, so a message that was not a string is refused with this wording.
struct ReadCall {
  std::string text;
  PageCall call;
  std::string why = "The call could not be read: it is not a command name with JSON arguments";
  bool readable = false;
};

}  // namespace

// The pool is made at first use and without a lock, so calls must all come from one thread.
void GtkShellImpl::on_reader(std::function<void()> fn) {
  if (!readers_) readers_ = std::make_unique<TaskPool>(1, 2);
  readers_->spawn(std::move(fn));
}

// Made at the window's first call and kept for the later ones. Both callbacks capture the shell,
// not the window, so they do not depend on the window object.
CallOrder& GtkWindowImpl::calls() {
  if (!calls_) {
    GtkShellImpl* shell = &shell_;
    calls_ = std::make_unique<CallOrder>([shell](std::function<void()> fn) { shell->on_reader(std::move(fn)); },
                                         [shell](std::function<void()> fn) { shell->post_to_main(std::move(fn)); });
  }
  return *calls_;
}

void GtkShellImpl::handle_call(GtkWindowImpl& from, JSCValue* value, WebKitScriptMessageReply* reply) {
  Reply answer(
      std::make_shared<ReplyResponder>([this](std::function<void()> fn) { on_main(std::move(fn)); }, reply, value,
                                       &parking_, from.web_view()));
  auto read = std::make_shared<ReadCall>();
  // The text is copied out of the script value here, so the read step, which may run on a worker,
  // never touches that value.
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    if (text) read->text.assign(text.get());
  }
  const bool has_text = jsc_value_is_string(value);
  const bool long_call = read->text.size() >= kReadAwayFrom;
  std::weak_ptr<GtkWindowImpl> window = from.shared_from_this();
  from.calls().submit(
      long_call,
      [read, has_text] {
        if (has_text) read->readable = parse_page_call(read->text, read->call, &read->why);
        if (read->readable) take_event_payload(read->call);
        // Assigning a fresh string gives back the memory of a long call, which clear() would keep.
        read->text = std::string();
      },
      [this, read, window, answer]() mutable {
        auto from = window.lock();
        if (!from) return;  // the reply's owner answers that the command ended without an answer
        if (!read->readable) {
          answer.reject(read->why);
          return;
        }
        PageCall& call = read->call;
        // The address checked is the one the view has at this step, not the one it had when the
        // message came.
        const char* uri = webkit_web_view_get_uri(from->web_view());
        if (auto refused = config::check_call(*options_.context->permissions, call.name, uri ? uri : "",
                                              from->label(), call.args)) {
          answer.reject(*refused);
          return;
        }
        Invocation inv;
        // The name is copied while the arguments are moved: the choice of table and the rejection
        // below still need it.
        inv.command = call.name;
        inv.args = std::move(call.args);
        inv.bytes_payload = call.bytes_payload;
        inv.payload_json = std::move(call.payload_json);
        inv.supplied = Supplied{this, options_.state, from};
        inv.reply = answer;
        const bool plugin = std::string_view(call.name).starts_with("plugin:");
        const CommandTable& table = plugin ? plugins_ : *options_.commands;
        if (!dispatch_command(table, std::move(inv), *options_.pool)) answer.reject(command_not_found_message(call.name));
      });
}

}  // namespace md::platform
