#pragma once

#include <filesystem>

namespace velune {

inline constexpr const char* kDmabufSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";

/// True when |driDir| holds a GPU render node (renderD*).
bool hasRenderNode(const std::filesystem::path& driDir);

/// Picks WebKit's renderer before anything else starts. Without a render
/// node (virtual machines, remote X sessions, Xvfb) the DMA-BUF renderer
/// falls back to copying frames through shared memory: the first page takes
/// twice as long and frames stall for most of a second at a time. The older
/// path is smooth there. A choice already made in the environment stands.
/// Call it while the process has one thread: it changes the environment.
void chooseRenderer(const std::filesystem::path& driDir = "/dev/dri");

}  // namespace velune
