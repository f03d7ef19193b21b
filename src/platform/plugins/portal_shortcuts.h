#pragma once
// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts),
// for Wayland sessions that offer it: one session, every registered shortcut bound in it
// (the desktop may ask the user to confirm or choose the keys), and its Activated and
// Deactivated signals delivered as "Pressed" and "Released". Main thread only.
#include <memory>

#include "platform/plugins/facilities.h"

namespace md::facilities {

// The portal's service when the session is a Wayland one and the portal there offers
// GlobalShortcuts; nullptr otherwise (X11 grabs are used then).
std::unique_ptr<ShortcutService> make_portal_shortcuts();

// The trigger text the portal's shortcut description asks for ("CTRL+ALT+p").
std::string portal_trigger(const Accelerator& accelerator);

}  // namespace md::facilities
