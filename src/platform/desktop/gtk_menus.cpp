/*
 * Builds a GTK context menu from a list of entries, opens it at the pointer and reports the
 * outcome through callbacks. popup_menu hangs a heap-allocated PopupState on the menu, and the
 * signal handlers read it back from there. Closing runs on_closed inside the "deactivate" handler,
 * and the item's "activate" then queues the choice for the main loop, so the caller hears of the
 * closing first. The menu is destroyed from an idle callback because GTK is still using it while
 * those signals run. The accelerator parser only supplies the key text drawn beside a label; no
 * shortcut is installed.
 */
#include "platform/desktop/gtk_menus.h"

#include <gtk/gtk.h>

#include <memory>

namespace md::desktop {

// Each part but the last must be a modifier word, matched with exact case; the last is the key.
// "CmdOrCtrl+T" gives the keyval of "t" with GDK_CONTROL_MASK, since the Cmd words map to Control
// here. On false, key and modifiers may already be partly filled, so callers must not use them.
bool parse_menu_accelerator(const std::string& text, unsigned& key, unsigned& modifiers) {
  key = 0;
  modifiers = 0;
  std::size_t start = 0;
  std::vector<std::string> parts;
  // The key itself may be '+', so split only before the last part.
  while (start < text.size()) {
    // Searching from start + 1 lets a part begin with '+'. In "Ctrl++" the first search finds
    // index 4 and yields "Ctrl"; the next starts at 6, finds nothing and leaves "+" as the key.
    std::size_t plus = text.find('+', start + 1);
    if (plus == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty()) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& m = parts[i];
    if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control" || m == "Cmd" ||
        m == "Command")
      modifiers |= GDK_CONTROL_MASK;
    else if (m == "Shift")
      modifiers |= GDK_SHIFT_MASK;
    else if (m == "Alt")
      modifiers |= GDK_MOD1_MASK;
    else
      return false;
  }
  const std::string& k = parts.back();
  if (k.size() == 1) {
    // Lowercased so that "T" and "t" give the same keyval; Shift counts only when it is written as
    // a modifier.
    key = gdk_unicode_to_keyval(gunichar(g_ascii_tolower(k[0])));
  } else {
    // Longer keys are GDK names such as "F5" or "Delete". An unknown name yields
    // GDK_KEY_VoidSymbol, which the final test rejects.
    key = gdk_keyval_from_name(k.c_str());
  }
  return key != 0 && key != GDK_KEY_VoidSymbol;
}

namespace {

// Owned by the menu as object data and freed by delete_state. Once closed is set, on_closed has
// run or must not run any more.
struct PopupState {
  std::function<void()> on_closed;
  std::function<void(std::string)> on_chosen;
  bool closed = false;
};

// Also reached when the menu goes away without closing first (its window destroyed while
// it was open): the call is answered then, so it is answered exactly once either way.
void delete_state(gpointer p) {
  std::unique_ptr<PopupState> state(static_cast<PopupState*>(p));
  if (!state->closed && state->on_closed) state->on_closed();
}

// Drops the reference on_deactivate took for this callback, after destroying the menu while it is
// still held.
gboolean destroy_later(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

// Holds its own copies of the callback and the id, because the menu's idle destruction is queued
// earlier and can free the PopupState and the item before the choice is delivered.
struct Chosen {
  std::function<void(std::string)> on_chosen;
  std::string id;
};

gboolean deliver_chosen(gpointer p) {
  std::unique_ptr<Chosen> c(static_cast<Chosen*>(p));
  if (c->on_chosen) c->on_chosen(std::move(c->id));
  return G_SOURCE_REMOVE;
}

void on_item_activate(GtkMenuItem* item, gpointer menu) {
  // A check item toggles itself when chosen; only the choice matters here.
  auto* state = static_cast<PopupState*>(g_object_get_data(G_OBJECT(menu), "md-popup-state"));
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "md-menu-id"));
  // Items carry an id string even when it is empty, so an empty id is still delivered.
  if (!state || !id) return;
  g_idle_add(deliver_chosen, new Chosen{state->on_chosen, id});
}

void on_deactivate(GtkMenuShell* menu, gpointer) {
  auto* state = static_cast<PopupState*>(g_object_get_data(G_OBJECT(menu), "md-popup-state"));
  if (!state || state->closed) return;
  state->closed = true;
  if (state->on_closed) state->on_closed();
  // The chosen item's "activate" follows this signal: release the menu afterwards.
  g_idle_add(destroy_later, g_object_ref(menu));
}

}  // namespace

std::optional<std::string> popup_menu(platform::ShellWindow& window, const std::vector<MenuEntry>& entries,
                                      std::function<void()> on_closed,
                                      std::function<void(std::string id)> on_chosen) {
  GtkWindow* toplevel = window.gtk_window();
  if (!toplevel) return std::string("the window has been closed");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
  if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(toplevel))) return std::string("the window is not shown");

  GtkWidget* menu = gtk_menu_new();
  // Turns the floating reference into one this function owns; every return path below must release
  // it.
  g_object_ref_sink(menu);
  std::vector<GtkWidget*> items;
  for (const MenuEntry& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_label(e.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        break;
      case MenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(e.label.c_str());
        break;
    }
    if (e.kind != MenuEntry::Kind::Separator) {
      gtk_widget_set_sensitive(item, e.enabled);
      g_object_set_data_full(G_OBJECT(item), "md-menu-id", g_strdup(e.id.c_str()), g_free);
      if (e.accelerator) {
        unsigned key = 0, mods = 0;
        if (!parse_menu_accelerator(*e.accelerator, key, mods)) {
          // The item is not in the menu yet, so destroying the menu would not reach it. No
          // PopupState exists at this point either, which is why neither callback runs for this
          // error.
          gtk_widget_destroy(item);
          gtk_widget_destroy(menu);
          g_object_unref(menu);
          return "invalid accelerator `" + *e.accelerator + "`";
        }
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, GdkModifierType(mods));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    items.push_back(item);
  }
  // Check states are set; now the signals.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].kind != MenuEntry::Kind::Separator)
      g_signal_connect(items[i], "activate", G_CALLBACK(on_item_activate), menu);

  // The callbacks are moved into the state only after every entry was built. From here on, freeing
  // the menu runs on_closed unless closed is set.
  auto* state = new PopupState{std::move(on_closed), std::move(on_chosen)};
  g_object_set_data_full(G_OBJECT(menu), "md-popup-state", state, delete_state);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_deactivate), nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(toplevel), nullptr);
  gtk_widget_show_all(menu);

  // Opened at the pointer as it is now; GTK wants a button press to take its grab from.
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  // The position is relative to the window, matching what gtk_menu_popup_at_rect expects; without
  // a pointer device the menu opens at the window's top left corner.
  if (pointer) gdk_window_get_device_position(gdk, pointer, &x, &y, nullptr);
  GdkRectangle rect{x, y, 1, 1};

  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The event owns a reference to its window and gdk_event_free releases it, so one is added here.
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
  trigger->button.send_event = TRUE;
  trigger->button.time = gtk_get_current_event_time();
  trigger->button.button = 3;
  trigger->button.x = x;
  trigger->button.y = y;
  if (pointer) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);

  if (!gtk_widget_get_visible(menu)) {
    // Not shown (no grab to be had): nothing will close it, so answer now.
    state->closed = true;
    // Destruction can free the state, whose deleter would call on_closed; setting closed
    // beforehand keeps that from happening alongside the error text.
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return std::string("the menu could not be shown");
  }
  g_object_unref(menu);  // the attach widget keeps it until it is destroyed after closing
  return std::nullopt;
}

}  // namespace md::desktop
