#pragma once
// The built-in configuration: identity, the window "main", the default window icon, the
// embedded page and what the page may call. Compiled in; nothing is read at run time.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"
#include "config/permissions.h"

namespace md::config {

// The reverse-domain identifier and the program name, also used before the context
// exists (the single-instance name and the data folder).
inline constexpr std::string_view kIdentifier = "com.quillstonelabs.melodrift.beta";
inline constexpr std::string_view kProgramName = "melodrift";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

// "1.2.3" (digits only, no leading zeros except "0"); nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string product_name;  // also the title of "main"
  std::string version;       // as text
  SemVer semver;             // the same version, parsed
  std::string identifier;
  std::string description;
  std::string program_name;
  std::string authors;
};

struct WindowConfig {
  std::string label;
  std::string url;  // app-relative
  std::string title;
  int width = 0, height = 0;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, visible = true;
  bool drag_drop_enabled = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
};

struct Icon {
  unsigned width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// The page's files as handed over at start-up.
struct EmbeddedAssetsValue {
  std::span<const EmbeddedAsset> assets;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // created at start, in order
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  Icon default_window_icon;
  EmbeddedAssetsValue assets;
  const PermissionTable* permissions = nullptr;
};

// Assembles the context from the built-in values. Throws std::logic_error when a
// built-in value does not parse (a fault of the program itself).
std::unique_ptr<AppContext> build_app_context(const EmbeddedAssetsValue& assets);

// The 32 x 32 RGBA default window icon (4,096 bytes).
Icon default_window_icon();

}  // namespace md::config
