/*
 * Checks how OutOfSightEvents thins out time-update events while the window is hidden. Batches are
 * written as short texts, turned into events by batch_of, passed through sort and turned back by
 * text_of, so each expectation reads like its input. The sorter keeps a held report between calls,
 * and the last test checks that this report does not depend on the batch it came in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/out_of_sight.h"

namespace {

using md::platform::OutOfSightEvents;
using md::platform::PendingEvent;

// A batch written as text: "t1 s x t2" is time-update 1, playback-status, another event,
// time-update 2.
std::vector<PendingEvent> batch_of(const std::string& text) {
  std::vector<PendingEvent> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    // After the last word this steps past the end of the text, which ends the loop.
    at = end + 1;
    if (word.empty()) continue;
    if (word[0] == 't') out.push_back({"time-update", word.substr(1)});
    else if (word == "s") out.push_back({"playback-status", "{}"});
    else out.push_back({"system-" + word, "null"});
  }
  return out;
}

// The reverse of batch_of, so "t1 s x" comes back unchanged; the 7 cut off below is the length of
// "system-".
std::string text_of(const std::vector<const PendingEvent*>& events) {
  std::string out;
  for (const PendingEvent* e : events) {
    if (!out.empty()) out += ' ';
    if (e->event == "time-update") out += "t" + e->payload_json;
    else if (e->event == "playback-status") out += "s";
    else out += e->event.substr(7);
  }
  return out;
}

TEST(OutOfSight, PositionReportsWaitForTheNextOtherEventOrTheWindowShown) {
  struct Step {
    std::string batch;
    bool in_sight;
    std::string delivered;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the third case x takes t1 ahead of it, t3 replaces t2 and goes ahead of s, and t4 has no
  // other event behind it, so it is held until the empty batch in sight releases it.
  const Case cases[] = {
      {"in sight, everything goes as it comes", {{"t1 t2 s x t3", true, "t1 t2 s x t3"}}},
      {"out of sight, reports alone are held; the latest goes ahead of the next other event",
       {{"t1", false, ""}, {"t2 t3", false, ""}, {"s", false, "t3 s"}, {"t4", false, ""}, {"x t5", false, "t4 x"}}},
      {"out of sight, a report followed by another event in the same batch goes in its place",
       {{"t1 x t2 t3 s t4", false, "t1 x t3 s"}, {"", true, "t4"}}},
      {"shown again, the held report comes at once and only once",
       {{"t1 t2", false, ""}, {"", true, "t2"}, {"", true, ""}, {"t3", true, "t3"}}},
      {"shown again with a newer report in the batch, the held one is dropped",
       {{"t1", false, ""}, {"t2 s", true, "t2 s"}}},
      {"shown again with another event first, the held report goes ahead of it",
       {{"t1", false, ""}, {"x t2", true, "t1 x t2"}}},
      {"out of sight with nothing held, other events go as they come", {{"s x", false, "s x"}}},
  };
  for (const Case& c : cases) {
    // One sorter lives through all steps of a case, since a report held in one step may be
    // delivered in a later one.
    OutOfSightEvents sorter;
    int n = 0;
    for (const Step& s : c.steps) {
      std::vector<PendingEvent> events = batch_of(s.batch);
      // sort takes pointers, so events has to stay alive and unchanged until text_of has read the
      // result.
      std::vector<const PendingEvent*> batch;
      for (const PendingEvent& e : events) batch.push_back(&e);
      EXPECT_EQ(text_of(sorter.sort(batch, s.in_sight)), s.delivered) << c.name << ", step " << n;
      ++n;
    }
  }
}

TEST(OutOfSight, HeldReportOutlivesItsBatch) {
  OutOfSightEvents sorter;
  {
    std::vector<PendingEvent> events = batch_of("t42");
    EXPECT_TRUE(sorter.sort({&events[0]}, false).empty());
  }  // the batch's events are gone
  EXPECT_TRUE(sorter.holds());
  // An empty batch in sight is enough to release the held report, and the sorter then holds
  // nothing.
  auto out = sorter.sort({}, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->event, "time-update");
  EXPECT_EQ(out[0]->payload_json, "42");
  EXPECT_FALSE(sorter.holds());
}

}  // namespace
