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

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::vector<AnswerSpan>> array_element_runs(std::string_view text, std::size_t part_bytes) {
  constexpr std::size_t kNone = std::string_view::npos;
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && json_space(data[i])) ++i;
  if (i == n || data[i] != '[') return std::nullopt;
  ++i;
  std::vector<AnswerSpan> runs;
  std::size_t start = i;     // where the current run begins
  std::size_t cut = kNone;   // the run's last comma between elements
  bool element = false;      // something stands since the last bracket or comma of the array
  bool commas = false;       // the array has a comma between elements
  std::vector<char> closers; // what closes each array or object open inside the array
  // Closes the current run's elements before a comma or the closing bracket at `at`: a run
  // that would outgrow a part ends at its last comma first.
  auto cut_before = [&](std::size_t at) {
    if (at - start > part_bytes && cut != kNone) {
      runs.push_back({start, cut - start});
      start = cut + 1;
      cut = kNone;
    }
  };
  for (; i < n; ++i) {
    const char c = data[i];
    if (c == '"') {
      // To the closing quote: the next quote after an even run of backslashes (each pair
      // is one escaped backslash). Inside a string only quotes and backslashes matter.
      std::size_t from = i + 1;
      for (;;) {
        const void* q = from < n ? std::memchr(data + from, '"', n - from) : nullptr;
        if (!q) return std::nullopt;
        const std::size_t at = std::size_t(static_cast<const char*>(q) - data);
        std::size_t slashes = 0;
        while (at - slashes > i + 1 && data[at - slashes - 1] == '\\') ++slashes;
        from = at + 1;
        if (slashes % 2 == 0) break;
      }
      i = from - 1;
      element = true;
    } else if (c == '[' || c == '{') {
      closers.push_back(c == '[' ? ']' : '}');
      element = true;
    } else if (c == ']' || c == '}') {
      if (!closers.empty()) {
        if (closers.back() != c) return std::nullopt;
        closers.pop_back();
        continue;
      }
      // The array's own end; a comma just before it leaves an empty element, not JSON.
      if (c != ']' || (commas && !element)) return std::nullopt;
      cut_before(i);
      runs.push_back({start, i - start});
      for (++i; i < n; ++i)
        if (!json_space(data[i])) return std::nullopt;
      return runs;
    } else if (c == ',' && closers.empty()) {
      if (!element) return std::nullopt;
      cut_before(i);
      if (i - start > part_bytes) {
        // One element longer than a part.
        runs.push_back({start, i - start});
        start = i + 1;
      } else {
        cut = i;
      }
      element = false;
      commas = true;
    } else if (!json_space(c)) {
      element = true;
    }
  }
  return std::nullopt;
}

std::string ParkedAnswers::park(Owner owner, std::string& text, Clock::time_point now) {
  std::vector<AnswerSpan> parts(answer_parts(text.size()));
  for (std::size_t k = 0; k < parts.size(); ++k) {
    parts[k].offset = k * kAnswerPartBytes;
    parts[k].length = std::min(kAnswerPartBytes, text.size() - parts[k].offset);
  }
  return park(owner, text, std::move(parts), now);
}

std::string ParkedAnswers::park(Owner owner, std::string& text, std::vector<AnswerSpan> parts,
                                Clock::time_point now) {
  if (parts.empty()) throw std::invalid_argument("an answer is parked in one part at least");
  for (const AnswerSpan& p : parts)
    if (p.offset > text.size() || p.length > text.size() - p.offset)
      throw std::invalid_argument("a part of an answer lies outside its text");
  std::string id = random_answer_id();
  std::lock_guard lock(mu_);
  // 128 random bits do not repeat in practice; a repeat would still not replace an answer.
  while (entries_.contains(id)) id = random_answer_id();
  entries_.emplace(id, Entry{owner, now + keep_for_, std::make_shared<const std::string>(std::move(text)),
                             std::move(parts)});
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
  const std::size_t parts = e.parts.size();
  if (part != e.next_part || part >= parts) return std::nullopt;
  AnswerPart out;
  out.text = e.text;
  out.offset = e.parts[part].offset;
  out.length = e.parts[part].length;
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
