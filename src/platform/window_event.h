#pragma once
// Window events the shell reports to the program's window-event handler.

namespace md::platform {

enum class WindowEvent {
  CloseRequested,  // the user, the system or a close request asked the window to close
  FocusGained,
  FocusLost,
};

}  // namespace md::platform
