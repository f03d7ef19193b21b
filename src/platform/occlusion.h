// A window that other windows cover completely is out of sight just as a minimized one is:
// its web view is taken off the screen while nothing of the window can be seen, so the
// engine reports the page hidden (no painting, no frame callbacks, the page's animations
// held), and is put back, with the keyboard focus it had, once any part shows again.
//
// The window system's own visibility reports do not serve here: a window with an alpha
// channel (as the transparent main window is) is never reported obscured. The windows
// stacked above are looked at instead, whenever a top-level window is mapped, unmapped,
// moved, resized or restacked. That is only meaningful on X11 without a compositing
// manager: with one, what is drawn is the compositor's choice and the view stays as it is.
#pragma once

#include <gtk/gtk.h>

namespace md::platform {

// Follows, until the window is destroyed, whether the windows above the window cover it.
void hide_view_while_covered(GtkWindow* window, GtkWidget* view);

}  // namespace md::platform
