#include "platform/core/parked_answers.h"

#include <sys/random.h>

#include <cerrno>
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

std::optional<std::string> parked_answer_id_for_uri(std::string_view uri) {
  const std::string_view origin = config::kAppOrigin;
  if (!uri.starts_with(origin)) return std::nullopt;
  uri.remove_prefix(origin.size());
  if (!uri.starts_with(kParkedAnswerPath)) return std::nullopt;
  uri.remove_prefix(kParkedAnswerPath.size());
  if (uri.size() != 32) return std::nullopt;
  for (char c : uri)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return std::string(uri);
}

std::string ParkedAnswers::park(Owner owner, std::string& text, Clock::time_point now) {
  std::string id = random_answer_id();
  std::lock_guard lock(mu_);
  // 128 random bits do not repeat in practice; a repeat would still not replace an answer.
  while (entries_.contains(id)) id = random_answer_id();
  entries_.emplace(id, Entry{owner, now + keep_for_, std::move(text)});
  return id;
}

std::optional<std::string> ParkedAnswers::take(Owner owner, std::string_view id, Clock::time_point now) {
  std::optional<std::string> out;
  std::string expired;  // freed outside the lock
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.owner != owner) return std::nullopt;
    if (now >= it->second.until)
      expired = std::move(it->second.text);
    else
      out = std::move(it->second.text);
    entries_.erase(it);
  }
  return out;
}

std::size_t ParkedAnswers::drop_owner(Owner owner) {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.owner == owner) {
        gone.push_back(std::move(it->second.text));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::size_t bytes = 0;
  for (const auto& t : gone) bytes += t.size();
  return bytes;
}

std::size_t ParkedAnswers::expire(Clock::time_point now) {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (now >= it->second.until) {
        gone.push_back(std::move(it->second.text));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::size_t bytes = 0;
  for (const auto& t : gone) bytes += t.size();
  return bytes;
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
