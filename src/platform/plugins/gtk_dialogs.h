#pragma once
// File and message dialogs over GTK: GtkFileChooserNative and GtkMessageDialog, shown
// without a nested main loop; each answers later through its callback.
#include "platform/plugins/facilities.h"
#include "platform/shell.h"

namespace md::facilities {

class GtkDialogHost : public DialogHost {
 public:
  explicit GtkDialogHost(platform::Shell& shell) : shell_(shell) {}
  void open(std::string_view parent_label, OpenDialogOptions options,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(std::string_view parent_label, SaveDialogOptions options,
            std::function<void(std::optional<std::string>)> done) override;
  void message(std::string_view parent_label, MessageDialogOptions options, std::function<void(bool)> done) override;

 private:
  GtkWindow* parent(std::string_view label);
  platform::Shell& shell_;
};

}  // namespace md::facilities
