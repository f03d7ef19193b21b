#pragma once
// The answer path of a page call: how the host answers the WebKit script message that
// carried it.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/bridge/command_table.h"

namespace md::platform {

class AnswerParking;

// A call's answer channel over a kept WebKitScriptMessageReply. The reply is answered and
// released on the main thread, exactly once; a responder dropped unanswered rejects.
// The answer is one string (the JSON text the page's transport parses), made in the
// JavaScript context the message arrived in: a value of any other virtual machine would
// corrupt that one's string tables when WebKit reads it. A large answer is parked for the
// view that asked instead (given `parking`), and the string names it for the page to fetch.
class ReplyResponder final : public Responder {
 public:
  // Runs a function on the main thread: at once when already there, else from the loop.
  using OnMain = std::function<void(std::function<void()>)>;

  // Main thread: keeps a reference to the reply and to the context of `message` until
  // the answer has gone out. `parking` (which must outlive the main loop's work) and
  // `view`, the view the message came from, are for large answers; without them every
  // answer goes in the reply.
  ReplyResponder(OnMain on_main, WebKitScriptMessageReply* reply, JSCValue* message,
                 AnswerParking* parking = nullptr, WebKitWebView* view = nullptr);
  ~ReplyResponder() override;
  void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
  void reject(std::string message) override { finish(false, std::move(message)); }

 private:
  void finish(bool ok, std::string text);
  OnMain on_main_;
  std::mutex mu_;
  // Both handed to the main loop on finish, where they are used and released.
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  AnswerParking* parking_;
  // Empty once the view is gone; read on the main thread.
  std::shared_ptr<GWeakRef> view_;
};

}  // namespace md::platform
