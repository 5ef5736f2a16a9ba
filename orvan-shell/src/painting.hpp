#pragma once

// How the web views paint: on the GPU where the computer has one, else on the processor.

#include <filesystem>

namespace orvan::shell {

// Whether the folder of graphics devices `dri` (normally /dev/dri) holds a render node this
// process can open for drawing.
bool has_render_node(const std::filesystem::path& dri);

// Without a render node, GL is drawn in software, and WebKit's GPU painting compiles its
// shaders there on the first frames: most of a second before the first screen shows, on
// every start. Its painting on the processor draws at once. Set before any web process
// starts; a choice already made in the environment stays.
void paint_on_processor_without_gpu(const std::filesystem::path& dri = "/dev/dri");

}  // namespace orvan::shell
