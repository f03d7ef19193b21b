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
void on_media_control_event(AppHandle& app, MediaEvent e);

// The cover's picture bytes when it is a "data:" URL whose text after the first ','
// decodes as strict base64 to more than 128 bytes.
std::optional<std::vector<std::uint8_t>> cover_picture(const std::optional<std::string>& cover);

// "melodrift_cover.jpg" in the temporary folder, worked out once.
const std::string& cover_art_path();

// One sync: metadata (with the cover written to `cover_file` and passed as "file://"
// and that path) and then the playing or paused state. Without controls nothing happens.
void sync_system_controls(MediaSlot& slot, const Track& track, bool playing, const std::string& cover_file);

using MediaControlsFactory = std::function<std::unique_ptr<MediaControls>()>;
// Creates the controls, attaches the handler that turns media requests into page events,
// and stores them; a creation failure leaves the slot empty.
void create_media_controls(std::shared_ptr<AppHandle> app, MediaSlot& slot, const MediaControlsFactory& make);

}  // namespace md::system
