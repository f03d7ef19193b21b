#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/single_instance.h"

namespace {

using md::platform::InstanceMessage;
using md::platform::SingleInstance;

std::string unique_name(const char* tag) {
  return std::string("melodrift-test-") + tag + "-" + std::to_string(getpid()) + "-" +
         std::to_string(g_get_monotonic_time());
}

// Runs the default main context until done() or the timeout.
template <typename F>
bool iterate_until(F done, int timeout_ms = 5000) {
  gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

TEST(SingleInstance, LaterStartHandsOverItsArgumentsAndWorkingFolder) {
  const std::string name = unique_name("handover");
  std::unique_ptr<SingleInstance> primary;
  std::string error;
  ASSERT_EQ(SingleInstance::acquire(name, {{"/bin/melodrift"}, "/"}, primary, error), SingleInstance::Outcome::Primary)
      << error;
  ASSERT_TRUE(primary);

  std::vector<InstanceMessage> got;
  primary->serve([&](InstanceMessage m) { got.push_back(std::move(m)); });

  // The later start blocks until the running instance confirms: run it on a thread
  // while this thread serves the main context.
  auto later = std::async(std::launch::async, [&] {
    std::unique_ptr<SingleInstance> none;
    std::string err;
    auto outcome = SingleInstance::acquire(name, {{"/bin/melodrift", "/m/a b.mp3", "/m/c.flac"}, "/home/u"}, none,
                                           err);
    EXPECT_FALSE(none);
    return outcome;
  });
  ASSERT_TRUE(iterate_until([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(later.get(), SingleInstance::Outcome::HandedOver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"/bin/melodrift", "/m/a b.mp3", "/m/c.flac"}));
  EXPECT_EQ(got[0].cwd, "/home/u");

  // Another name is another instance.
  std::unique_ptr<SingleInstance> other;
  EXPECT_EQ(SingleInstance::acquire(name + "-other", {{}, "/"}, other, error), SingleInstance::Outcome::Primary);

  // Once the running instance is gone, the next start becomes it.
  primary.reset();
  std::unique_ptr<SingleInstance> next;
  EXPECT_EQ(SingleInstance::acquire(name, {{}, "/"}, next, error), SingleInstance::Outcome::Primary) << error;
}

TEST(SingleInstance, StartsBeforeServeAreHandledOnceServing) {
  const std::string name = unique_name("queued");
  std::unique_ptr<SingleInstance> primary;
  std::string error;
  ASSERT_EQ(SingleInstance::acquire(name, {{}, "/"}, primary, error), SingleInstance::Outcome::Primary);
  auto later = std::async(std::launch::async, [&] {
    std::unique_ptr<SingleInstance> none;
    std::string err;
    return SingleInstance::acquire(name, {{"/bin/melodrift", "early"}, "/"}, none, err);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // connected, waiting for receipt
  std::vector<InstanceMessage> got;
  primary->serve([&](InstanceMessage m) { got.push_back(std::move(m)); });
  ASSERT_TRUE(iterate_until([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(later.get(), SingleInstance::Outcome::HandedOver);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.at(1), "early");
}

TEST(SingleInstance, MalformedMessagesAreDroppedWithoutReceipt) {
  const std::string name = unique_name("malformed");
  std::unique_ptr<SingleInstance> primary;
  std::string error;
  ASSERT_EQ(SingleInstance::acquire(name, {{}, "/"}, primary, error), SingleInstance::Outcome::Primary);
  int calls = 0;
  primary->serve([&](InstanceMessage) { ++calls; });

  auto client = std::async(std::launch::async, [&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return -2;
    const char junk[] = "{\"args\": 5}";
    (void)send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char ack = 0;
    ssize_t n = recv(fd, &ack, 1, 0);
    close(fd);
    return int(n);
  });
  ASSERT_TRUE(iterate_until([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(client.get(), 0) << "closed without a receipt";
  EXPECT_EQ(calls, 0);
}

}  // namespace
