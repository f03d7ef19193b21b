/*
 * Calls prefer_x11_under_wayland before md::run, whose result becomes the exit status.
 */
#include "lib/run.h"
#include "platform/desktop/display_backend.h"

int main(int argc, char** argv) {
  md::desktop::prefer_x11_under_wayland();
  return md::run(argc, argv);
}
