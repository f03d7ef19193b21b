// Calls from the pages: the transport's message is read, checked against the window's
// permissions and handed to the command table; the answer goes back through ReplyResponder.
#include "config/permissions.h"
#include "platform/core/page_script.h"
#include "platform/gtk_shell_impl.h"
#include "platform/reply_responder.h"

namespace md::platform {

void GtkShellImpl::handle_call(GtkWindowImpl& from, JSCValue* value, WebKitScriptMessageReply* reply) {
  Reply answer(
      std::make_shared<ReplyResponder>([this](std::function<void()> fn) { on_main(std::move(fn)); }, reply, value,
                                       &parking_, from.web_view()));
  PageCall call;
  std::string why = "The call could not be read: it is not a command name with JSON arguments";
  bool readable = false;
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    readable = text && parse_page_call(text.get(), call, &why);
  }
  if (!readable) {
    answer.reject(why);
    return;
  }
  const char* uri = webkit_web_view_get_uri(from.web_view());
  if (auto refused = config::check_call(*options_.context->permissions, call.name, uri ? uri : "", from.label(),
                                        call.args)) {
    answer.reject(*refused);
    return;
  }
  Invocation inv;
  inv.command = call.name;
  inv.args = std::move(call.args);
  inv.bytes_payload = call.bytes_payload;
  inv.supplied = Supplied{this, options_.state, from.shared_from_this()};
  inv.reply = answer;
  const bool plugin = std::string_view(call.name).starts_with("plugin:");
  const CommandTable& table = plugin ? plugins_ : *options_.commands;
  if (!dispatch_command(table, std::move(inv), *options_.pool)) answer.reject(command_not_found_message(call.name));
}

}  // namespace md::platform
