#include "platform/core/parked_answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using md::platform::AnswerSpan;
using md::platform::array_element_runs;
using md::platform::ParkedAnswers;
using md::platform::parked_answer_address;
using md::platform::random_answer_id;
using namespace std::chrono_literals;

constexpr ParkedAnswers::Owner kView = 0x1000, kOtherView = 0x2000;
const ParkedAnswers::Clock::time_point t0{};
constexpr std::size_t kPart = md::platform::kAnswerPartBytes;

// The bytes a part of an answer stands for.
std::string bytes_of(const md::platform::AnswerPart& p) { return p.text->substr(p.offset, p.length); }

// What the page makes of runs of an array: each parsed as "[" + run + "]", the arrays
// joined in order. Keys keep their order, so a reordered object would show.
nlohmann::ordered_json joined_runs(const std::vector<std::string>& runs) {
  auto all = nlohmann::ordered_json::array();
  for (const auto& run : runs)
    for (auto& e : nlohmann::ordered_json::parse("[" + run + "]")) all.push_back(std::move(e));
  return all;
}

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

TEST(ArrayElementRuns, CutOnlyBetweenElementsOfTheArrayItself) {
  struct C {
    std::string text;
    std::size_t part;
    std::optional<std::vector<std::string>> runs;  // nullopt: not an array, parked as text
  };
  using Runs = std::vector<std::string>;
  const std::string big = "\"" + std::string(20, 'x') + "\"";
  const C cases[] = {
      {"[]", 8, Runs{""}},
      {" \r\n[ \t]\n ", 8, Runs{" \t"}},
      {"[7]", 8, Runs{"7"}},
      {"[1,2,3]", 100, Runs{"1,2,3"}},
      {"[1,2,3]", 1, Runs{"1", "2", "3"}},
      // A run takes elements while it stays within a part.
      {"[10,2,3]", 3, Runs{"10", "2,3"}},
      {"[1,22,3,4]", 4, Runs{"1,22", "3,4"}},
      // Commas inside nested arrays and objects are no boundaries.
      {R"([[1,[2,3]],{"a":[4,5],"b":{"c":6}}])", 1, Runs{"[1,[2,3]]", R"({"a":[4,5],"b":{"c":6}})"}},
      {R"([ {"k" : 1} , {"k":2} ])", 6, Runs{R"( {"k" : 1} )", R"( {"k":2} )"}},
      // Nor are brackets and commas inside strings.
      {R"(["a,b]","[{","}"])", 1, Runs{R"("a,b]")", R"("[{")", R"("}")"}},
      {R"({"x":"]"})", 1, std::nullopt},
      // An escaped quote does not end a string; an escaped backslash before a quote does not
      // escape it.
      {R"(["say \"hi\", ok]","x"])", 1, Runs{R"("say \"hi\", ok]")", R"("x")"}},
      {R"(["C:\\","]",""])", 1, Runs{R"("C:\\")", R"("]")", R"("")"}},
      {R"(["\\\"],",1])", 1, Runs{R"("\\\"],")", "1"}},
      {R"(["\\\\",1])", 1, Runs{R"("\\\\")", "1"}},
      {R"([{"\"":"\\"},{"k":"a\"]"}])", 1, Runs{R"({"\"":"\\"})", R"({"k":"a\"]"})"}},
      // Characters of several bytes, and an escaped bracket.
      {"[\"\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80,]\",\"\\u005d\"]", 1,
       Runs{"\"\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80,]\"", "\"\\u005d\""}},
      // An element longer than a part is a run of its own, wherever it stands.
      {"[1," + big + ",2]", 8, Runs{"1", big, "2"}},
      {"[" + big + "]", 8, Runs{big}},
      {"[" + big + ",1,2]", 8, Runs{big, "1,2"}},
      {"[1,2," + big + "]", 8, Runs{"1,2", big}},
      {"[true,false,null,-1.5e3]", 11, Runs{"true,false", "null,-1.5e3"}},
      // Everything else is no array to cut.
      {"", 8, std::nullopt},
      {"  ", 8, std::nullopt},
      {R"("[1,2]")", 8, std::nullopt},
      {R"({"a":[1,2]})", 8, std::nullopt},
      {"42", 8, std::nullopt},
      {"[1,2", 8, std::nullopt},
      {"[[1,2]", 8, std::nullopt},
      {R"(["abc])", 8, std::nullopt},
      {R"(["abc\"])", 8, std::nullopt},
      {"[1,2] x", 8, std::nullopt},
      {"[1,2]]", 8, std::nullopt},
      {"[1,2][3]", 8, std::nullopt},
      {"[1,}", 8, std::nullopt},
      {"[{]}", 8, std::nullopt},
      {"[[}]", 8, std::nullopt},
      {"[1,]", 8, std::nullopt},
      {"[,1]", 8, std::nullopt},
      {"[1,,2]", 8, std::nullopt},
      {"[1, ]", 8, std::nullopt},
  };
  for (const C& c : cases) {
    auto got = array_element_runs(c.text, c.part);
    ASSERT_EQ(got.has_value(), c.runs.has_value()) << c.text;
    if (!got) continue;
    Runs texts;
    std::size_t end = 0;
    for (const AnswerSpan& span : *got) {
      EXPECT_GE(span.offset, end) << c.text;
      end = span.offset + span.length;
      texts.push_back(c.text.substr(span.offset, span.length));
    }
    EXPECT_EQ(texts, *c.runs) << c.text;
    // Parsed run by run, the array is the whole text's.
    EXPECT_EQ(joined_runs(texts), nlohmann::ordered_json::parse(c.text)) << c.text;
  }
}

TEST(ParkedAnswers, AnArrayIsServedInItsRuns) {
  // Objects of every size around a part's, one far longer than a part, with escapes and
  // characters of several bytes: what a scan with its covers answers.
  std::string text = "[";
  for (int i = 0; i < 400; ++i) {
    if (i) text += ',';
    const std::size_t cover = i == 7 ? 3 * kPart : std::size_t(i % 13) * 997;
    text += R"({"path":"/m/\"a\\b\"[)" + std::to_string(i) + R"(],\u00e9 )" "\xc3\xa9" R"(.mp3","cover":")" +
            std::string(cover, 'Q') + R"(","n":)" + std::to_string(i) + "}";
  }
  text += "]";
  const std::string copy = text;
  auto runs = array_element_runs(text);
  ASSERT_TRUE(runs);
  ASSERT_GT(runs->size(), 5u);
  const std::size_t parts = runs->size();

  ParkedAnswers answers;
  const std::string id = answers.park(kView, text, *runs, t0);
  EXPECT_FALSE(answers.take_part(kOtherView, id, 0, t0));
  EXPECT_FALSE(answers.take_part(kView, id, 1, t0));
  std::vector<std::string> served;
  for (std::size_t k = 0; k < parts; ++k) {
    auto part = answers.take_part(kView, id, k, t0);
    ASSERT_TRUE(part) << "part " << k;
    EXPECT_EQ(part->last, k + 1 == parts);
    served.push_back(bytes_of(*part));
    auto elements = nlohmann::json::parse("[" + served.back() + "]");
    // Within a part, or one element alone.
    EXPECT_TRUE(served.back().size() <= kPart || elements.size() == 1) << "part " << k;
    EXPECT_FALSE(answers.take_part(kView, id, k, t0));
  }
  EXPECT_EQ(answers.size(), 0u);
  EXPECT_EQ(joined_runs(served), nlohmann::ordered_json::parse(copy));
}

TEST(ParkedAnswers, PartsOutsideTheTextAreRefused) {
  ParkedAnswers answers;
  std::string text(1000, 'z');
  const std::vector<AnswerSpan> refused[] = {{}, {{0, 1001}}, {{0, 10}, {1001, 0}}, {{999, 2}},
                                             {{1, std::string::npos}}};
  for (const auto& parts : refused) {
    EXPECT_THROW(answers.park(kView, text, parts, t0), std::invalid_argument);
    EXPECT_EQ(text, std::string(1000, 'z'));
  }
  EXPECT_EQ(answers.size(), 0u);
}

}  // namespace
