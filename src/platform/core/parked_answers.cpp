#include "platform/core/parked_answers.h"

#include <sys/random.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/permissions.h"

namespace md::platform {

std::string random_answer_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("no random id for an answer: ") + std::strerror(errno));
    }
    got += std::size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    id[2 * i] = kHex[bytes[i] >> 4];
    id[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return id;
}

std::optional<AnswerAddress> parked_answer_address(std::string_view uri) {
  const std::string_view origin = config::kAppOrigin;
  if (!uri.starts_with(origin)) return std::nullopt;
  uri.remove_prefix(origin.size());
  if (!uri.starts_with(kParkedAnswerPath)) return std::nullopt;
  uri.remove_prefix(kParkedAnswerPath.size());
  if (uri.size() < 34 || uri[32] != '/') return std::nullopt;
  AnswerAddress out;
  out.id = std::string(uri.substr(0, 32));
  for (char c : out.id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  const std::string_view number = uri.substr(33);
  // A part number in plain decimal: no sign, no leading zero, no more digits than any
  // answer can have parts.
  if (number.size() > 9 || (number.size() > 1 && number.front() == '0')) return std::nullopt;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    out.part = out.part * 10 + std::size_t(c - '0');
  }
  return out;
}

std::string ParkedAnswers::park(Owner owner, std::string& text, Clock::time_point now) {
  std::string id = random_answer_id();
  std::lock_guard lock(mu_);
  // 128 random bits do not repeat in practice; a repeat would still not replace an answer.
  while (entries_.contains(id)) id = random_answer_id();
  entries_.emplace(id, Entry{owner, now + keep_for_, std::make_shared<const std::string>(std::move(text))});
  return id;
}

std::optional<AnswerPart> ParkedAnswers::take_part(Owner owner, std::string_view id, std::size_t part,
                                                   Clock::time_point now) {
  std::shared_ptr<const std::string> expired;  // freed outside the lock
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.owner != owner) return std::nullopt;
  Entry& e = it->second;
  if (now >= e.until) {
    expired = std::move(e.text);
    entries_.erase(it);
    return std::nullopt;
  }
  const std::size_t parts = answer_parts(e.text->size());
  if (part != e.next_part || part >= parts) return std::nullopt;
  AnswerPart out;
  out.text = e.text;
  out.offset = part * kAnswerPartBytes;
  out.length = std::min(kAnswerPartBytes, e.text->size() - out.offset);
  out.last = part + 1 == parts;
  if (out.last) {
    entries_.erase(it);
  } else {
    ++e.next_part;
    e.until = now + keep_for_;
  }
  return out;
}

template <typename Pred>
std::size_t ParkedAnswers::drop_if(Pred pred) {
  std::vector<std::shared_ptr<const std::string>> gone;  // freed outside the lock
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (pred(it->second)) {
        gone.push_back(std::move(it->second.text));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::size_t bytes = 0;
  for (const auto& t : gone) bytes += t->size();
  return bytes;
}

std::size_t ParkedAnswers::drop_owner(Owner owner) {
  return drop_if([owner](const Entry& e) { return e.owner == owner; });
}

std::size_t ParkedAnswers::expire(Clock::time_point now) {
  return drop_if([now](const Entry& e) { return now >= e.until; });
}

std::size_t ParkedAnswers::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool ParkedAnswers::holds_for(Owner owner) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, e] : entries_)
    if (e.owner == owner) return true;
  return false;
}

}  // namespace md::platform
