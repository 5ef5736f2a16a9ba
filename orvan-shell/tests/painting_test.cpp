#include "orvan/shell/painting.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace orvan::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Every variable the rule may set, with what it sets it to without a GPU.
const std::pair<const char*, const char*> without_gpu[] = {
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"GDK_GL", "disable"},
};

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    dri = fs::temp_directory_path() / ("orvan-dri-" + std::to_string(::getpid()));
    fs::remove_all(dri);
    for (const auto& [name, value] : without_gpu) ::unsetenv(name);
  }
  void TearDown() override {
    fs::remove_all(dri);
    for (const auto& [name, value] : without_gpu) ::unsetenv(name);
  }
  void make(const std::vector<std::string>& names) {
    fs::create_directories(dri);
    for (const auto& name : names) std::ofstream(dri / name).put('\0');
  }
  fs::path dri;
};

TEST_F(Devices, OnlyARenderNodeCountsAsAGpu) {
  struct Row {
    bool folder;
    std::vector<std::string> names;
    bool gpu;
  };
  const Row rows[] = {
      {false, {}, false},        // no graphics devices at all
      {true, {}, false},         // the folder without devices
      {true, {"card0"}, false},  // a display card without a render node
      {true, {"card0", "renderD128"}, true},
      {true, {"by-path", "renderD129"}, true},
  };
  for (const Row& row : rows) {
    fs::remove_all(dri);
    if (row.folder) make(row.names);
    EXPECT_EQ(has_render_node(dri), row.gpu) << ::testing::PrintToString(row.names);
  }
}

TEST_F(Devices, WithoutAGpuNeitherTheWebViewsNorTheWindowUseGl) {
  make({"card0"});
  const auto set = paint_on_processor_without_gpu(dri);
  std::vector<std::string> all;
  for (const auto& [name, value] : without_gpu) {
    ASSERT_NE(std::getenv(name), nullptr) << name;
    EXPECT_STREQ(std::getenv(name), value) << name;
    all.emplace_back(name);
  }
  EXPECT_EQ(set, all);
}

TEST_F(Devices, WithAGpuNothingIsChosen) {
  make({"renderD128"});
  EXPECT_TRUE(paint_on_processor_without_gpu(dri).empty());
  for (const auto& [name, value] : without_gpu) EXPECT_EQ(std::getenv(name), nullptr) << name;
}

TEST_F(Devices, AChoiceInTheEnvironmentStays) {
  ::setenv(cpu_painting, "0", 1);
  ::setenv("GDK_GL", "gles", 1);
  // Only what it set itself is named: the user's choices go on to the programs it opens.
  EXPECT_EQ(paint_on_processor_without_gpu(dri),
            std::vector<std::string>{"WEBKIT_DISABLE_DMABUF_RENDERER"});
  EXPECT_STREQ(std::getenv(cpu_painting), "0");
  EXPECT_STREQ(std::getenv("GDK_GL"), "gles");
  // What the environment leaves open is still chosen.
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

}  // namespace
}  // namespace orvan::shell
