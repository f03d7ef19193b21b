// Under automation: the session's browsing contexts are the program's own windows.
#include "platform/gtk_shell_impl.h"

namespace md::platform {

void GtkShellImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<GtkShellImpl*>(self);
  const auto& pkg = shell->options_.context->package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, pkg.program_name.c_str());
  webkit_application_info_set_version(info, guint64(pkg.semver.major), guint64(pkg.semver.minor),
                                      guint64(pkg.semver.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* GtkShellImpl::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShellImpl*>(self);
  // The session's first browsing context is the main window; asking for a new window
  // opens the next secondary window of the program.
  if (!shell->automation_has_main_) {
    auto main = shell->shell_window("main");
    if (!main) return nullptr;  // not made yet: the session cannot start
    shell->automation_has_main_ = true;
    return main->web_view();
  }
  for (const char* label : {"settings", "tag_editor"}) {
    if (shell->shell_window(label)) continue;
    WindowSpec spec;
    spec.label = label;
    spec.url = std::string("index.html?window=") + label;
    spec.title = label;
    spec.width = 600;
    spec.height = 700;
    std::string error;
    auto w = shell->create_window_main(spec, error);
    return w ? w->web_view() : nullptr;
  }
  return nullptr;
}

}  // namespace md::platform
