#include "painting.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvan::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* cpu_painting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    dri = fs::temp_directory_path() / ("orvan-dri-" + std::to_string(::getpid()));
    fs::remove_all(dri);
    ::unsetenv(cpu_painting);
  }
  void TearDown() override {
    fs::remove_all(dri);
    ::unsetenv(cpu_painting);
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

TEST_F(Devices, WithoutAGpuTheWebViewsPaintOnTheProcessor) {
  make({"card0"});
  paint_on_processor_without_gpu(dri);
  ASSERT_NE(std::getenv(cpu_painting), nullptr);
  EXPECT_STREQ(std::getenv(cpu_painting), "1");
}

TEST_F(Devices, WithAGpuNothingIsChosen) {
  make({"renderD128"});
  paint_on_processor_without_gpu(dri);
  EXPECT_EQ(std::getenv(cpu_painting), nullptr);
}

TEST_F(Devices, AChoiceInTheEnvironmentStays) {
  ::setenv(cpu_painting, "0", 1);
  paint_on_processor_without_gpu(dri);
  EXPECT_STREQ(std::getenv(cpu_painting), "0");
}

}  // namespace
}  // namespace orvan::shell
