#pragma once
// TEMPORARY, with tmp_audio_shim.cpp: the stand-in's output types. Delete with it.
#include <cstdint>

namespace md::audio {
class OutputStream {
 public:
  explicit OutputStream(std::uint32_t dev) : dev_(dev) {}
  ~OutputStream();

 private:
  std::uint32_t dev_;
};
class Sink {};
}  // namespace md::audio
