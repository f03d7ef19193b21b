#pragma once
// The system media controls over MPRIS on the D-Bus session bus: the name
// org.mpris.MediaPlayer2.melodrift with the object /org/mpris/MediaPlayer2.
#include <memory>
#include <string>

#include "platform/desktop/media_controls.h"

namespace md::desktop {

struct MprisConfig {
  std::string identity;      // "Melodrift"
  std::string bus_suffix;    // "melodrift": the name is org.mpris.MediaPlayer2.<suffix>
  std::string desktop_entry; // the installed entry's id without ".desktop": "melodrift"
};

// Connects to the session bus and owns the name. Method calls arrive on the main context
// of the calling thread. nullptr, with `error` set, when there is no session bus or the
// object cannot be exported.
std::unique_ptr<MediaControls> make_mpris_controls(const MprisConfig& config, std::string& error);

}  // namespace md::desktop
