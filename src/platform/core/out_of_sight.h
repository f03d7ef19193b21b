#pragma once
// What a window out of sight (minimized, or covered by other windows) is sent. Its page
// draws nothing, so a position report alone would wake it only to set a time no one sees:
// ten times a second while a track plays. Out of sight, the latest "time-update" is held
// back and goes to the page just ahead of the window's next other event, so the page never
// handles an event with an older position than it would have had; shown again, the window
// gets the held report at once. The order of what is delivered is never changed; only
// reports that a later report replaced before anything else came are left out.
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/page_script.h"

namespace md::platform {

inline constexpr std::string_view kPositionEvent = "time-update";

class OutOfSightEvents {
 public:
  // The events of one batch for the window to deliver now, in order; `in_sight` tells
  // whether the window can be seen. An empty batch in sight answers the held report (for a
  // window shown again). The answer points into `batch` and into this object and holds
  // until the next call.
  std::vector<const PendingEvent*> sort(const std::vector<const PendingEvent*>& batch, bool in_sight);
  bool holds() const { return held_.has_value(); }

 private:
  std::optional<PendingEvent> held_;
  std::optional<PendingEvent> sent_;  // the held report while an answer of sort() points to it
};

}  // namespace md::platform
