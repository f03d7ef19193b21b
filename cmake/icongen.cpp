// Build helper: scales the program's 256 px logo to one hicolor size.
// Usage: md_icongen SOURCE.png SIZE OUT.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE.png SIZE OUT.png\n", argv[0]);
    return 2;
  }
  int size = std::atoi(argv[2]);
  GError* err = nullptr;
  GdkPixbuf* src = gdk_pixbuf_new_from_file(argv[1], &err);
  if (!src || size <= 0) {
    std::fprintf(stderr, "md_icongen: %s\n", err ? err->message : "bad size");
    return 1;
  }
  GdkPixbuf* out = gdk_pixbuf_scale_simple(src, size, size, GDK_INTERP_HYPER);
  if (!out || !gdk_pixbuf_save(out, argv[3], "png", &err, nullptr)) {
    std::fprintf(stderr, "md_icongen: %s\n", err ? err->message : "cannot scale");
    return 1;
  }
  g_object_unref(out);
  g_object_unref(src);
  return 0;
}
