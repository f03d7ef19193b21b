#pragma once
// The web engine's allocator returns freed memory to the system from a thread of its own,
// on a timer: several times a second for as long as anything allocates, which in a player
// that shows its position is always. Each round walks every thread's allocation caches and
// costs a wakeup. Once a second returns the same memory, at most a second later. Both the
// program and its web processes lengthen the period at start.
#include <optional>
#include <string>

namespace md::platform {

inline constexpr double kScavengePeriodMs = 1000.0;

// Finds a data symbol of the loaded libraries by name; nullptr when there is none.
using SymbolLookup = void* (*)(const char* name);

// Lengthens the allocator's scavenging period in this process to `period_ms` when the
// engine's library exposes the setting and it is shorter (a value that is not a plausible
// period, or no setting at all, is left alone). True when the period was changed.
bool lengthen_scavenge_period(SymbolLookup lookup, double period_ms = kScavengePeriodMs);
// The same with the libraries loaded in this process.
bool lengthen_scavenge_period();

// The folder of the module that web processes load, beside the program (`exe_dir`) when it
// runs from its build folder, else `installed_dir`; nullopt when neither holds the module.
std::optional<std::string> web_process_module_dir(const std::string& exe_dir, const std::string& installed_dir);

inline constexpr const char* kWebProcessModuleFolder = "web-extensions";
inline constexpr const char* kWebProcessModuleFile = "libmelodrift-web.so";

}  // namespace md::platform
