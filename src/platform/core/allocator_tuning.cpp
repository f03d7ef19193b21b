#include "platform/core/allocator_tuning.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>

namespace md::platform {
namespace {

// The engine's allocator keeps its period, in milliseconds, in this exported double.
constexpr const char* kPeriodSymbol = "pas_scavenger_period_in_milliseconds";

void* find_loaded(const char* name) { return dlsym(RTLD_DEFAULT, name); }

bool has_module(const std::string& dir) {
  if (dir.empty()) return false;
  std::string file = dir + "/" + kWebProcessModuleFile;
  return ::access(file.c_str(), R_OK) == 0;
}

}  // namespace

bool lengthen_scavenge_period(SymbolLookup lookup, double period_ms) {
  if (!lookup || !(period_ms > 0)) return false;
  auto* period = static_cast<double*>(lookup(kPeriodSymbol));
  if (!period) return false;
  double now = *period;
  // Anything but a positive period shorter than ours is not what this setting should hold.
  if (!std::isfinite(now) || now <= 0 || now >= period_ms) return false;
  *period = period_ms;
  return true;
}

bool lengthen_scavenge_period() { return lengthen_scavenge_period(&find_loaded); }

std::optional<std::string> web_process_module_dir(const std::string& exe_dir, const std::string& installed_dir) {
  if (!exe_dir.empty()) {
    std::string beside = exe_dir + "/" + kWebProcessModuleFolder;
    if (has_module(beside)) return beside;
  }
  if (has_module(installed_dir)) return installed_dir;
  return std::nullopt;
}

}  // namespace md::platform
