#pragma once
// Large answers kept in the host until the page that asked fetches them.
//
// A page call's answer goes back as one JavaScript string made in the UI process and
// carried to the web process by value; for answers of many megabytes (a scan with its
// covers) that costs seconds. Above a size the answer is parked here under a random id
// instead, the reply carries only the id, and the page's transport fetches the text from
// the program's own scheme, which streams it. An answer is served once, and only to the
// web view whose call it answers; one nobody fetched is dropped when its view goes or its
// time is up.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace md::platform {

// Answers at least this long are parked.
inline constexpr std::size_t kParkAnswersFrom = 256 * 1024;

// The path under the program's origin where a parked answer is fetched: the path followed
// by its id.
inline constexpr std::string_view kParkedAnswerPath = "/.answer/";

// Starts the reply that names a parked answer; no JSON text starts with it.
inline constexpr char kParkedAnswerMark = '#';

// 128 random bits from the kernel's random source (getrandom), as 32 lowercase hex
// digits. Throws std::runtime_error when the source cannot be read.
std::string random_answer_id();

// The id in an address of a parked answer under the program's origin
// ("melodrift://app/.answer/<32 hex digits>"), nullopt for any other address. A query or
// fragment makes it no address of an answer.
std::optional<std::string> parked_answer_id_for_uri(std::string_view uri);

class ParkedAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  // Whatever tells the web views apart (the view's address, dropped with the view).
  using Owner = std::uintptr_t;

  explicit ParkedAnswers(Clock::duration keep_for = std::chrono::seconds(60)) : keep_for_(keep_for) {}

  // Keeps `text` for `owner` and returns its new id. Throws std::runtime_error when no id
  // can be made (the text is then left as it was).
  std::string park(Owner owner, std::string& text, Clock::time_point now = Clock::now());

  // The answer under `id` when `owner` parked it and its time is not up; it is removed,
  // so a second take of the same id finds nothing. Another owner's take leaves it.
  std::optional<std::string> take(Owner owner, std::string_view id, Clock::time_point now = Clock::now());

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
    std::string text;
  };
  Clock::duration keep_for_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace md::platform
