#include "platform/core/out_of_sight.h"

namespace md::platform {

std::vector<const PendingEvent*> OutOfSightEvents::sort(const std::vector<const PendingEvent*>& batch,
                                                        bool in_sight) {
  std::vector<const PendingEvent*> out;
  out.reserve(batch.size() + 1);
  sent_.reset();
  // The held report goes ahead of the first event delivered.
  auto release_held = [&] {
    if (!held_) return;
    sent_ = std::move(held_);
    held_.reset();
    out.push_back(&*sent_);
  };
  if (in_sight) {
    if (!batch.empty() && batch.front()->event == kPositionEvent) held_.reset();  // one as new comes first
    release_held();
  }
  const PendingEvent* trailing = nullptr;  // a report not yet followed by another event
  for (const PendingEvent* e : batch) {
    if (!in_sight && e->event == kPositionEvent) {
      held_.reset();  // replaced by this one
      trailing = e;
      continue;
    }
    if (trailing) {
      out.push_back(trailing);
      trailing = nullptr;
    } else {
      release_held();
    }
    out.push_back(e);
  }
  if (trailing) held_ = *trailing;
  return out;
}

}  // namespace md::platform
