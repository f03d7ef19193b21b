#pragma once
// Single owners for the GLib/GTK/WebKit handles the shell holds.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace md::platform {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}

// Adds a reference of its own.
template <typename T>
GObjectPtr<T> retain(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
// Owns one (sunk) reference to a GVariant.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GMainLoopDeleter {
  void operator()(GMainLoop* l) const {
    if (l) g_main_loop_unref(l);
  }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;

}  // namespace md::platform
