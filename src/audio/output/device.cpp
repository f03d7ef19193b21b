#include "audio/output/device.h"

#include <algorithm>

namespace md::audio {

std::vector<float> TestDevice::pull(std::size_t frames, std::size_t period) {
  std::vector<float> out(frames * channels_, 0.0f);
  std::size_t done = 0;
  while (done < frames) {
    std::size_t n = std::min(period, frames - done);
    if (renderer_) renderer_->render(out.data() + done * channels_, n);
    done += n;
  }
  return out;
}

OutputStream::~OutputStream() {
  if (device_) device_->stop();
  renderer_.reset();
}

void OutputStream::attach(std::shared_ptr<Renderer> r) {
  device_->stop();
  renderer_ = std::move(r);
  device_->start(renderer_.get());
}

}  // namespace md::audio
