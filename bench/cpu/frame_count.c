/* Preloaded into the program by cpu.mjs --frames: counts the frames GTK draws in the
   program's windows and the area they cover, so that a round can tell how many separate
   redraws a second it paid for and how large they were. The running totals ("frames
   pixels") are rewritten to $MD_FRAME_COUNT.<pid> after every frame. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static long frames;
static double pixels;
static int out = -2;

void gdk_window_end_draw_frame(GdkWindow* window, GdkDrawingContext* context) {
  static void (*next)(GdkWindow*, GdkDrawingContext*);
  if (!next) next = (void (*)(GdkWindow*, GdkDrawingContext*))dlsym(RTLD_NEXT, "gdk_window_end_draw_frame");
  cairo_region_t* clip = gdk_drawing_context_get_clip(context);
  if (clip) {
    for (int i = 0, n = cairo_region_num_rectangles(clip); i < n; i++) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(clip, i, &r);
      pixels += (double)r.width * r.height;
    }
    cairo_region_destroy(clip);
  }
  frames++;
  if (out == -2) {
    const char* base = getenv("MD_FRAME_COUNT");
    out = -1;
    if (base) {
      char path[4096];
      snprintf(path, sizeof path, "%s.%d", base, (int)getpid());
      out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
  }
  if (out >= 0) {
    char line[64];
    int len = snprintf(line, sizeof line, "%ld %.0f\n", frames, pixels);
    if (pwrite(out, line, (size_t)len, 0) == len) (void)ftruncate(out, len);
  }
  next(window, context);
}
