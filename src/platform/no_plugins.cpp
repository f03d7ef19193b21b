// Linked when the build has no framework-command library: the page then has only the
// event commands the shell registers itself.
#include "platform/shell.h"

namespace md::platform {
void register_plugins(Shell&, CommandTable&) {}
}  // namespace md::platform
