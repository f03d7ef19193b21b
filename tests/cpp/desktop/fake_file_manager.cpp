// A stand-in file manager for end-to-end tests: owns org.freedesktop.FileManager1 on the
// session bus and prints each ShowItems call's URIs, one line per call, tab-separated.
// Prints "ready" once the name is owned. With --never-answer it keeps every call
// unanswered, as a file manager that hangs does.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kXml[] = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg direction="in" name="URIs" type="as"/>
      <arg direction="in" name="StartupId" type="s"/>
    </method>
  </interface>
</node>)XML";

bool g_never_answer = false;

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    bool first = true;
    while (g_variant_iter_next(uris, "&s", &uri)) {
      std::printf("%s%s", first ? "" : "\t", uri);
      first = false;
    }
    std::printf("\n");
    std::fflush(stdout);
    g_variant_iter_free(uris);
  }
  if (g_never_answer) return;  // the invocation is kept, never answered
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  g_never_answer = argc > 1 && g_strcmp0(argv[1], "--never-answer") == 0;
  GError* err = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &err);
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!node || !conn) {
    std::fprintf(stderr, "fake file manager: %s\n", err ? err->message : "no bus");
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr,
                                    nullptr, &err);
  g_bus_own_name_on_connection(
      conn, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
