#include "platform/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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
                                                std::unique_ptr<SingleInstance>& primary, std::string& error) {
  sockaddr_un addr;
  socklen_t addr_len = abstract_address(name, addr);
  bool sent = false;
  // Bind, or hand over to whoever holds the name. A holder that ends between our failed
  // bind and our connect, or before it confirmed our message, frees the name: try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
      error = errno_text("socket");
      return sent ? Outcome::NotHandedOver : Outcome::Failed;
    }
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
      if (::listen(s.get(), 16) != 0) {
        error = errno_text("listen");
        return sent ? Outcome::NotHandedOver : Outcome::Failed;
      }
      auto impl = std::make_unique<Impl>();
      impl->listener = std::move(s);
      primary.reset(new SingleInstance(std::move(impl)));
      return Outcome::Primary;
    }
    if (errno != EADDRINUSE) {
      error = errno_text("bind");
      return sent ? Outcome::NotHandedOver : Outcome::Failed;
    }

    Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!c) {
      error = errno_text("socket");
      return sent ? Outcome::NotHandedOver : Outcome::Failed;
    }
    if (::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) {
      if (errno == ECONNREFUSED) continue;  // the holder just ended
      error = errno_text("connect");
      return sent ? Outcome::NotHandedOver : Outcome::Failed;
    }
    // Only a listener of this user may have the files and the working folder.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      error = errno_text("reading the running instance's credentials");
      return sent ? Outcome::NotHandedOver : Outcome::Failed;
    }
    if (cred.uid != ::getuid()) {
      error = "the instance name is held by a process of another user (uid " + std::to_string(cred.uid) + ")";
      return Outcome::Foreign;
    }
    sent = true;
    if (!write_all(c.get(), encode_instance_message(message)) || ::shutdown(c.get(), SHUT_WR) != 0) {
      error = errno_text("send");
      continue;  // the holder went away while we wrote: try again
    }
    // Wait for the receipt as long as the running instance keeps the connection: it
    // reads messages on its main loop, which may be busy for a while.
    pollfd pfd{c.get(), POLLIN, 0};
    int r;
    do r = ::poll(&pfd, 1, -1);
    while (r < 0 && errno == EINTR);
    char ack = 0;
    ssize_t n;
    do n = ::recv(c.get(), &ack, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n == 1 && ack == '1') return Outcome::HandedOver;
    // Closed without a receipt: it refused the message or it ended. Look again.
    error = "the running instance closed the connection without confirming the hand-over";
  }
  if (!sent) error = "the running instance could not be reached";
  return sent ? Outcome::NotHandedOver : Outcome::Failed;
}

std::optional<std::string> SingleInstance::secret(const std::string& dir, bool renew, std::string& error) {
  const std::string path = dir + "/instance-secret";
  auto read_existing = [&](bool& missing) -> std::optional<std::string> {
    missing = false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
      missing = errno == ENOENT;
      if (!missing) error = errno_text(("opening " + path).c_str());
      return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
      error = path + " is not a private file of this user";
      return std::nullopt;
    }
    char buf[33];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n != 32 || !std::all_of(buf, buf + 32, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      error = path + " does not hold an instance secret";
      return std::nullopt;
    }
    return std::string(buf, 32);
  };
  bool missing = false;
  if (!renew) {
    if (auto s = read_existing(missing)) return s;
    if (!missing) return std::nullopt;
  }
  // A new secret, written to a private temporary file and then put in place whole: a
  // start that reads it meanwhile sees the old secret or the new one, never a part.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    error = errno_text(("making " + dir).c_str());
    return std::nullopt;
  }
  unsigned char raw[16];
  if (::getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
    error = errno_text("getrandom");
    return std::nullopt;
  }
  std::string hex;
  for (unsigned char b : raw) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  std::string tmp = path + ".XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // mode 0600
  if (!fd) {
    error = errno_text(("making " + path).c_str());
    return std::nullopt;
  }
  bool ok = ::write(fd.get(), hex.data(), hex.size()) == ssize_t(hex.size()) && ::fsync(fd.get()) == 0;
  fd.reset();
  // Renewing replaces the file; a first secret never replaces one another start made.
  if (ok) ok = renew ? ::rename(tmp.c_str(), path.c_str()) == 0 : (::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  if (!ok) error = errno_text(("writing " + path).c_str());
  ::unlink(tmp.c_str());
  if (!ok) return std::nullopt;
  // Whichever start's secret is in place now is the one every start uses.
  return read_existing(missing);
}

SingleInstance::Outcome SingleInstance::acquire_for_user(std::string_view identifier, const std::string& data_dir,
                                                         const std::string& secret_dir, const InstanceMessage& message,
                                                         std::unique_ptr<SingleInstance>& primary,
                                                         std::string& error) {
  std::string foreign;
  for (bool renew : {false, true}) {
    auto key = secret(secret_dir, renew, error);
    if (!key) return Outcome::Failed;
    std::string name = instance_socket_name(identifier, unsigned(::getuid()), data_dir, *key);
    Outcome o = acquire(name, message, primary, error);
    if (o != Outcome::Foreign) return o;
    foreign = error;
  }
  error = foreign;
  return Outcome::Foreign;
}

void SingleInstance::serve(std::function<void(InstanceMessage)> on_message) {
  impl_->on_message = std::move(on_message);
  if (!impl_->source) impl_->source = g_unix_fd_add(impl_->listener.get(), G_IO_IN, Impl::on_accept, impl_.get());
}

}  // namespace md::platform
