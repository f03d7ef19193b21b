/*
 * Checks how the program decides between drawing web views with and without compositing, and how
 * it tells compositing on the CPU from compositing on a GPU. The first two tests feed hand-built
 * RenderEnvironment values through tables, so they need no GPU and touch no environment variable.
 * The last two run the probe that fills such a value, against a scratch device folder and the real
 * process environment.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/render_policy.h"

namespace {

namespace fs = std::filesystem;
using md::platform::draw_without_compositing;
using md::platform::probe_render_environment;
using md::platform::RenderEnvironment;

// Without a usable node the answer is true whatever the variable says. With one, "1", "true",
// "YES" and "y" turn compositing off, while unset, "", "0", "false" and "2" leave it on: a set
// variable alone does not count as a yes.
TEST(RenderPolicy, CompositesOnlyWithAGpuThatMesaMayUse) {
  struct C {
    std::optional<std::string> software;
    bool node;
    bool without;
  };
  const C cases[] = {
      {std::nullopt, true, false},  {std::nullopt, false, true}, {"1", true, true},     {"true", true, true},
      {"YES", true, true},          {"y", true, true},           {"0", true, false},    {"false", true, false},
      {"", true, false},            {"2", true, false},          {"0", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draw_without_compositing(RenderEnvironment{c.software, c.node}), c.without)
        << (c.software ? *c.software : "(unset)") << " node=" << c.node;
  }
}

TEST(RenderPolicy, TellsCompositingOnTheCpuFromCompositingOnAGpu) {
  struct C {
    const char* variable;  // WEBKIT_DISABLE_COMPOSITING_MODE, or none
    bool node;             // a GPU render node we may use
    bool software;
  };
  const C cases[] = {
      {"0", false, true},     // compositing asked for, no GPU: software OpenGL
      {nullptr, false, true},  // WebKit's default is compositing
      {"0", true, false},     // on the GPU
      {nullptr, true, false},
      {"1", false, false},    // no compositing at all
      {"1", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(md::platform::composites_in_software(c.variable, RenderEnvironment{std::nullopt, c.node}), c.software)
        << (c.variable ? c.variable : "(unset)") << " node=" << c.node;
  // Mesa told to render in software composites on the CPU even with a render node.
  EXPECT_TRUE(md::platform::composites_in_software("0", RenderEnvironment{"1", true}));
}

TEST(RenderPolicy, FindsRenderNodesOnly) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("md-dri-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_FALSE(probe_render_environment(dir.string()).usable_render_node);  // empty
  // Plain one-byte files stand in for device nodes, so the probe must not insist on a character
  // device.
  std::ofstream(dir / "card0").put('x');
  EXPECT_FALSE(probe_render_environment(dir.string()).usable_render_node);  // a display node is not enough
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(probe_render_environment(dir.string()).usable_render_node);
  EXPECT_FALSE(probe_render_environment((dir / "missing").string()).usable_render_node);
  fs::remove_all(dir);
}

TEST(RenderPolicy, ReadsMesasSoftwareSwitch) {
  // The value comes back as written, not as a bool; judging it is left to the policy functions.
  setenv("LIBGL_ALWAYS_SOFTWARE", "true", 1);
  EXPECT_EQ(probe_render_environment("/nonexistent").libgl_always_software, std::optional<std::string>("true"));
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  EXPECT_EQ(probe_render_environment("/nonexistent").libgl_always_software, std::nullopt);
}

}  // namespace
