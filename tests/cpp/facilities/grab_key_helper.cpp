// A small X client for the end-to-end tests that holds one global key, as another program
// would: grabs KEYSYM with the modifiers on the root window, prints "ready", and keeps the
// grab until its standard input closes.
//   md_test_grab_key KEYSYM-NAME [ctrl] [alt] [shift] [super]
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: md_test_grab_key KEYSYM [ctrl] [alt] [shift] [super]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  unsigned mods = 0;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "ctrl")) mods |= ControlMask;
    if (!std::strcmp(argv[i], "alt")) mods |= Mod1Mask;
    if (!std::strcmp(argv[i], "shift")) mods |= ShiftMask;
    if (!std::strcmp(argv[i], "super")) mods |= Mod4Mask;
  }
  KeySym sym = XStringToKeysym(argv[1]);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  if (code == 0) {
    std::fprintf(stderr, "no key code for %s\n", argv[1]);
    return 1;
  }
  XGrabKey(d, code, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[64];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
