#pragma once
// Large answers kept in the host until the page that asked fetches them.
//
// A page call's answer goes back as one JavaScript string made in the UI process and
// carried to the web process by value; for answers of many megabytes (a scan with its
// covers) that costs seconds. Above a size the answer is parked here under a random id
// instead, the reply carries only the id, and the page's transport fetches the text from
// the program's own scheme, which streams it. The page fetches it in parts, one after the
// other, so that a reply to another call waits behind one part at most, not behind the
// whole answer. Each part is served once, in order, and only to the web view whose call
// it answers; an answer nobody fetched is dropped when its view goes or its time is up.
//
// An answer that is one JSON array (a scan's tracks) is parked in parts that hold whole
// elements instead, and the page parses each part as an array of its own as it comes: no
// single parse of the whole text holds up the page's other work.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md::platform {

// Answers at least this long are parked.
inline constexpr std::size_t kParkAnswersFrom = 256 * 1024;

// A parked answer is fetched in parts of this many bytes (the last one may be shorter).
inline constexpr std::size_t kAnswerPartBytes = 256 * 1024;

// How many parts an answer of `bytes` is fetched in.
constexpr std::size_t answer_parts(std::size_t bytes) {
  return bytes == 0 ? 1 : (bytes + kAnswerPartBytes - 1) / kAnswerPartBytes;
}

// The path under the program's origin where a parked answer is fetched: the path followed
// by its id, a slash and the part's number from 0.
inline constexpr std::string_view kParkedAnswerPath = "/.answer/";

// Starts the reply that names a parked answer; no JSON text starts with it. The reply is
// "#<id>:<length in bytes>" for an answer fetched in parts of kAnswerPartBytes, whose
// texts join into the answer's, and "#<id>:<length in bytes>:<parts>" for an array parked
// in runs of its elements (see array_element_runs), each part one run.
inline constexpr char kParkedAnswerMark = '#';

// A stretch of an answer's text: `length` bytes from `offset`.
struct AnswerSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// When `text` is one JSON array (with white space around it or not), the runs of its
// elements that make its parts: each run is the text of whole elements with the commas
// between them, from just after the opening bracket or a comma between elements to just
// before the next such comma or the closing bracket. A run takes elements while it stays
// within `part_bytes`; an element longer than that is a run of its own. An empty array is
// one empty run. "[" + run + "]" is then an array of the run's elements, and those arrays
// joined in order are the whole one. The scan follows strings and their escapes but does
// not check the rest of the grammar: text that is not JSON stays text that is not JSON.
// nullopt when the text is no array (a string, an object, a number), its brackets do not
// close, a string does not end, or anything but white space follows the array.
std::optional<std::vector<AnswerSpan>> array_element_runs(std::string_view text,
                                                          std::size_t part_bytes = kAnswerPartBytes);

// 128 random bits from the kernel's random source (getrandom), as 32 lowercase hex
// digits. Throws std::runtime_error when the source cannot be read.
std::string random_answer_id();

struct AnswerAddress {
  std::string id;
  std::size_t part = 0;
};

// The id and part in an address of a parked answer under the program's origin
// ("melodrift://app/.answer/<32 hex digits>/<part>"), nullopt for any other address. A
// query or fragment makes it no address of an answer.
std::optional<AnswerAddress> parked_answer_address(std::string_view uri);

// One part of a parked answer: `length` bytes of `text` from `offset`. The text stays
// alive as long as a part of it does.
struct AnswerPart {
  std::shared_ptr<const std::string> text;
  std::size_t offset = 0;
  std::size_t length = 0;
  bool last = false;
};

class ParkedAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  // Whatever tells the web views apart (the view's address, dropped with the view).
  using Owner = std::uintptr_t;

  explicit ParkedAnswers(Clock::duration keep_for = std::chrono::seconds(60)) : keep_for_(keep_for) {}

  // Keeps `text` for `owner`, to be served in parts of kAnswerPartBytes, and returns its
  // new id. Throws std::runtime_error when no id can be made (the text is then left as it
  // was).
  std::string park(Owner owner, std::string& text, Clock::time_point now = Clock::now());

  // The same, served in the given parts: stretches of `text` in order, at least one.
  // Throws std::invalid_argument, leaving the text, when they are none or one lies
  // outside the text.
  std::string park(Owner owner, std::string& text, std::vector<AnswerSpan> parts,
                   Clock::time_point now = Clock::now());

  // Part `part` of the answer under `id` when `owner` parked it, its time is not up and
  // the part is the next one not yet served; serving a part gives the answer its time
  // again, and the answer is removed once its last part is served, so no part is served
  // twice. Another owner's take, or a part out of order, leaves the answer as it was.
  std::optional<AnswerPart> take_part(Owner owner, std::string_view id, std::size_t part,
                                      Clock::time_point now = Clock::now());

  // Drops every answer of `owner`; returns the bytes dropped.
  std::size_t drop_owner(Owner owner);

  // Drops the answers whose time is up; returns the bytes dropped.
  std::size_t expire(Clock::time_point now = Clock::now());

  std::size_t size() const;
  bool holds_for(Owner owner) const;

 private:
  struct Entry {
    Owner owner;
    Clock::time_point until;
    std::shared_ptr<const std::string> text;
    std::vector<AnswerSpan> parts;
    std::size_t next_part = 0;
  };
  // Drops the answers `pred` picks; returns their bytes.
  template <typename Pred>
  std::size_t drop_if(Pred pred);
  Clock::duration keep_for_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace md::platform
