// What the updater's files share: its failures, its HTTPS rule, GLib's error
// texts and the folder of a path.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace sentrel::updating {

// A failure raised by the updater's own code.
std::runtime_error failure(const std::string& message);
// Only HTTPS reaches the mirror: the manifest decides what gets installed and
// the archive is unpacked over the program. Checked before anything is sent.
void requireHttps(const std::string& url);
// The error's message (freed), else the fallback.
std::string gErrorText(GError* error, const char* fallback);
std::string parentOf(const std::string& path);

// The lock beside the installation that an update holds from its download
// to its end; a start meanwhile leaves what the update made alone.
class UpdateLock {
 public:
  explicit UpdateLock(std::string path) : path_(std::move(path)) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw std::runtime_error("Cannot create " + path_ + ": " + g_strerror(errno));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
      throw failure("another update is at work");
    }
  }
  ~UpdateLock() {
    if (fd_ < 0) return;
    if (!handedOver_) unlink(path_.c_str());
    close(fd_);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  int fd() const { return fd_; }
  // The updater holds it now and removes it at its end.
  void handOver() { handedOver_ = true; }

  // Whether someone holds the lock of `path`.
  static bool held(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool busy = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return busy;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool handedOver_ = false;
};

}  // namespace sentrel::updating
