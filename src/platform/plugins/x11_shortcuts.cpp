/*
 * Turns accelerators into X key grabs on the root window and reports their presses and releases to
 * handlers. The constructor finds the X display and reads which modifier bits this keyboard uses;
 * add then grabs the key, installs the event filter on first success and stores an entry. From
 * there GDK passes root window events to the filter, which matches them against the same entries.
 * Dropping an entry releases its grabs, so removal and shutdown need no separate ungrab step.
 */
#include "platform/plugins/x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace md::facilities {

namespace {

constexpr const char* kNoX11 = "Global shortcuts need an X11 session; this display is not X11";

// One grabbed key with all its lock variants; ungrabs them when it goes.
class KeyGrab {
 public:
  KeyGrab(GdkDisplay* gd, Window root, int keycode, unsigned mods, std::vector<unsigned> variants)
      : gd_(gd), d_(GDK_DISPLAY_XDISPLAY(gd)), root_(root), keycode_(keycode), mods_(mods), variants_(std::move(variants)) {}
  ~KeyGrab() {
    // Trapped: an X error here must not reach the toolkit's handler, which ends the process.
    gdk_x11_display_error_trap_push(gd_);
    for (unsigned v : variants_) XUngrabKey(d_, keycode_, mods_ | v, root_);
    gdk_x11_display_error_trap_pop_ignored(gd_);
    // Ungrab requests wait in Xlib's output buffer, so without the flush other programs could find
    // the key still taken.
    XFlush(d_);
  }
  // A copy would ungrab the same key a second time when it went. Entries hold the grab through a
  // unique_ptr, so they can move within the vector without releasing it.
  KeyGrab(const KeyGrab&) = delete;
  KeyGrab& operator=(const KeyGrab&) = delete;

 private:
  GdkDisplay* gd_;
  Display* d_;
  Window root_;
  int keycode_;
  unsigned mods_;
  std::vector<unsigned> variants_;
};

struct Registered {
  Accelerator accelerator;
  int keycode = 0;
  unsigned mods = 0;
  std::unique_ptr<KeyGrab> grab;
  ShortcutHandler handler;
  // Set by the first press and cleared by the release, which is how auto-repeat is told from a new
  // press.
  bool down = false;
};

}  // namespace

struct X11Shortcuts::Impl {
  GdkDisplay* gdk_display = nullptr;
  Display* display = nullptr;
  Window root = 0;
  GdkWindow* gdk_root = nullptr;
  // Mod1 stands for Alt unless the keyboard's map places Alt_L on another of the Mod rows.
  unsigned numlock = 0, super = 0, alt = Mod1Mask;
  std::vector<Registered> keys;
  bool filtering = false;

  unsigned lock_ignored() const { return LockMask | numlock; }

  // The modifier masks that carry NumLock and Super on this keyboard.
  void read_modifier_map() {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    KeyCode num = XKeysymToKeycode(display, XK_Num_Lock);
    KeyCode sup_l = XKeysymToKeycode(display, XK_Super_L);
    KeyCode alt_l = XKeysymToKeycode(display, XK_Alt_L);
    for (int m = 0; m < 8; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        // The map is eight rows of max_keypermod key codes, and row m belongs to mask bit 1 << m:
        // NumLock found in row 4 gives 16, which is Mod2Mask.
        KeyCode code = map->modifiermap[m * map->max_keypermod + k];
        // Zero marks an empty slot. It is also what XKeysymToKeycode answers for a missing key, so
        // without this skip an absent NumLock would match empty slots.
        if (code == 0) continue;
        if (code == num) numlock = 1u << m;
        // Rows 0 to 2 are Shift, Lock and Control, so only the Mod rows count; the first match
        // wins.
        if (code == sup_l && m >= 3 && super == 0) super = 1u << m;
        if (code == alt_l && m >= 3) alt = 1u << m;
      }
    }
    XFreeModifiermap(map);
    if (super == 0) super = Mod4Mask;
  }

  unsigned x_mods(const Accelerator& a) const {
    unsigned m = 0;
    if (a.modifiers & kShift) m |= ShiftMask;
    if (a.modifiers & kControl) m |= ControlMask;
    if (a.modifiers & kAlt) m |= alt;
    if (a.modifiers & kSuper) m |= super;
    return m;
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    // Leaves only the modifiers an accelerator can ask for. With NumLock on Mod2, Ctrl+Shift
    // arrives as 21 (1 + 4 + 16) and becomes 5, equal to the stored mods.
    unsigned state = ev->xkey.state & relevant & ~self->lock_ignored();
    for (auto& k : self->keys) {
      if (k.keycode != static_cast<int>(ev->xkey.keycode)) continue;
      if (ev->type == KeyPress) {
        // The same key may be registered with other modifiers, so the search goes on.
        if (state != k.mods) continue;
        if (k.down) return GDK_FILTER_REMOVE;  // auto-repeat of a held key
        k.down = true;
        ShortcutHandler h = k.handler;  // the handler may unregister this key
        h(ShortcutState::Pressed);
      } else {
        // The release may come with the modifiers already let go.
        if (!k.down) continue;
        k.down = false;
        ShortcutHandler h = k.handler;
        h(ShortcutState::Released);
      }
      // Returning at once matters: the handler may have changed keys, leaving k and the loop's
      // iterators invalid.
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void require() const {
    if (display == nullptr) throw CommandFailure(kNoX11);
  }
};

X11Shortcuts::X11Shortcuts() : impl_(std::make_unique<Impl>()) {
  GdkDisplay* gd = gdk_display_get_default();
  if (gd == nullptr || !GDK_IS_X11_DISPLAY(gd)) return;
  impl_->gdk_display = gd;
  impl_->display = GDK_DISPLAY_XDISPLAY(gd);
  impl_->root = DefaultRootWindow(impl_->display);
  impl_->gdk_root = gdk_get_default_root_window();
  Bool supported = False;
  // A held key then repeats presses without releases in between.
  XkbSetDetectableAutoRepeat(impl_->display, True, &supported);
  impl_->read_modifier_map();
}

X11Shortcuts::~X11Shortcuts() {
  if (impl_->display == nullptr) return;
  impl_->keys.clear();
  if (impl_->filtering) gdk_window_remove_filter(impl_->gdk_root, &Impl::filter, impl_.get());
}

void X11Shortcuts::add(const std::string& text, const Accelerator& a, ShortcutHandler handler) {
  Impl& m = *impl_;
  m.require();
  // Checked here because the X server accepts a repeated grab from the same client without an
  // error.
  if (has(a)) throw CommandFailure("Shortcut \"" + text + "\" is already registered by this program");
  int keycode = XKeysymToKeycode(m.display, a.keysym);
  if (keycode == 0) throw CommandFailure("Shortcut \"" + text + "\": its key has no key code on this keyboard");
  unsigned mods = m.x_mods(a);

  // A grab matches the exact modifier state, so each lock combination needs its own: with NumLock
  // at 16 these are 0, 2, 16 and 18.
  std::vector<unsigned> variants{0, LockMask};
  if (m.numlock) {
    variants.push_back(m.numlock);
    variants.push_back(m.numlock | LockMask);
  }
  gdk_x11_display_error_trap_push(m.gdk_display);
  for (unsigned v : variants) XGrabKey(m.display, keycode, mods | v, m.root, False, GrabModeAsync, GrabModeAsync);
  int error = gdk_x11_display_error_trap_pop(m.gdk_display);  // syncs with the server
  if (error != 0) {
    // Take back whichever variants did succeed; a key another client holds is not ours.
    gdk_x11_display_error_trap_push(m.gdk_display);
    for (unsigned v : variants) XUngrabKey(m.display, keycode, mods | v, m.root);
    gdk_x11_display_error_trap_pop_ignored(m.gdk_display);
    if (error == BadAccess) {
      throw CommandFailure("Shortcut \"" + text + "\" is already registered by another application");
    }
    throw CommandFailure("Shortcut \"" + text + "\" could not be registered (X error " + std::to_string(error) + ")");
  }
  if (!m.filtering) {
    // The filter keeps a raw pointer to the Impl, so it must be removed before the Impl goes; the
    // destructor does that.
    gdk_window_add_filter(m.gdk_root, &Impl::filter, &m);
    m.filtering = true;
  }
  Registered r;
  r.accelerator = a;
  r.keycode = keycode;
  r.mods = mods;
  r.grab = std::make_unique<KeyGrab>(m.gdk_display, m.root, keycode, mods, std::move(variants));
  r.handler = std::move(handler);
  m.keys.push_back(std::move(r));
}

void X11Shortcuts::remove(const Accelerator& a) {
  impl_->require();
  // Erasing the entry ungrabs the key. An unknown accelerator changes nothing, and a key removed
  // while held gets no Released call.
  std::erase_if(impl_->keys, [&](const Registered& r) { return r.accelerator == a; });
}

void X11Shortcuts::remove_all() {
  impl_->require();
  impl_->keys.clear();
}

bool X11Shortcuts::has(const Accelerator& a) {
  impl_->require();
  return std::any_of(impl_->keys.begin(), impl_->keys.end(), [&](const Registered& r) { return r.accelerator == a; });
}

}  // namespace md::facilities
