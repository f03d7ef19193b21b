#pragma once
// Mirroring the current track into the system media controls, and the media keys back
// to the page. No GLib: the controls are reached through md::MediaControls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/state/audio_state.h"
#include "app_api/app.h"
#include "metadata/track.h"
#include "platform/desktop/media_controls.h"

namespace md::system {

using MediaSlot = Locked<std::shared_ptr<MediaControls>>;

// The page event of a media request ("system-play" ...); nullopt for the others.
std::optional<std::string_view> media_event_name(MediaEvent e);
// Emits the page event; Raise brings window "main" to the front instead.
void on_media_control_event(AppHandle& app, MediaEvent e);

// The cover's picture bytes when it is a "data:" URL whose text after the first ','
// decodes as strict base64 to more than 128 bytes.
std::optional<std::vector<std::uint8_t>> cover_picture(const std::optional<std::string>& cover);

// What the media controls are told about the current track beyond its fields: a track id
// and a cover file that are new whenever the track or its cover changes, so that panels
// which cache by address or tell tracks apart by id follow. The cover files live in a
// folder only this user can enter: "melodrift" in $XDG_RUNTIME_DIR when that is private to
// the user, else in the user's cache folder. Each file is written under a temporary name
// and renamed into place; nothing that already stands there is ever opened. The file of
// the previous track is removed. Not thread-safe: the sync holds the controls' lock.
class NowPlaying {
 public:
  // `folder` holds the cover files; it is created 0700 when missing and refused unless it
  // is a real folder owned by the user that nobody else can enter.
  explicit NowPlaying(std::string folder);
  ~NowPlaying();

  // The user's folder as described above.
  static std::string user_folder();

  struct Shown {
    std::string track_id;                  // a D-Bus object path
    std::optional<std::string> cover_url;  // "file://" and the escaped path; none when not written
  };
  Shown show(const Track& track, const std::optional<std::vector<std::uint8_t>>& picture);

  const std::string& folder() const { return folder_; }

 private:
  std::optional<std::string> write_cover(const std::vector<std::uint8_t>& bytes);
  void remove_cover();

  std::string folder_;
  std::string key_;
  bool has_key_ = false;
  std::uint64_t generation_ = 0;
  std::string cover_name_;  // the current file's name in the folder, or empty
};

// The process's own: over NowPlaying::user_folder(), worked out at its first use.
NowPlaying& user_now_playing();

// "file://" and `path` with every byte outside the unreserved set and '/' percent-escaped.
std::string file_url(std::string_view path);

// One sync: metadata (with the track id and the cover file of `now`) and then the playing
// or paused state. Without controls nothing happens.
void sync_system_controls(MediaSlot& slot, const Track& track, bool playing, NowPlaying& now);

using MediaControlsFactory = std::function<std::unique_ptr<MediaControls>()>;
// Creates the controls, attaches the handler that turns media requests into page events,
// and stores them; a creation failure leaves the slot empty.
void create_media_controls(std::shared_ptr<AppHandle> app, MediaSlot& slot, const MediaControlsFactory& make);

}  // namespace md::system
