#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/scoped_fd.h"

namespace tarnoveli::shell::platform {

namespace {

constexpr std::size_t kMaxTokenBytes = 1024;
// A first start may still be on its way to listening when the second connects.
constexpr int kConnectAttempts = 30;
constexpr auto kConnectPause = std::chrono::milliseconds(100);

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A startup id or activation token is printable ASCII; anything else is dropped.
std::string printable(std::string_view text) {
  std::string kept;
  for (const char c : text.substr(0, kMaxTokenBytes)) {
    if (c > ' ' && c < 0x7f) kept.push_back(c);
  }
  return kept;
}

// Hands the token to the running shell; false when it could not be reached.
bool hand_over(const std::string& socket_path, const std::string& token) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return false;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    ScopedFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid()) return false;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
        0) {
      return ::send(connection.get(), token.data(), token.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(token.size());
    }
    std::this_thread::sleep_for(kConnectPause);
  }
  return false;
}

// One later start's connection: read to its end, then the raise.
struct Caller {
  ScopedFd connection;
  std::string token;
  std::shared_ptr<const RaiseRequest> raise;
};

gboolean on_caller_data(gint fd, GIOCondition, gpointer caller_ptr) {
  auto* caller = static_cast<Caller*>(caller_ptr);
  char buffer[256];
  const ssize_t got = ::read(fd, buffer, sizeof(buffer));
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (got > 0 && caller->token.size() < kMaxTokenBytes) {
    caller->token.append(buffer, static_cast<std::size_t>(got));
    return G_SOURCE_CONTINUE;
  }
  if (got > 0) return G_SOURCE_CONTINUE;  // more than a token: the rest is not read
  (*caller->raise)(printable(caller->token));
  return G_SOURCE_REMOVE;
}

class ProfileClaim final : public InstanceClaim {
 public:
  ProfileClaim(ScopedFd lock, std::string socket_path, RaiseRequest raise)
      : lock_(std::move(lock)),
        socket_path_(std::move(socket_path)),
        raise_(std::make_shared<const RaiseRequest>(std::move(raise))) {}

  ~ProfileClaim() override {
    if (watch_) g_source_remove(watch_);
    if (listening_.valid()) ::unlink(socket_path_.c_str());
  }

  ProfileClaim(const ProfileClaim&) = delete;
  ProfileClaim& operator=(const ProfileClaim&) = delete;

  // Without a socket the profile is still held; later starts then only end.
  void listen_for_later_starts() {
    sockaddr_un address;
    if (!fill_address(socket_path_, address)) return;
    ::unlink(socket_path_.c_str());  // left by a shell that ended without tidying; the lock is ours
    ScopedFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening.valid() ||
        ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listening.get(), 4) != 0)
      return;
    listening_ = std::move(listening);
    watch_ = g_unix_fd_add(listening_.get(), G_IO_IN, &ProfileClaim::on_incoming, this);
  }

 private:
  static gboolean on_incoming(gint fd, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<ProfileClaim*>(self_ptr);
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) return G_SOURCE_CONTINUE;
    auto* caller = new Caller{ScopedFd(accepted), {}, self->raise_};
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, accepted, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                       &on_caller_data, caller,
                       [](gpointer done) { delete static_cast<Caller*>(done); });
    return G_SOURCE_CONTINUE;
  }

  ScopedFd lock_;  // held for the life of the process; closed on exec, so a relaunch claims again
  std::string socket_path_;
  std::shared_ptr<const RaiseRequest> raise_;
  ScopedFd listening_;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<InstanceClaim> claim_profile(const std::string& folder, const std::string& token,
                                             RaiseRequest raise) {
  // Only this user may reach the socket: it lies in a folder of its own that no one else can enter.
  const std::string instance_folder = folder + "/instance";
  if (g_mkdir_with_parents(instance_folder.c_str(), 0700) != 0) {
    std::cerr << "cannot keep to one shell per profile: " << instance_folder << ": "
              << std::strerror(errno) << std::endl;
    return std::make_unique<InstanceClaim>();
  }
  ::chmod(instance_folder.c_str(), 0700);
  const std::string socket_path = instance_folder + "/socket";
  ScopedFd lock(::open((instance_folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return std::make_unique<InstanceClaim>();
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::make_unique<InstanceClaim>();
    if (!hand_over(socket_path, token))
      std::cerr << "the shell already runs on this profile and did not answer" << std::endl;
    return nullptr;
  }
  auto claim = std::make_unique<ProfileClaim>(std::move(lock), socket_path, std::move(raise));
  claim->listen_for_later_starts();
  return claim;
}

std::string start_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value && *value) return printable(value);
  }
  return {};
}

}  // namespace tarnoveli::shell::platform
