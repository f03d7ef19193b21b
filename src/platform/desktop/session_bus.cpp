/*
 * Looks for a session bus without connecting to it: a non-empty address variable is accepted
 * unchecked, otherwise a socket named bus must exist in the runtime directory.
 */
#include "platform/desktop/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace md::desktop {

bool session_bus_present() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::string sock = std::string(runtime) + "/bus";
  struct stat st {};
  return ::stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace md::desktop
