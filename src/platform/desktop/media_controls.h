#pragma once
// The system media controls as the program uses them: set what is playing, and receive
// the media keys and buttons. The MPRIS backend (mpris.h) implements it. No GLib here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace md {

// Raise: the user asked to see the player (a click on the media panel).
enum class MediaEvent { Play, Pause, Toggle, Next, Previous, Raise, Other };

struct MediaMetadata {
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> cover_url;
  std::optional<std::uint64_t> duration_seconds;
  // An object path naming this track and cover; empty for the backend's own.
  std::string track_id;

  bool operator==(const MediaMetadata&) const = default;
};

class MediaControls {
 public:
  virtual ~MediaControls() = default;
  // From then on every media request reaches the handler (on a thread of the backend's
  // choosing, one call at a time). False when the handler could not be attached.
  virtual bool attach(std::function<void(MediaEvent)> handler) = 0;
  virtual bool set_metadata(const MediaMetadata& metadata) = 0;
  // Playing or paused; never stopped, no position.
  virtual bool set_playback(bool playing) = 0;
};

}  // namespace md
