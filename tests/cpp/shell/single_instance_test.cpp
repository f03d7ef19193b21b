/*
 * Exercises the handover between a running instance and later starts over real Unix sockets, and
 * the secret file that goes into the socket name. acquire() either takes the name, hands the
 * arguments to its holder or reports a holder of another user; serve() lets the holder receive
 * messages through the GLib main context. Later starts block until they are answered, so they run
 * on other threads while the test thread iterates that context. The last test needs root, as it
 * starts a listener under a different uid.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/single_instance.h"

namespace {

using md::platform::InstanceMessage;
using md::platform::SingleInstance;

// Abstract socket names are shared by all processes in a network namespace, so the process id and
// the clock keep parallel and repeated runs from meeting each other's instance.
std::string unique_name(const char* tag) {
  return std::string("melodrift-test-") + tag + "-" + std::to_string(getpid()) + "-" +
         std::to_string(g_get_monotonic_time());
}

// Runs the default main context until done() or the timeout.
template <typename F>
bool iterate_until(F done, int timeout_ms = 5000) {
  // The clock counts microseconds. Widening before multiplying keeps a long timeout from
  // overflowing int; the default 5000 ms becomes 5,000,000.
  gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // FALSE makes the iteration return when nothing is pending, so done() and the deadline are
    // still checked; the sleep below keeps the loop from spinning.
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
  // The handler runs on the thread that iterates the main context, which is this one, so the
  // vector needs no lock.
  primary->serve([&](InstanceMessage m) { got.push_back(std::move(m)); });

  // The later start blocks until the running instance confirms: run it on a thread
  // while this thread serves the main context.
  auto later = std::async(std::launch::async, [&] {
    std::unique_ptr<SingleInstance> none;
    std::string err;
    auto outcome = SingleInstance::acquire(name, {{"/bin/melodrift", "/m/a b.mp3", "/m/c.flac"}, "/home/u"}, none,
                                           err);
    // A start that handed over holds nothing, so its pointer stays empty and the caller has no
    // instance to serve.
    EXPECT_FALSE(none);
    return outcome;
  });
  // Polls the future with a zero wait. Blocking on it here would stop the main context, the
  // receipt would not be sent, and both sides would wait for each other.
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

// The name is taken in acquire(), before serve() is called. A start that arrives in between must
// wait and be answered later, neither lost nor turned into a second instance.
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

// Speaks to the socket directly, since acquire() sends only well-formed messages. The message here
// is valid JSON of the wrong shape.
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
    // The name goes in after a leading zero byte, left there by the empty initializer, which makes
    // the address abstract: no file is created and the name vanishes with its socket.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The length counts the zero byte and the name, no more. In an abstract address every counted
    // byte is part of the name, so passing the whole structure's size would address a different
    // socket.
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return -2;
    const char junk[] = "{\"args\": 5}";
    (void)send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    // Ends the sending side so the reader sees the end of the message, while the other direction
    // stays open for an answer.
    shutdown(fd, SHUT_WR);
    char ack = 0;
    // Returns 1 for a receipt, 0 when the peer closes without one and -1 on an error; -2 above
    // marks a failed connect. Only 0 passes.
    ssize_t n = recv(fd, &ack, 1, 0);
    close(fd);
    return int(n);
  });
  ASSERT_TRUE(iterate_until([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(client.get(), 0) << "closed without a receipt";
  EXPECT_EQ(calls, 0);
}

TEST(SingleInstance, AStartWaitingForAReceiptBecomesTheInstanceWhenTheHolderEnds) {
  const std::string name = unique_name("ends");
  std::unique_ptr<SingleInstance> primary;
  std::string error;
  ASSERT_EQ(SingleInstance::acquire(name, {{}, "/"}, primary, error), SingleInstance::Outcome::Primary);
  // Declared before the future: the future's destructor waits for the task, which writes here, so
  // this pointer has to outlive it.
  std::unique_ptr<SingleInstance> later_primary;
  auto later = std::async(std::launch::async, [&] {
    std::string err;
    return SingleInstance::acquire(name, {{"/bin/melodrift", "x.mp3"}, "/"}, later_primary, err);
  });
  // The holder never reads (its main loop is busy) and then ends: the waiting start
  // neither gives up early nor hands over to nobody.
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  primary.reset();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(later.get(), SingleInstance::Outcome::Primary);
  EXPECT_TRUE(later_primary);
}

// Gives each test a fresh folder for the secret and removes it with everything in it afterwards.
class InstanceSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / unique_name("secret");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(InstanceSecret, IsMadePrivateOnceKeptAndRenewed) {
  std::string error;
  const std::string sub = (dir_ / "melodrift").string();  // made when missing
  auto first = SingleInstance::secret(sub, false, error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(first->size(), 32u);
  struct stat st {};
  ASSERT_EQ(stat((sub + "/instance-secret").c_str(), &st), 0);
  // Masks off the file type bits and leaves the permissions: read and write for the owner, nothing
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(SingleInstance::secret(sub, false, error), first);
  auto renewed = SingleInstance::secret(sub, true, error);
  ASSERT_TRUE(renewed) << error;
  EXPECT_NE(renewed, first);
  EXPECT_EQ(SingleInstance::secret(sub, false, error), renewed);
  // Nothing of the writing is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), std::filesystem::directory_iterator()), 1);
}

// Each case is wrong in one respect only, so a refusal can be put down to it: the first has a
// secret of full length but mode 0644, the second links to a file that would pass by itself, the
// third is private but only five characters long.
TEST_F(InstanceSecret, AFileOthersCanReadOrALinkIsNotUsed) {
  const std::string path = (dir_ / "instance-secret").string();
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"readable by others", [&] {
         std::ofstream(path) << std::string(32, 'a');
         chmod(path.c_str(), 0644);
       }},
      {"a symbolic link", [&] {
         std::ofstream(path + ".target") << std::string(32, 'a');
         chmod((path + ".target").c_str(), 0600);
         std::filesystem::create_symlink(path + ".target", path);
       }},
      {"not a secret", [&] {
         std::ofstream(path) << "short";
         chmod(path.c_str(), 0600);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. Removing a symbolic link removes the link and not its
    // target, and a missing file is no error, as in the first round.
    std::filesystem::remove(path);
    c.make();
    std::string error;
    EXPECT_FALSE(SingleInstance::secret(dir_.string(), false, error));
    EXPECT_FALSE(error.empty());
  }
}

// Forks a process of uid 65534 that holds `name`, says so on ready_fd and then either
// reports on report_fd how many bytes its first connection sent (report_fd >= 0) or
// waits to be killed.
pid_t start_foreign_listener(const std::string& name, int ready_fd, int report_fd) {
  // The child leaves only through _exit, so it does not run the test program's exit handlers or
  // flush output buffers copied from the parent.
  pid_t child = fork();
  if (child != 0) return child;
  // The group has to change first: once the uid is no longer root, the process may not change its
  // group.
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // Listening starts before the ready byte is written, so a parent that has read the byte can
  // connect without a race.
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 4) != 0) _exit(3);
  (void)write(ready_fd, "r", 1);
  if (report_fd < 0) {
    for (;;) pause();
  }
  int c = accept(s, nullptr, nullptr);
  // Sent as raw bytes through the pipe, which works because both ends are the same program with
  // the same size of long.
  long total = 0;
  char buf[4096];
  ssize_t n;
  while ((n = read(c, buf, sizeof buf)) > 0) total += n;
  (void)write(report_fd, &total, sizeof total);
  _exit(0);
}

// A listener under another uid (needs root to start one): the later start sends it
// nothing, and with a renewed secret becomes the running instance under a new name.
TEST_F(InstanceSecret, AListenerOfAnotherUserGetsNothing) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a listener under another uid";
  std::string error;
  auto key = SingleInstance::secret(dir_.string(), false, error);
  ASSERT_TRUE(key) << error;
  const std::string data_dir = (dir_ / "data").string();
  // Built with uid 0, which the check above guarantees, and with the folder and secret that
  // acquire_for_user gets below, so the foreign listener sits on the very name it will try first.
  const std::string name = md::platform::instance_socket_name("melodrift-test", 0, data_dir, *key);
  int ready[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  char r = 0;
  int status = 0;

  pid_t child = start_foreign_listener(name, ready[1], report[1]);
  ASSERT_GT(child, 0);
  // Blocks until the child listens; connecting earlier could find the name free and make this
  // process the instance.
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  std::unique_ptr<SingleInstance> none;
  EXPECT_EQ(SingleInstance::acquire(name, {{"/bin/melodrift", "/home/secret/track.mp3"}, "/home/secret"}, none, error),
            SingleInstance::Outcome::Foreign);
  EXPECT_FALSE(none);
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  long received = -1;
  // The child writes its count only after the connection has ended, so this read waits for the
  // full total and not a partial one.
  ASSERT_EQ(read(report[0], &received, sizeof received), ssize_t(sizeof received));
  EXPECT_EQ(received, 0);
  // Besides collecting the child, this makes sure its socket is closed; otherwise the second
  // listener could fail to bind the same name.
  waitpid(child, &status, 0);

  // The whole check renews the secret and becomes the running instance under it.
  pid_t holder = start_foreign_listener(name, ready[1], -1);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  std::unique_ptr<SingleInstance> primary;
  EXPECT_EQ(SingleInstance::acquire_for_user("melodrift-test", data_dir, dir_.string(), {{}, "/"}, primary, error),
            SingleInstance::Outcome::Primary)
      << error;
  EXPECT_TRUE(primary);
  auto renewed = SingleInstance::secret(dir_.string(), false, error);
  ASSERT_TRUE(renewed);
  // The secret on disk has changed, which is how later starts arrive at the new name by
  // themselves.
  EXPECT_NE(*renewed, *key);
  // A later start of the same user finds it under the new name.
  std::unique_ptr<SingleInstance> third;
  auto later = std::async(std::launch::async, [&] {
    std::string err;
    return SingleInstance::acquire_for_user("melodrift-test", data_dir, dir_.string(), {{"/bin/melodrift"}, "/"},
                                            third, err);
  });
  int got = 0;
  // The later start may already be connected by now; serving then picks it up.
  primary->serve([&](InstanceMessage) { ++got; });
  ASSERT_TRUE(iterate_until([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(later.get(), SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(got, 1);
  // The holder pauses in an endless loop, so it has to be killed before waitpid can return.
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], report[0], report[1]}) close(fd);
}

}  // namespace
