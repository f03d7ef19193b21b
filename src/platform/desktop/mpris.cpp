/*
 * Exports a player object on the session bus, turning incoming method calls into MediaEvent values
 * and answering property reads from stored state. The setters first store the new state under the
 * mutex, then broadcast PropertiesChanged, so a client that reads after the signal sees at least
 * that state. Incoming calls take the opposite path: on_method maps the name, replies, and deliver
 * passes the event to the attached handler. GDBus holds a raw pointer to the Mpris object, so the
 * destructor must unregister it before the memory goes.
 */
#include "platform/desktop/mpris.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

#include "platform/desktop/session_bus.h"
#include "platform/gobject_ptr.h"

namespace md::desktop {

namespace {

constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
// Used when the metadata brings no track id, or one that is not a valid object path.
constexpr char kTrackId[] = "/org/melodrift/track/current";

// GDBus checks calls against this description before they reach on_method, and the type declared
// for a property is the one on_get_property has to return. Every property is read-only, which is
// why the vtable has no setter. A property added here needs a branch in on_get_property, or
// reading it answers with an error.
constexpr char kIntrospection[] = R"XML(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)XML";

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* n) const {
    if (n) g_dbus_node_info_unref(n);
  }
};

// GVariant strings must be valid UTF-8, and tag text may not be, so bad bytes are replaced first.
// The result is a floating reference, taken over by the builder or by GDBus.
GVariant* utf8_string(const std::string& s) {
  platform::GCharPtr valid(g_utf8_make_valid(s.c_str(), gssize(s.size())));
  return g_variant_new_string(valid.get());
}

class Mpris final : public MediaControls {
 public:
  Mpris(MprisConfig config) : config_(std::move(config)) {}

  // Gives up the name before the objects, so clients stop finding the player under it first. conn_
  // is a member and outlives this body, which the unregister calls rely on.
  ~Mpris() override {
    if (owner_id_) g_bus_unown_name(owner_id_);
    for (guint id : registrations_)
      if (id) g_dbus_connection_unregister_object(conn_.get(), id);
  }

  // The objects are registered before the name is requested, so a client that sees the name appear
  // can call them at once. A failure midway leaves earlier registrations in registrations_ for the
  // destructor to undo.
  bool start(std::string& error) {
    if (!session_bus_present()) {
      error = "no D-Bus session bus";
      return false;
    }
    GError* err = nullptr;
    node_.reset(g_dbus_node_info_new_for_xml(kIntrospection, &err));
    if (!node_) return fail(err, error);
    conn_ = platform::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
    if (!conn_) return fail(err, error);
    static const GDBusInterfaceVTable vtable = {&Mpris::on_method, &Mpris::on_get_property, nullptr, {}};
    // The interface list ends with a null pointer. Both interfaces share one path and one vtable,
    // and the callbacks tell them apart by the interface name.
    for (GDBusInterfaceInfo** iface = node_->interfaces; *iface; ++iface) {
      guint id = g_dbus_connection_register_object(conn_.get(), kObjectPath, *iface, &vtable, this, nullptr, &err);
      if (!id) return fail(err, error);
      registrations_.push_back(id);
    }
    std::string name = "org.mpris.MediaPlayer2." + config_.bus_suffix;
    // Ownership is settled asynchronously and no callbacks are given, so true from start does not
    // mean that the name was obtained; another owner of the same name goes unreported.
    owner_id_ = g_bus_own_name_on_connection(conn_.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
    return true;
  }

  // Replaces any earlier handler. Calls that arrive before the first attach are still answered on
  // the bus, but their events are dropped.
  bool attach(std::function<void(MediaEvent)> handler) override {
    std::lock_guard l(mu_);
    handler_ = std::move(handler);
    return true;
  }

  // The inner block releases mu_ before metadata_variant takes it again; std::mutex is not
  // recursive, so holding it across that call would deadlock.
  bool set_metadata(const MediaMetadata& metadata) override {
    {
      std::lock_guard l(mu_);
      metadata_ = metadata;
      has_metadata_ = true;
    }
    return changed("Metadata", metadata_variant());
  }

  bool set_playback(bool playing) override {
    {
      std::lock_guard l(mu_);
      playing_ = playing;
      // Until this is set, PlaybackStatus reads as "Stopped"; afterwards it is only "Playing" or
      // "Paused".
      has_playback_ = true;
    }
    return changed("PlaybackStatus", g_variant_new_string(playing ? "Playing" : "Paused"));
  }

 private:
  // Takes ownership of err and frees it after copying the message. It always returns false so that
  // start can return its result directly.
  static bool fail(GError* err, std::string& error) {
    error = err ? err->message : "the media controls could not be created";
    if (err) g_error_free(err);
    return false;
  }

  // Builds the whole dictionary for both property reads and change signals, so the two cannot
  // disagree in form. Optional fields that are unset are left out rather than sent empty.
  GVariant* metadata_variant() {
    std::lock_guard l(mu_);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (!has_metadata_) {
      // The MPRIS path that stands for "no track", sent until the first set_metadata.
      g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
      return g_variant_builder_end(&b);
    }
    const std::string& id = metadata_.track_id;
    // g_variant_new_object_path requires valid syntax, so the caller's id is checked before use.
    g_variant_builder_add(&b, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(!id.empty() && g_variant_is_object_path(id.c_str()) ? id.c_str()
                                                                                                        : kTrackId));
    g_variant_builder_add(&b, "{sv}", "xesam:title", utf8_string(metadata_.title));
    if (metadata_.artist) {
      // xesam:artist is a list of strings in MPRIS, so the single artist is wrapped in an array of
      // one.
      GVariant* one = utf8_string(*metadata_.artist);
      g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_array(G_VARIANT_TYPE_STRING, &one, 1));
    }
    if (metadata_.album) g_variant_builder_add(&b, "{sv}", "xesam:album", utf8_string(*metadata_.album));
    if (metadata_.duration_seconds) {
      std::uint64_t s = *metadata_.duration_seconds;
      // MPRIS counts in microseconds: 180 seconds become 180000000. Above 9223372036854 seconds
      // the product would overflow a signed 64-bit integer, so the length is capped at G_MAXINT64.
      gint64 us = s > std::uint64_t(G_MAXINT64 / 1000000) ? G_MAXINT64 : gint64(s) * 1000000;
      g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(us));
    }
    if (metadata_.cover_url) g_variant_builder_add(&b, "{sv}", "mpris:artUrl", utf8_string(*metadata_.cover_url));
    return g_variant_builder_end(&b);
  }

  // Consumes the floating value. The signal has no destination, so it is broadcast, and the null
  // at the end stands for an empty list of invalidated properties. True means the message was
  // accepted for sending, not that a client received it.
  bool changed(const char* property, GVariant* value) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", property, value);
    GError* err = nullptr;
    gboolean ok = g_dbus_connection_emit_signal(
        conn_.get(), nullptr, kObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &b, nullptr), &err);
    if (err) g_error_free(err);
    return ok;
  }

  void deliver(MediaEvent e) {
    std::function<void(MediaEvent)> h;
    {
      std::lock_guard l(mu_);
      // Copied so the handler runs without the lock; it may then call set_playback, set_metadata
      // or attach without deadlocking.
      h = handler_;
    }
    if (h) h(e);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<Mpris*>(self_ptr);
    std::string_view m(method);
    // Methods without a case of their own, namely Quit, Stop, Seek, SetPosition and OpenUri, stay
    // Other and still reach the handler.
    MediaEvent e = MediaEvent::Other;
    if (std::string_view(iface) == "org.mpris.MediaPlayer2") {
      if (m == "Raise") e = MediaEvent::Raise;
    } else if (std::string_view(iface) == "org.mpris.MediaPlayer2.Player") {
      if (m == "Play") e = MediaEvent::Play;
      else if (m == "Pause") e = MediaEvent::Pause;
      else if (m == "PlayPause") e = MediaEvent::Toggle;
      else if (m == "Next") e = MediaEvent::Next;
      else if (m == "Previous") e = MediaEvent::Previous;
    }
    // Replies before the handler runs, so the caller gets an empty success whatever the handler
    // does. This also consumes the invocation, which must not be used afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->deliver(e);
  }

  // Returns a new floating value for GDBus to take, or null with error set; a null without an
  // error would break the callback's contract.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                   const gchar* property, GError** error, gpointer self_ptr) {
    auto* self = static_cast<Mpris*>(self_ptr);
    std::string_view p(property);
    if (std::string_view(iface) == "org.mpris.MediaPlayer2") {
      if (p == "CanRaise") return g_variant_new_boolean(TRUE);
      if (p == "CanQuit" || p == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (p == "Identity") return utf8_string(self->config_.identity);
      if (p == "DesktopEntry") return utf8_string(self->config_.desktop_entry);
      if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    } else {
      if (p == "PlaybackStatus") {
        std::lock_guard l(self->mu_);
        return g_variant_new_string(!self->has_playback_ ? "Stopped" : self->playing_ ? "Playing" : "Paused");
      }
      if (p == "Metadata") return self->metadata_variant();
      if (p == "Rate" || p == "MinimumRate" || p == "MaximumRate" || p == "Volume") return g_variant_new_double(1.0);
      // No position is tracked, so this stays 0, in line with CanSeek being false.
      if (p == "Position") return g_variant_new_int64(0);
      if (p == "CanSeek") return g_variant_new_boolean(FALSE);
      if (p == "CanGoNext" || p == "CanGoPrevious" || p == "CanPlay" || p == "CanPause" || p == "CanControl")
        return g_variant_new_boolean(TRUE);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  MprisConfig config_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
  platform::GObjectPtr<GDBusConnection> conn_;
  std::vector<guint> registrations_;
  guint owner_id_ = 0;

  // Guards the fields below it, which the setters write and the bus callbacks read. The members
  // above are set up by the constructor and start.
  std::mutex mu_;
  std::function<void(MediaEvent)> handler_;
  MediaMetadata metadata_;
  bool has_metadata_ = false;
  bool playing_ = false;
  bool has_playback_ = false;
};

}  // namespace

// On failure the half-started object is destroyed here, and its destructor removes whatever had
// been registered.
std::unique_ptr<MediaControls> make_mpris_controls(const MprisConfig& config, std::string& error) {
  auto m = std::make_unique<Mpris>(config);
  if (!m->start(error)) return nullptr;
  return m;
}

}  // namespace md::desktop
