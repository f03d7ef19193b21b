#pragma once
// The default output device over SDL2: 32-bit float at the device's own rate and channel count.
#include <memory>
#include <string>

#include "audio/output/device.h"

namespace md::audio {

// nullptr with `error` set ("NoDevice" when the system has no output device at all).
std::unique_ptr<AudioDevice> open_sdl_default_device(std::string& error);

}  // namespace md::audio
