/*
 * Assembles the built-in configuration in memory. build_app_context fills in the package data,
 * parses its version text with parse_semver, adds the window made by main_window and checks its
 * label before it attaches the icon, assets and permissions. A version that does not parse or a
 * label without a grant throws, so the caller never gets a context that failed these checks.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

namespace md::config {

std::optional<SemVer> parse_semver(std::string_view text) {
  unsigned parts[3];
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // An empty part fails, and so does a leading zero: "0.9.3" passes, "1.02.3" does not.
    if (pos == start || (pos - start > 1 && text[start] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + pos, parts[i]);
    // A run of digits too large for unsigned makes from_chars report out of range, which ends
    // here.
    if (ec != std::errc() || end != text.data() + pos) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return SemVer{parts[0], parts[1], parts[2]};
}

namespace {

WindowConfig main_window(const std::string& title) {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = title;
  w.width = 320;
  w.height = 490;
  w.min_width = 320;
  w.min_height = 490;
  w.max_width = 480;  // no height limit
  w.resizable = true;
  w.transparent = true;   // the page paints its own surface
  w.decorations = false;  // the page draws its own title bar
  w.shadow = false;
  return w;
}

}  // namespace

std::unique_ptr<AppContext> build_app_context(const EmbeddedAssetsValue& assets) {
  auto ctx = std::make_unique<AppContext>();
  PackageInfo& p = ctx->package;
  p.product_name = "MELODRIFT BETA";
  p.version = "0.9.3";
  auto v = parse_semver(p.version);
  if (!v) throw std::logic_error("the built-in version does not parse: " + p.version);
  p.semver = *v;
  p.identifier = std::string(kIdentifier);
  p.description = "A High-Performance Music Player";
  p.program_name = std::string(kProgramName);
  p.authors = "Quillstone Labs";

  ctx->windows.push_back(main_window(p.product_name));
  for (const auto& w : ctx->windows) {
    // check_call refuses page calls from labels outside this table, so a renamed window must be
    // renamed there too.
    if (!permission_table().window_allowed(w.label))
      throw std::logic_error("the built-in window label is not granted: " + w.label);
  }
  ctx->frontend_dist = "../dist";
  ctx->bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  ctx->default_window_icon = default_window_icon();
  // Copies only the span, so the asset array must outlive the context.
  ctx->assets = assets;
  ctx->permissions = &permission_table();
  return ctx;
}

}  // namespace md::config
