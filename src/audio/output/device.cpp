#include "audio/output/device.h"

#include <algorithm>
#include <cstdio>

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

OutputStream::OutputStream(std::unique_ptr<AudioDevice> device, std::chrono::milliseconds suspend_after,
                           std::chrono::milliseconds lost_check, std::chrono::milliseconds lost_retry)
    : device_(std::move(device)), suspend_after_(suspend_after), lost_check_(lost_check), lost_retry_(lost_retry) {
  idle_ = std::thread([this] { idle_loop(); });
}

OutputStream::~OutputStream() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  idle_.join();
  if (device_) device_->stop();
  renderer_.reset();
}

void OutputStream::attach(std::shared_ptr<Renderer> r) {
  std::lock_guard lock(mu_);
  device_->stop();
  renderer_ = std::move(r);
  if (suspended_ && device_->resume(renderer_.get())) suspended_ = false;
  if (!suspended_) device_->start(renderer_.get());
}

void OutputStream::set_paused(bool paused) {
  {
    std::lock_guard lock(mu_);
    paused_ = paused;
    ++changes_;
  }
  cv_.notify_all();
}

bool OutputStream::suspended() const {
  std::lock_guard lock(mu_);
  return suspended_;
}

void OutputStream::idle_loop() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (!renderer_) {
      cv_.wait(lock);
      continue;
    }
    const std::uint64_t seen = changes_;
    const auto changed = [&] { return quit_ || changes_ != seen; };
    if (!paused_ && suspended_) {
      // Taken back here rather than by the caller: opening a device can take a tenth of a
      // second with a sound server, and the caller may be the window's thread.
      if (device_->resume(renderer_.get())) {
        suspended_ = false;
        lost_ = false;
        continue;
      }
      // A device that cannot be had after a pause stays let go until the next play; one
      // that was lost while playing is tried again while playing is asked for.
      if (lost_) {
        cv_.wait_for(lock, lost_retry_, changed);
      } else {
        cv_.wait(lock, changed);
      }
      continue;
    }
    if (!paused_) {
      // Playing: looked at now and then, so that a device that went away (the sound server
      // restarted) is opened again instead of playing on into nothing.
      if (cv_.wait_for(lock, lost_check_, changed)) continue;
      if (device_->lost()) {
        std::fprintf(stderr, "The audio device was lost; opening it again.\n");
        device_->suspend();
        suspended_ = true;
        lost_ = true;
      }
      continue;
    }
    if (suspended_) {
      cv_.wait(lock, changed);
      continue;
    }
    // Paused: let the device go unless something changes within the wait.
    if (cv_.wait_for(lock, suspend_after_, changed)) continue;
    device_->suspend();
    suspended_ = true;
  }
}

}  // namespace md::audio
