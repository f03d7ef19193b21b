// A page's calls are handled in the order sent; a long one is read on a worker, and the
// calls behind it wait for it without holding the thread that submits them.
#include "platform/core/call_order.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/page_script.h"

namespace {

using md::platform::CallOrder;

// Stands in for the worker pool and the main loop: each runs what it was given only when
// the test says so.
struct Loops {
  std::deque<std::function<void()>> worker, main;
  CallOrder::Post to_worker() {
    return [this](std::function<void()> fn) { worker.push_back(std::move(fn)); };
  }
  CallOrder::Post to_main() {
    return [this](std::function<void()> fn) { main.push_back(std::move(fn)); };
  }
  static void run_one(std::deque<std::function<void()>>& q) {
    auto fn = std::move(q.front());
    q.pop_front();
    fn();
  }
};

TEST(CallOrder, ShortCallsAreReadAndHandledAtOnce) {
  Loops loops;
  CallOrder order(loops.to_worker(), loops.to_main());
  std::vector<std::string> seen;
  order.submit(false, [&] { seen.push_back("read a"); }, [&] { seen.push_back("handle a"); });
  order.submit(false, [&] { seen.push_back("read b"); }, [&] { seen.push_back("handle b"); });
  EXPECT_EQ(seen, (std::vector<std::string>{"read a", "handle a", "read b", "handle b"}));
  EXPECT_TRUE(loops.worker.empty());
  EXPECT_EQ(order.pending(), 0u);
}

TEST(CallOrder, CallsAfterALongOneWaitForItAndKeepTheirOrder) {
  Loops loops;
  CallOrder order(loops.to_worker(), loops.to_main());
  std::vector<std::string> seen;
  order.submit(false, [] {}, [&] { seen.push_back("a"); });
  order.submit(true, [&] { seen.push_back("read long"); }, [&] { seen.push_back("long"); });
  order.submit(false, [] {}, [&] { seen.push_back("b"); });
  order.submit(true, [&] { seen.push_back("read long 2"); }, [&] { seen.push_back("long 2"); });
  order.submit(false, [] {}, [&] { seen.push_back("c"); });
  // The submitting thread is not held: the long read waits for a worker.
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
  ASSERT_EQ(loops.worker.size(), 1u);
  EXPECT_EQ(order.pending(), 4u);

  Loops::run_one(loops.worker);  // the read, on the worker
  EXPECT_EQ(seen.back(), "read long");
  EXPECT_EQ(seen.size(), 2u);  // handled only on the main thread
  ASSERT_EQ(loops.main.size(), 1u);
  Loops::run_one(loops.main);
  // The long call and the short one after it; the next long one starts its read.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "read long", "long", "b"}));
  ASSERT_EQ(loops.worker.size(), 1u);
  Loops::run_one(loops.worker);
  Loops::run_one(loops.main);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "read long", "long", "b", "read long 2", "long 2", "c"}));
  EXPECT_EQ(order.pending(), 0u);
}

TEST(CallOrder, ALongReadThatEndsAfterThePageWentHandlesNothing) {
  Loops loops;
  bool handled = false;
  bool read = false;
  {
    CallOrder order(loops.to_worker(), loops.to_main());
    order.submit(true, [&] { read = true; }, [&] { handled = true; });
    order.submit(false, [] {}, [&] { handled = true; });
  }
  ASSERT_EQ(loops.worker.size(), 1u);
  Loops::run_one(loops.worker);
  EXPECT_TRUE(read);
  while (!loops.main.empty()) Loops::run_one(loops.main);
  EXPECT_FALSE(handled);
}

TEST(CallOrder, AHandlerThatSubmitsKeepsTheOrder) {
  Loops loops;
  CallOrder order(loops.to_worker(), loops.to_main());
  std::vector<std::string> seen;
  order.submit(false, [] {}, [&] {
    seen.push_back("a");
    order.submit(false, [] {}, [&] { seen.push_back("from a"); });
  });
  order.submit(false, [] {}, [&] { seen.push_back("b"); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "from a", "b"}));
}

TEST(CallOrder, AHandlerThatEndsThePageEndsTheCallsBehindIt) {
  Loops loops;
  auto order = std::make_unique<CallOrder>(loops.to_worker(), loops.to_main());
  std::vector<std::string> seen;
  order->submit(true, [] {}, [&] { seen.push_back("long"); });
  order->submit(false, [] {}, [&] {
    seen.push_back("closes");
    order.reset();
  });
  order->submit(false, [] {}, [&] { seen.push_back("after"); });
  Loops::run_one(loops.worker);
  Loops::run_one(loops.main);
  EXPECT_EQ(seen, (std::vector<std::string>{"long", "closes"}));

  // The same from a short call handled at once, within submit.
  order = std::make_unique<CallOrder>(loops.to_worker(), loops.to_main());
  seen.clear();
  order->submit(false, [] {}, [&] {
    seen.push_back("closes");
    order.reset();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"closes"}));
  EXPECT_EQ(order, nullptr);
}

// An event call's payload is written as text where the call is read, the same text the
// event's payload had as a value; other calls keep their arguments.
TEST(TakeEventPayload, WritesTheEventPayloadAsItsTextAndLeavesOtherCalls) {
  struct Case {
    const char* message;
    std::optional<std::string> payload;
    const char* args_after;
  };
  const Case cases[] = {
      {R"(["plugin:event|emit",{"event":"sync-settings","payload":{"playlist":[{"id":"a","name":"\u00e9 \"x\""}],"n":1.5}},false])",
       R"({"n":1.5,"playlist":[{"id":"a","name":"é \"x\""}]})", R"({"event":"sync-settings"})"},
      {R"(["plugin:event|emit_to",{"target":"main","event":"e","payload":null},false])", "null",
       R"({"event":"e","target":"main"})"},
      {R"(["plugin:event|emit",{"event":"e"},false])", std::nullopt, R"({"event":"e"})"},
      {R"(["plugin:event|emit",null,false])", std::nullopt, "null"},
      {R"(["set_volume",{"volume":0.5,"payload":[1]},false])", std::nullopt, R"({"payload":[1],"volume":0.5})"},
  };
  for (const Case& c : cases) {
    md::platform::PageCall call;
    ASSERT_TRUE(md::platform::parse_page_call(c.message, call)) << c.message;
    md::platform::take_event_payload(call);
    EXPECT_EQ(call.payload_json, c.payload) << c.message;
    EXPECT_EQ(call.args.dump(), c.args_after) << c.message;
  }
}

}  // namespace
