/*
 * Exercises two helpers of the platform layer without a real allocator library or an installed
 * program. lengthen_scavenge_period reaches its setting through a lookup function, so the first
 * test hands it fake_lookup, which exposes the global fake_period. The second test builds a small
 * folder tree under the temporary directory and asks web_process_module_dir which folder it picks
 * as the module file appears in one place and then the other.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/core/allocator_tuning.h"

namespace {

namespace fs = std::filesystem;
using md::platform::lengthen_scavenge_period;
using md::platform::web_process_module_dir;

// The setting a fake library exports, and whether it exports it at all.
double fake_period = 0;
bool fake_exported = true;
void* fake_lookup(const char* name) {
  if (!fake_exported || std::strcmp(name, "pas_scavenger_period_in_milliseconds") != 0) return nullptr;
  return &fake_period;
}

TEST(AllocatorTuning, LengthensOnlyAShorterPlausiblePeriod) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct C {
    bool exported;
    double before;
    bool changed;
    double after;
  };
  const C cases[] = {
      {true, 100, true, 1000},  {true, 0.5, true, 1000},   {true, 1000, false, 1000}, {true, 5000, false, 5000},
      {true, 0, false, 0},      {true, -100, false, -100}, {true, nan, false, nan},   {false, 100, false, 100},
  };
  for (const auto& c : cases) {
    fake_exported = c.exported;
    fake_period = c.before;
    EXPECT_EQ(lengthen_scavenge_period(&fake_lookup, 1000), c.changed) << c.before << " exported=" << c.exported;
    // NaN compares unequal even to itself, so an equality check would fail on an untouched NaN.
    if (std::isnan(c.after))
      EXPECT_TRUE(std::isnan(fake_period));
    else
      EXPECT_EQ(fake_period, c.after) << c.before;
  }
  // The last row left the setting unexported; with that still in force, the zero period below
  // would be refused for the wrong reason.
  fake_exported = true;
  fake_period = 100;
  EXPECT_FALSE(lengthen_scavenge_period(nullptr, 1000));
  EXPECT_FALSE(lengthen_scavenge_period(&fake_lookup, 0));
  EXPECT_EQ(fake_period, 100);
}

TEST(AllocatorTuning, FindsTheWebProcessModuleBesideTheProgramFirst) {
  // The process id keeps test programs running at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("md-webmod-" + std::to_string(::getpid()));
  fs::path exe = root / "bin", installed = root / "lib", beside = exe / "web-extensions";
  fs::create_directories(beside);
  fs::create_directories(installed);
  EXPECT_EQ(web_process_module_dir(exe.string(), installed.string()), std::nullopt);  // folders, no module
  // The temporary stream closes at the end of the statement, so the file exists before the next
  // lookup.
  std::ofstream(installed / "libmelodrift-web.so").put('x');
  EXPECT_EQ(web_process_module_dir(exe.string(), installed.string()), installed.string());
  EXPECT_EQ(web_process_module_dir("", installed.string()), installed.string());
  std::ofstream(beside / "libmelodrift-web.so").put('x');
  EXPECT_EQ(web_process_module_dir(exe.string(), installed.string()), beside.string());
  EXPECT_EQ(web_process_module_dir("", ""), std::nullopt);
  fs::remove_all(root);
}

}  // namespace
