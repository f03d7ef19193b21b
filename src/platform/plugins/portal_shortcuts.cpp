/*
 * Registers global shortcuts over D-Bus with the desktop portal and turns its signals into handler
 * calls. The factory first probes for the interface; the service's constructor then subscribes to
 * the signals and asks for a session, whose handle arrives later through the main loop. Until
 * then, changes to the set are only recorded, and the arrival of the handle sends the whole set.
 * Each later change sends the set again, while incoming signals are matched to a recorded shortcut
 * by session handle and id.
 */
#include "platform/plugins/portal_shortcuts.h"

#include <gio/gio.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

namespace md::facilities {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequest[] = "org.freedesktop.portal.Request";

// The id does three jobs: the shortcut's key in the portal, the description sent with it, and the
// text that incoming signals are matched against.
struct Bound {
  std::string id;  // the accelerator's text as the page wrote it
  Accelerator accelerator;
  ShortcutHandler handler;
};

// The Request object a call with this handle_token answers on: the sender's unique name
// without ':' and with '.' as '_'.
std::string request_path(GDBusConnection* conn, const std::string& token) {
  // A unique name such as ":1.42" loses its colon through the + 1 and becomes "1_42", so token
  // "melodrift_1" gives a path ending in "/request/1_42/melodrift_1".
  std::string sender = g_dbus_connection_get_unique_name(conn) + 1;
  std::replace(sender.begin(), sender.end(), '.', '_');
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

class PortalShortcuts final : public ShortcutService {
 public:
  explicit PortalShortcuts(platform::GObjectPtr<GDBusConnection> conn) : conn_(std::move(conn)) {
    // The subscriptions hold a bare pointer to this object, so their ids are kept for the
    // destructor to cancel them.
    activated_ = g_dbus_connection_signal_subscribe(conn_.get(), kPortal, kInterface, "Activated", kPortalPath, nullptr,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_signal, this, nullptr);
    deactivated_ = g_dbus_connection_signal_subscribe(conn_.get(), kPortal, kInterface, "Deactivated", kPortalPath,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_signal,
                                                      this, nullptr);
    create_session();
  }

  ~PortalShortcuts() override {
    g_dbus_connection_signal_unsubscribe(conn_.get(), activated_);
    g_dbus_connection_signal_unsubscribe(conn_.get(), deactivated_);
    // Nonzero only while the CreateSession answer is still awaited; on_session clears it after
    // unsubscribing.
    if (response_) g_dbus_connection_signal_unsubscribe(conn_.get(), response_);
  }

  // Duplicates are judged by accelerator, not by text, so two spellings that parse to equal
  // accelerators clash. Returning without an exception means the shortcut was recorded, not that
  // the desktop granted it.
  void add(const std::string& text, const Accelerator& a, ShortcutHandler handler) override {
    if (has(a)) throw CommandFailure("Shortcut \"" + text + "\" is already registered by this program");
    bound_.push_back({text, a, std::move(handler)});
    bind();
  }
  void remove(const Accelerator& a) override {
    std::erase_if(bound_, [&](const Bound& b) { return b.accelerator == a; });
    bind();
  }
  void remove_all() override {
    bound_.clear();
    bind();
  }
  bool has(const Accelerator& a) override {
    return std::any_of(bound_.begin(), bound_.end(), [&](const Bound& b) { return b.accelerator == a; });
  }

 private:
  // CreateSession answers on a Request object with the session's handle.
  void create_session() {
    const std::string token = "melodrift_" + std::to_string(++tokens_);
    // Subscribed before the call goes out, so that a quick answer cannot be missed; this is
    // possible because the path follows from the token chosen here.
    response_ = g_dbus_connection_signal_subscribe(conn_.get(), kPortal, kRequest, "Response",
                                                   request_path(conn_.get(), token).c_str(), nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_session, this,
                                                   nullptr);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string("melodrift"));
    // No callback is given, since the session handle comes in the Response signal and not in the
    // method's reply. Building the arguments consumes the options builder, so it needs no
    // clearing.
    g_dbus_connection_call(conn_.get(), kPortal, kPortalPath, kInterface, "CreateSession",
                           g_variant_new("(a{sv})", &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  static void on_session(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                         gpointer self_ptr) {
    auto* self = static_cast<PortalShortcuts*>(self_ptr);
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    const gchar* handle = nullptr;
    // Code 0 means success. The "&s" format borrows the string from the results, so it must be
    // copied into session_ before they are released.
    if (code == 0 && results && g_variant_lookup(results, "session_handle", "&s", &handle) && handle)
      self->session_ = handle;
    if (results) g_variant_unref(results);
    g_dbus_connection_signal_unsubscribe(self->conn_.get(), self->response_);
    self->response_ = 0;
    // Sends whatever was added while the session was pending. After a refusal session_ stays
    // empty, and bind() keeps returning early.
    if (!self->session_.empty()) self->bind();
  }

  // Binds the whole set in the session; the desktop decides which keys it grants.
  void bind() {
    if (session_.empty()) return;  // bound once the session exists
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& b : bound_) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(b.id.c_str()));
      g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                            g_variant_new_string(portal_trigger(b.accelerator).c_str()));
      g_variant_builder_add(&list, "(sa{sv})", b.id.c_str(), &props);
    }
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token",
                          g_variant_new_string(("melodrift_" + std::to_string(++tokens_)).c_str()));
    g_dbus_connection_call(conn_.get(), kPortal, kPortalPath, kInterface, "BindShortcuts",
                           g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &opts),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<PortalShortcuts*>(self_ptr);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    // Checked first because g_variant_get needs the format to match the value's type.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    // The session and id point into params, so they stay valid after options is released.
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    if (options) g_variant_unref(options);
    if (self->session_ != session) return;
    // Only two signals are subscribed to this callback, so anything but "Activated" is a release.
    ShortcutState state = g_strcmp0(signal, "Activated") == 0 ? ShortcutState::Pressed : ShortcutState::Released;
    for (const auto& b : self->bound_)
      if (b.id == id) {
        // Calling a copy keeps the function alive if the handler removes its own entry, and
        // returning straight after means the loop never continues over a changed vector.
        ShortcutHandler h = b.handler;  // the handler may change the set
        h(state);
        return;
      }
  }

  platform::GObjectPtr<GDBusConnection> conn_;
  guint activated_ = 0, deactivated_ = 0, response_ = 0;
  unsigned tokens_ = 0;
  std::string session_;
  std::vector<Bound> bound_;
};

}  // namespace

// Modifiers come out in a fixed order whatever the input: Shift and Super with F5 give
// "SHIFT+LOGO+F5".
std::string portal_trigger(const Accelerator& a) {
  std::string out;
  if (a.modifiers & kControl) out += "CTRL+";
  if (a.modifiers & kAlt) out += "ALT+";
  if (a.modifiers & kShift) out += "SHIFT+";
  if (a.modifiers & kSuper) out += "LOGO+";
  const char* name = gdk_keyval_name(a.keysym);
  // gdk_keyval_name returns null for an unknown keysym, which must not be appended to a
  // std::string.
  out += name ? name : "";
  return out;
}

std::unique_ptr<ShortcutService> make_portal_shortcuts() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset.
  if (!wayland || !*wayland) return nullptr;
  auto conn = platform::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!conn) return nullptr;
  // Offered when the portal has the interface's version property.
  GVariant* reply = g_dbus_connection_call_sync(
      conn.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  // Only the existence of a reply matters, not the version in it. The call blocks for at most 2000
  // ms, so an unresponsive portal delays the caller by that long and then counts as absent.
  if (!reply) return nullptr;
  g_variant_unref(reply);
  return std::make_unique<PortalShortcuts>(std::move(conn));
}

}  // namespace md::facilities
