#include "platform/core/parked_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

using md::platform::ParkedAnswers;
using md::platform::parked_answer_address;
using md::platform::random_answer_id;
using namespace std::chrono_literals;

constexpr ParkedAnswers::Owner kView = 0x1000, kOtherView = 0x2000;
const ParkedAnswers::Clock::time_point t0{};
constexpr std::size_t kPart = md::platform::kAnswerPartBytes;

// The bytes a part of an answer stands for.
std::string bytes_of(const md::platform::AnswerPart& p) { return p.text->substr(p.offset, p.length); }

TEST(ParkedAnswers, ServedOnceInOrderToItsOwnView) {
  ParkedAnswers answers(60s);
  // Two whole parts and a short one.
  std::string text(2 * kPart + 1000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  const std::string copy = text;
  const std::string id = answers.park(kView, text, t0);

  // Another view, a wrong id or a part out of order gets nothing and leaves the answer.
  EXPECT_FALSE(answers.take_part(kOtherView, id, 0, t0 + 1s));
  EXPECT_FALSE(answers.take_part(kView, random_answer_id(), 0, t0 + 1s));
  std::string near = id;
  near.back() = near.back() == '0' ? '1' : '0';
  EXPECT_FALSE(answers.take_part(kView, near, 0, t0 + 1s));
  EXPECT_FALSE(answers.take_part(kView, id, 1, t0 + 1s));
  EXPECT_EQ(answers.size(), 1u);

  std::string got;
  for (std::size_t k = 0; k < 3; ++k) {
    auto part = answers.take_part(kView, id, k, t0 + 2s);
    ASSERT_TRUE(part) << "part " << k;
    EXPECT_EQ(part->last, k == 2);
    got += bytes_of(*part);
    // A part is served once: asking for it again finds nothing.
    EXPECT_FALSE(answers.take_part(kView, id, k, t0 + 2s));
  }
  EXPECT_EQ(got, copy);
  EXPECT_FALSE(answers.take_part(kView, id, 3, t0 + 3s));
  EXPECT_EQ(answers.size(), 0u);
}

TEST(ParkedAnswers, PartsOfEverySize) {
  struct C {
    std::size_t bytes, parts;
  };
  for (const C c : {C{1, 1}, C{kPart - 1, 1}, C{kPart, 1}, C{kPart + 1, 2}, C{3 * kPart, 3}}) {
    EXPECT_EQ(md::platform::answer_parts(c.bytes), c.parts) << c.bytes;
    ParkedAnswers answers;
    std::string text(c.bytes, 'p');
    const std::string id = answers.park(kView, text, t0);
    std::size_t total = 0;
    for (std::size_t k = 0; k < c.parts; ++k) {
      auto part = answers.take_part(kView, id, k, t0);
      ASSERT_TRUE(part) << c.bytes << " part " << k;
      EXPECT_EQ(part->offset, total);
      total += part->length;
    }
    EXPECT_EQ(total, c.bytes);
    EXPECT_EQ(answers.size(), 0u) << c.bytes;
  }
}

TEST(ParkedAnswers, ExpiredAnswersAreDroppedAndNotServed) {
  ParkedAnswers answers(30s);
  std::string a(1000, 'a'), b(2000, 'b'), c(4000, 'c'), d(2 * kPart, 'd');
  const std::string ida = answers.park(kView, a, t0);
  const std::string idb = answers.park(kView, b, t0 + 20s);
  const std::string idc = answers.park(kView, c, t0);
  const std::string idd = answers.park(kView, d, t0);

  // A take at its deadline finds it gone (and drops it).
  EXPECT_FALSE(answers.take_part(kView, idc, 0, t0 + 30s));
  EXPECT_EQ(answers.size(), 3u);
  // Serving a part gives the answer its time again.
  ASSERT_TRUE(answers.take_part(kView, idd, 0, t0 + 25s));
  // The sweep drops what is due and keeps what is not.
  EXPECT_EQ(answers.expire(t0 + 29s), 0u);
  EXPECT_EQ(answers.expire(t0 + 31s), 1000u);
  EXPECT_FALSE(answers.take_part(kView, ida, 0, t0 + 31s));
  auto got = answers.take_part(kView, idb, 0, t0 + 49s);
  ASSERT_TRUE(got);
  EXPECT_EQ(bytes_of(*got), std::string(2000, 'b'));
  ASSERT_TRUE(answers.take_part(kView, idd, 1, t0 + 54s));
}

TEST(ParkedAnswers, AViewGoingDropsOnlyItsAnswers) {
  ParkedAnswers answers;
  std::string a(1000, 'a'), b(2000, 'b'), c(3000, 'c');
  const std::string ida = answers.park(kView, a, t0);
  answers.park(kView, b, t0);
  const std::string idc = answers.park(kOtherView, c, t0);
  EXPECT_TRUE(answers.holds_for(kView));

  EXPECT_EQ(answers.drop_owner(kView), 3000u);
  EXPECT_FALSE(answers.holds_for(kView));
  EXPECT_FALSE(answers.take_part(kView, ida, 0, t0));
  EXPECT_TRUE(answers.take_part(kOtherView, idc, 0, t0));
}

TEST(ParkedAnswers, IdsAreFreshHexOf128Bits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = random_answer_id();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
  }
}

TEST(ParkedAnswers, OnlyAnswerAddressesNameAnIdAndPart) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string base = "melodrift://app/.answer/" + id;
  struct C {
    std::string uri;
    std::optional<std::size_t> part;  // nullopt: no address of an answer
  };
  const C cases[] = {
      {base + "/0", 0},
      {base + "/7", 7},
      {base + "/123456789", 123456789},
      {base, std::nullopt},
      {base + "/", std::nullopt},
      {base + "/01", std::nullopt},
      {base + "/-1", std::nullopt},
      {base + "/+1", std::nullopt},
      {base + "/1234567890", std::nullopt},
      {base + "/1/2", std::nullopt},
      {base + "/0?x=1", std::nullopt},
      {base + "/0#x", std::nullopt},
      {base + "0/0", std::nullopt},
      {"melodrift://app/.answer/" + id.substr(1) + "/0", std::nullopt},
      {"melodrift://app/.answer/0123456789ABCDEF0123456789ABCDEF/0", std::nullopt},
      {"melodrift://app/.answer/../index.html", std::nullopt},
      {"melodrift://app/.answer/", std::nullopt},
      {"melodrift://app/answer/" + id + "/0", std::nullopt},
      {"melodrift://app/index.html", std::nullopt},
      {"melodrift://other/.answer/" + id + "/0", std::nullopt},
      {"melodrift://app.evil/.answer/" + id + "/0", std::nullopt},
      {"https://app/.answer/" + id + "/0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parked_answer_address(c.uri);
    EXPECT_EQ(got.has_value(), c.part.has_value()) << c.uri;
    if (got && c.part) {
      EXPECT_EQ(got->id, id);
      EXPECT_EQ(got->part, *c.part) << c.uri;
    }
  }
}

}  // namespace
