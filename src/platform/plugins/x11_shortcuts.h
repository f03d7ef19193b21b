#pragma once
// Global shortcuts over X11: key grabs on the root window (with the CapsLock and NumLock
// variants), detectable auto-repeat, and a filter on the root window that turns the
// grabbed keys into "Pressed" and "Released". Main thread only.
#include <memory>
#include <vector>

#include "platform/plugins/facilities.h"

namespace md::facilities {

class X11Shortcuts : public ShortcutService {
 public:
  X11Shortcuts();  // on a display that is not X11 every call answers an error
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  void add(const std::string& text, const Accelerator& accelerator, ShortcutHandler handler) override;
  void remove(const Accelerator& accelerator) override;
  void remove_all() override;
  bool has(const Accelerator& accelerator) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace md::facilities
