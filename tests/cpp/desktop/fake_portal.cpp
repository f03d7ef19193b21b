// A stand-in desktop portal for end-to-end tests: owns org.freedesktop.portal.Desktop on
// the session bus with the GlobalShortcuts interface. CreateSession answers with a session
// at once; each BindShortcuts call prints "bound" and each shortcut as "id=trigger",
// tab-separated, on one line. A line "activate ID" on standard input emits Activated and
// then Deactivated for that shortcut. Prints "ready" once the name is owned.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// GIO checks calls against these signatures, so they must stay in step with the GVariant format
// strings used below.
constexpr char kXml[] = R"XML(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg direction="in" name="options" type="a{sv}"/>
      <arg direction="out" name="handle" type="o"/>
    </method>
    <method name="BindShortcuts">
      <arg direction="in" name="session_handle" type="o"/>
      <arg direction="in" name="shortcuts" type="a(sa{sv})"/>
      <arg direction="in" name="parent_window" type="s"/>
      <arg direction="in" name="options" type="a{sv}"/>
      <arg direction="out" name="request_handle" type="o"/>
    </method>
    <signal name="Activated">
      <arg name="session_handle" type="o"/><arg name="shortcut_id" type="s"/>
      <arg name="timestamp" type="t"/><arg name="options" type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg name="session_handle" type="o"/><arg name="shortcut_id" type="s"/>
      <arg name="timestamp" type="t"/><arg name="options" type="a{sv}"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)XML";

GDBusConnection* g_conn = nullptr;
// Handle of the latest session: a new CreateSession replaces it, BindShortcuts is compared with
// it, and both signals carry it.
std::string g_session;
std::string g_client;

// Turns a unique bus name into an object path element by skipping the leading colon and replacing
// dots: ":1.42" becomes "1_42".
std::string escaped_sender(const gchar* sender) {
  std::string s = sender + 1;
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

// Using the caller's own token lets it work out the request path in advance and subscribe before
// the response. The fallback covers a key that is missing or not a string. The "&s" text is
// borrowed from options, so it is copied into the result.
std::string token(GVariant* options, const char* key, const char* fallback) {
  const gchar* t = nullptr;
  if (g_variant_lookup(options, key, "&s", &t) && t) return t;
  return fallback;
}

// Goes to the calling client only, from the path of its request; response code 0 means success. A
// floating results value is taken over by g_variant_new.
void respond(const std::string& request, const gchar* sender, GVariant* results) {
  g_dbus_connection_emit_signal(g_conn, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", 0u, results), nullptr);
}

// Each call is answered in two steps: the method reply carries a request path, and the outcome
// follows as a Response signal on that path, so the reply is sent first. Whatever is not
// CreateSession is handled as BindShortcuts, the only other method in kXml.
void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string base = "/org/freedesktop/portal/desktop/";
  if (g_strcmp0(method, "CreateSession") == 0) {
    GVariant* options = g_variant_get_child_value(params, 0);
    // For sender ":1.42" and handle_token "abc" the path ends in "request/1_42/abc".
    std::string request = base + "request/" + escaped_sender(sender) + "/" + token(options, "handle_token", "t");
    g_session = base + "session/" + escaped_sender(sender) + "/" + token(options, "session_handle_token", "s");
    g_client = sender;
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder r;
    g_variant_builder_init(&r, G_VARIANT_TYPE("a{sv}"));
    // The handle travels as a string in the results, although BindShortcuts takes it as an object
    // path.
    g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(g_session.c_str()));
    respond(request, sender, g_variant_builder_end(&r));
    return;
  }
  // BindShortcuts
  const gchar* session = nullptr;
  GVariantIter* shortcuts = nullptr;
  const gchar* parent = nullptr;
  GVariant* options = nullptr;
  // The "&" values point into params and must not be freed, while the iterator and options are
  // owned here and released below.
  g_variant_get(params, "(&oa(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
  std::printf("bound");
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &props)) {
    // Stays empty when the shortcut has no preferred trigger, which prints as "id=".
    const gchar* trigger = "";
    g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
    std::printf("\t%s=%s", id, trigger);
    g_variant_unref(props);
  }
  // An unknown session only adds a marker to the printed line; the call still gets a success
  // response.
  std::printf("%s\n", g_session == session ? "" : "\t(unknown session)");
  // Output to a pipe is buffered in blocks, so without the flush a waiting test would not see the
  // line.
  std::fflush(stdout);
  g_variant_iter_free(shortcuts);
  std::string request = base + "request/" + escaped_sender(sender) + "/" + token(options, "handle_token", "b");
  g_variant_unref(options);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  GVariantBuilder r;
  // The results are left empty, so the client is not told which triggers were bound.
  g_variant_builder_init(&r, G_VARIANT_TYPE("a{sv}"));
  respond(request, sender, g_variant_builder_end(&r));
}

// The name is not looked at because version is the only property in kXml.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(1);
}

// A null destination broadcasts the signal. The id is not checked against the bound shortcuts, so
// a test can also send one that was never bound.
void emit(const char* signal, const std::string& id) {
  GVariantBuilder o;
  g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
  g_dbus_connection_emit_signal(g_conn, nullptr, "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.GlobalShortcuts", signal,
                                g_variant_new("(ost@a{sv})", g_session.c_str(), id.c_str(), guint64(0),
                                              g_variant_builder_end(&o)),
                                nullptr);
}

gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* line = nullptr;
  // End of input or a read error ends the process with status 0, so closing the pipe is enough to
  // stop it.
  if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  std::string l(line);
  g_free(line);
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  // rfind at position 0 tests for a prefix. "activate " has 9 characters, so "activate play" gives
  // the id "play".
  if (l.rfind("activate ", 0) == 0) {
    emit("Activated", l.substr(9));
    emit("Deactivated", l.substr(9));
  }
  return TRUE;
}

}  // namespace

int main() {
  GError* err = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &err);
  g_conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!node || !g_conn) {
    std::fprintf(stderr, "fake portal: %s\n", err ? err->message : "no bus");
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name or
  // "ready" finds the interface in place.
  g_dbus_connection_register_object(g_conn, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                    nullptr, &err);
  g_bus_own_name_on_connection(
      g_conn, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, nullptr, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  // Watching for a hang-up as well makes a closed input wake on_stdin, whose failing read then
  // ends the process.
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
