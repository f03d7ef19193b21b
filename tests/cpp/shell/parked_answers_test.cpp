#include "platform/core/parked_answers.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using md::platform::ParkedAnswers;
using md::platform::parked_answer_id_for_uri;
using md::platform::random_answer_id;
using namespace std::chrono_literals;

constexpr ParkedAnswers::Owner kView = 0x1000, kOtherView = 0x2000;
const ParkedAnswers::Clock::time_point t0{};

TEST(ParkedAnswers, ServedOnceToItsOwnView) {
  ParkedAnswers answers(60s);
  std::string text(300 * 1024, 'x');
  text.front() = '[';
  const std::string copy = text;
  const std::string id = answers.park(kView, text, t0);

  // Another view, or a wrong id, gets nothing and leaves the answer in place.
  EXPECT_FALSE(answers.take(kOtherView, id, t0 + 1s));
  EXPECT_FALSE(answers.take(kView, random_answer_id(), t0 + 1s));
  std::string near = id;
  near.back() = near.back() == '0' ? '1' : '0';
  EXPECT_FALSE(answers.take(kView, near, t0 + 1s));
  EXPECT_EQ(answers.size(), 1u);

  auto got = answers.take(kView, id, t0 + 2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, copy);
  // Used: a second fetch of the same id is refused.
  EXPECT_FALSE(answers.take(kView, id, t0 + 3s));
  EXPECT_EQ(answers.size(), 0u);
}

TEST(ParkedAnswers, ExpiredAnswersAreDroppedAndNotServed) {
  ParkedAnswers answers(30s);
  std::string a(1000, 'a'), b(2000, 'b'), c(4000, 'c');
  const std::string ida = answers.park(kView, a, t0);
  const std::string idb = answers.park(kView, b, t0 + 20s);
  const std::string idc = answers.park(kView, c, t0);

  // A take at its deadline finds it gone (and drops it).
  EXPECT_FALSE(answers.take(kView, idc, t0 + 30s));
  EXPECT_EQ(answers.size(), 2u);
  // The sweep drops what is due and keeps what is not.
  EXPECT_EQ(answers.expire(t0 + 29s), 0u);
  EXPECT_EQ(answers.expire(t0 + 31s), 1000u);
  EXPECT_FALSE(answers.take(kView, ida, t0 + 31s));
  auto got = answers.take(kView, idb, t0 + 49s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string(2000, 'b'));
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
  EXPECT_FALSE(answers.take(kView, ida, t0));
  EXPECT_TRUE(answers.take(kOtherView, idc, t0));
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

TEST(ParkedAnswers, OnlyAnswerAddressesNameAnId) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct C {
    std::string uri;
    bool is_answer;
  };
  const C cases[] = {
      {"melodrift://app/.answer/" + id, true},
      {"melodrift://app/.answer/" + id + "?x=1", false},
      {"melodrift://app/.answer/" + id + "#x", false},
      {"melodrift://app/.answer/" + id + "0", false},
      {"melodrift://app/.answer/" + id.substr(1), false},
      {"melodrift://app/.answer/0123456789ABCDEF0123456789ABCDEF", false},
      {"melodrift://app/.answer/../index.html", false},
      {"melodrift://app/.answer/", false},
      {"melodrift://app/answer/" + id, false},
      {"melodrift://app/index.html", false},
      {"melodrift://other/.answer/" + id, false},
      {"melodrift://app.evil/.answer/" + id, false},
      {"https://app/.answer/" + id, false},
  };
  for (const auto& c : cases) {
    auto got = parked_answer_id_for_uri(c.uri);
    EXPECT_EQ(got.has_value(), c.is_answer) << c.uri;
    if (got) EXPECT_EQ(*got, id);
  }
}

}  // namespace
