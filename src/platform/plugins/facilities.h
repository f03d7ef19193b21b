#pragma once
// The framework facilities the page calls under "plugin:..." keys (window requests,
// dialogs, URL opener, OS and application queries, global shortcuts, SQL), written against
// small interfaces so that the command bodies are tested without a display. The GTK/X11
// implementations of the interfaces live in gtk_*.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/bridge/command_table.h"
#include "platform/plugins/accelerator.h"

namespace md::facilities {

class SqlConnections;

inline constexpr std::string_view kAppName = "MELODRIFT BETA";
inline constexpr std::string_view kAppVersion = "0.9.3";

// Events delivered only to one window's page.
inline constexpr std::string_view kFocusChangedEvent = "window:focus-changed";
inline constexpr std::string_view kResizedEvent = "window:resized";
inline constexpr std::string_view kDragDropEvent = "window:drag-drop";
inline constexpr std::string_view kShortcutEvent = "global-shortcut:event";

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// One window as the window requests see it. Called on the main thread. Requests throw
// CommandFailure with the page's message when they cannot be carried out.
class FacilityWindow {
 public:
  virtual ~FacilityWindow() = default;
  virtual std::string label() const = 0;
  virtual PhysicalSize inner_size() = 0;  // the web view's area, physical pixels
  virtual double scale_factor() = 0;
  virtual void set_size(LogicalSize size) = 0;
  virtual void set_min_size(std::optional<LogicalSize> size) = 0;  // nullopt lifts the limit
  virtual void set_max_size(std::optional<LogicalSize> size) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual bool is_always_on_top() = 0;
  virtual void start_dragging() = 0;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual bool is_focused() = 0;
};

// Windows by label and delivery of an event to one window's page.
class FacilityHost {
 public:
  virtual ~FacilityHost() = default;
  virtual std::shared_ptr<FacilityWindow> window(std::string_view label) = 0;
  // The labels of the windows that are open.
  virtual std::vector<std::string> labels() = 0;
  // Delivers the event to that window's page only; a window that is gone gets nothing.
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots: "mp3"
};

struct OpenDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

struct SaveDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogOptions {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// Dialogs never block: each answers later through its callback, on the main thread.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // nullopt when cancelled.
  virtual void open(std::string_view parent_label, OpenDialogOptions options,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(std::string_view parent_label, SaveDialogOptions options,
                    std::function<void(std::optional<std::string>)> done) = 0;
  // true when the user confirmed (OK or Yes).
  virtual void message(std::string_view parent_label, MessageDialogOptions options,
                       std::function<void(bool)> done) = 0;
};

class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  // Hands the address to the system's default handler; nullopt on success, else the error.
  virtual std::optional<std::string> launch(const std::string& url) = 0;
};

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(ShortcutState)>;

// The program's global shortcuts. Failures throw CommandFailure with the page's message
// (a key that another program holds: a message containing "already registered").
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  virtual void add(const std::string& text, const Accelerator& accelerator, ShortcutHandler handler) = 0;
  virtual void remove(const Accelerator& accelerator) = 0;
  virtual void remove_all() = 0;
  virtual bool has(const Accelerator& accelerator) = 0;
};

struct FacilityServices {
  FacilityHost* host = nullptr;          // window requests; global-shortcut delivery
  DialogHost* dialogs = nullptr;
  UriLauncher* launcher = nullptr;
  ShortcutService* shortcuts = nullptr;  // with host
  SqlConnections* sql = nullptr;
};

// Adds the "plugin:..." keys of every service given (those left null add nothing), plus the
// OS and application queries, which need none.
void register_facility_commands(CommandTable& plugins, const FacilityServices& services);

// The payload of "window:drag-drop": paths only on enter and drop, position on over and drop.
nlohmann::ordered_json drag_drop_payload(std::string_view type, const std::vector<std::string>* paths,
                                         std::optional<std::pair<int, int>> position);

// The file-chooser pattern that matches an extension in any letter case ("*.[mM][pP]3").
std::string extension_pattern(std::string_view extension);

// The OS type the page is told ("linux" on this build).
std::string_view os_type();

}  // namespace md::facilities
