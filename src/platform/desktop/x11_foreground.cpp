/*
 * Reads and requests the active window through _NET_ACTIVE_WINDOW on the root window: one function
 * reads the property, the other sends a client message of the same name. Both open the default
 * display themselves, and the unique_ptr closes it on each return path.
 */
#include "platform/desktop/x11_foreground.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace md::desktop {

namespace {

struct DisplayClose {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct XFreeDeleter {
  void operator()(unsigned char* p) const {
    if (p) XFree(p);
  }
};

}  // namespace

std::optional<std::uintptr_t> x11_active_window() {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return std::nullopt;
  // True looks the atom up without creating it, so None means that nobody has interned the name on
  // this server and the property cannot exist.
  Atom active = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", True);
  if (active == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  int rc = XGetWindowProperty(d.get(), DefaultRootWindow(d.get()), active, 0, 1, False, XA_WINDOW, &type, &format,
                              &count, &after, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  // Success alone is not enough: for an absent property the call also succeeds, with type None and
  // no items.
  if (rc != Success || type != XA_WINDOW || format != 32 || count < 1 || !data) return std::nullopt;
  // 32-bit properties come back as longs.
  unsigned long id = *reinterpret_cast<unsigned long*>(data.get());
  if (id == 0) return std::nullopt;
  return std::uintptr_t(id);
}

bool x11_activate_window(std::uintptr_t window) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  Atom active = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.serial = 0;
  e.xclient.send_event = True;
  e.xclient.display = d.get();
  e.xclient.window = Window(window);
  e.xclient.message_type = active;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // source: a pager, so the window manager does not second-guess it
  e.xclient.data.l[1] = CurrentTime;
  e.xclient.data.l[2] = 0;
  // Substructure masks on the root window direct the event to the window manager. A nonzero status
  // means the event was sent, not that the window was activated.
  Status s = XSendEvent(d.get(), DefaultRootWindow(d.get()), False, SubstructureRedirectMask | SubstructureNotifyMask,
                        &e);
  XFlush(d.get());
  return s != 0;
}

}  // namespace md::desktop
