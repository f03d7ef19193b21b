#include "platform/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <utility>

namespace md::platform {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // sun_path[0] == 0: the abstract namespace
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += std::size_t(n);
  }
  return true;
}

}  // namespace

struct SingleInstance::Impl {
  Fd listener;
  guint source = 0;
  std::function<void(InstanceMessage)> on_message;

  struct Peer {
    Fd fd;
    guint source = 0;
    std::string data;
  };
  std::map<int, std::unique_ptr<Peer>> peers;

  ~Impl() {
    for (auto& [fd, p] : peers)
      if (p->source) g_source_remove(p->source);
    if (source) g_source_remove(source);
  }

  static gboolean on_accept(gint, GIOCondition, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    for (;;) {
      int c = ::accept4(impl->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) break;
      Fd fd(c);
      // Only starts of the same user may hand over files.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) continue;
      auto peer = std::make_unique<Peer>();
      peer->fd = std::move(fd);
      peer->source = g_unix_fd_add(c, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, impl);
      impl->peers[c] = std::move(peer);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    auto it = impl->peers.find(fd);
    if (it == impl->peers.end()) return G_SOURCE_REMOVE;
    Peer& p = *it->second;
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        p.data.append(buf, std::size_t(n));
        if (p.data.size() > kMaxInstanceMessage) break;  // too large: drop it
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      // n == 0: the later start has sent everything.
      if (n == 0) {
        auto msg = decode_instance_message(p.data);
        if (msg) {
          static constexpr char kAck = '1';
          (void)::send(fd, &kAck, 1, MSG_NOSIGNAL);
        }
        p.source = 0;
        impl->peers.erase(it);  // closes the connection
        if (msg && impl->on_message) impl->on_message(std::move(*msg));
        return G_SOURCE_REMOVE;
      }
      break;
    }
    p.source = 0;
    impl->peers.erase(it);
    return G_SOURCE_REMOVE;
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::acquire(const std::string& name, const InstanceMessage& message,
                                                std::unique_ptr<SingleInstance>& primary, std::string& error,
                                                int timeout_ms) {
  sockaddr_un addr;
  socklen_t addr_len = abstract_address(name, addr);
  // Bind, or hand over to whoever holds the name. A holder that ends between our failed
  // bind and our connect frees the name, so try a few rounds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
      error = errno_text("socket");
      return Outcome::Failed;
    }
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
      if (::listen(s.get(), 16) != 0) {
        error = errno_text("listen");
        return Outcome::Failed;
      }
      auto impl = std::make_unique<Impl>();
      impl->listener = std::move(s);
      primary.reset(new SingleInstance(std::move(impl)));
      return Outcome::Primary;
    }
    if (errno != EADDRINUSE) {
      error = errno_text("bind");
      return Outcome::Failed;
    }

    Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!c) {
      error = errno_text("socket");
      return Outcome::Failed;
    }
    if (::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) {
      if (errno == ECONNREFUSED) continue;  // the holder just ended
      error = errno_text("connect");
      return Outcome::Failed;
    }
    if (!write_all(c.get(), encode_instance_message(message)) || ::shutdown(c.get(), SHUT_WR) != 0) {
      error = errno_text("send");
      return Outcome::Failed;
    }
    // Wait for the receipt: the running instance has read and accepted the message.
    pollfd pfd{c.get(), POLLIN, 0};
    int r;
    do r = ::poll(&pfd, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    char ack = 0;
    if (r == 1 && ::recv(c.get(), &ack, 1, 0) == 1 && ack == '1') return Outcome::HandedOver;
    error = r == 0 ? "the running instance did not confirm the hand-over in time"
                   : "the running instance refused the hand-over";
    return Outcome::Failed;
  }
  error = "the running instance could not be reached";
  return Outcome::Failed;
}

void SingleInstance::serve(std::function<void(InstanceMessage)> on_message) {
  impl_->on_message = std::move(on_message);
  if (!impl_->source) impl_->source = g_unix_fd_add(impl_->listener.get(), G_IO_IN, Impl::on_accept, impl_.get());
}

}  // namespace md::platform
