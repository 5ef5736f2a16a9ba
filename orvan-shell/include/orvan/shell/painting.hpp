#pragma once

// How the web views paint: on the GPU where the computer has one, else on the processor.

#include <filesystem>
#include <string>
#include <vector>

namespace orvan::shell {

// Whether the folder of graphics devices `dri` (normally /dev/dri) holds a render node this
// process can open for drawing.
bool has_render_node(const std::filesystem::path& dri);

// The switches for painting on the processor, each with the value it is set to.
struct PaintingSwitch {
  const char* name;
  const char* value;
};
inline constexpr PaintingSwitch processor_painting[] = {
    // WebKit's GPU painting on a software GL compiles its shaders on the first frames.
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
    // Frames handed over as GPU buffers need GL in the window's process as well.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // GTK's own: "disable" keeps it from setting GL up at all.
    {"GDK_GL", "disable"},
};

// Without a render node, GL is drawn in software: WebKit's GPU painting compiles its
// shaders there on the first frames, and bringing the software GL up in the window's
// process (GTK's GL, and WebKit's for the frames it is handed) holds the start back by a
// few hundred milliseconds more, on every start. Painting on the processor needs none of
// it: the web views paint there and the window shows their frames without GL. Set before
// GTK and any web process start; a choice already made in the environment stays. Says
// which variables it set, so that the programs the desktop opens for the user are started
// without them (they are this program's choice, not the user's).
std::vector<std::string> paint_on_processor_without_gpu(
    const std::filesystem::path& dri = "/dev/dri");

}  // namespace orvan::shell
