#pragma once
// A source of interleaved 32-bit float samples, pulled by the sink on the audio thread.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace md::audio {

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // Seconds of the whole track, when known.
  virtual std::optional<double> total_duration() const { return std::nullopt; }
  // Writes up to n interleaved samples to out and answers how many it wrote. An answer
  // below n means the source has ended; it is not pulled again.
  virtual std::size_t read(float* out, std::size_t n) = 0;
  // After a seek performed inside read(): the frame, counted from the track's start, where
  // it landed. Answered once per seek.
  virtual std::optional<std::uint64_t> take_seek_landing() { return std::nullopt; }
};

}  // namespace md::audio
