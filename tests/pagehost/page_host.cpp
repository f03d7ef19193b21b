// A bare window around a web view for the page's view tests: WebKitWebDriver starts it,
// drives every view through an automation session, and each "new window" of the session
// becomes another toplevel with its own view in the same web process. It loads whatever
// the driver navigates to (the test page over the fake host, served by the test runner)
// and keeps nothing on disk: its web context is ephemeral.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ContextPtr = std::unique_ptr<WebKitWebContext, GObjectUnref>;

struct Host {
  ContextPtr context;
  WebKitWebView* first = nullptr;  // the first view: later ones share its web process
  bool first_taken = false;
  int windows = 0;
};

Host host;

void on_window_destroyed(GtkWidget*, gpointer) {
  if (--host.windows == 0) gtk_main_quit();
}

// The page (window.close()) or the session closes a view: its window goes with it.
void on_view_close(WebKitWebView* view, gpointer) {
  if (view == host.first) host.first = nullptr;
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

WebKitWebView* new_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 840);
  gtk_window_set_title(GTK_WINDOW(window), "page test host");
  WebKitWebView* view =
      host.first ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", host.first,
                                                "is-controlled-by-automation", TRUE, nullptr))
                 : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context.get(),
                                                "is-controlled-by-automation", TRUE, nullptr));
  if (!host.first) host.first = view;
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  ++host.windows;
  gtk_widget_show_all(window);
  return view;
}

// The session's first browsing context is the window made at start; every further one
// is a new window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  if (!host.first_taken && host.first) {
    host.first_taken = true;
    return host.first;
  }
  return new_window();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "melodrift-page-host");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (!g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    std::fprintf(stderr, "page_host: run me through WebKitWebDriver\n");
    return 2;
  }
  host.context.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_automation_allowed(host.context.get(), TRUE);
  g_signal_connect(host.context.get(), "automation-started", G_CALLBACK(on_automation_started), nullptr);
  WebKitWebView* view = new_window();
  webkit_web_view_load_uri(view, argc > 1 ? argv[1] : "about:blank");
  gtk_main();
  return 0;
}
