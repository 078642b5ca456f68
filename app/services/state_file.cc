/*
 * Loads and saves small state files, refusing to read or write where another user could interfere.
 * Reads and writes share stateFolderProblem, which creates the folder if needed and then judges
 * its owner and mode; reads also judge the file itself through its open descriptor. Failures come
 * back as short texts for the caller, with an empty string meaning no problem. A writer fills a
 * temporary file beside the target and renames it over, so a reader sees either the old content or
 * the new.
 */
#include "services/state_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sentrel/engine/log.h"

namespace sentrel {
namespace {

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened
// as a folder.
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why another user could change what `st` describes, or "". Writable by
// the user's own group is allowed: a umask of 002 gives that to what the
// shell writes, and the group is the user's own.
std::string foreignWriter(const struct stat& st) {
  if (st.st_uid != geteuid()) return "belongs to another user";
  // Mode 0664 passes when the group is the process's effective group and fails for any other
  // group; 0666 always fails.
  if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != getegid()))
    return "can be written by other users";
  return "";
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string statePath(const std::string& name) {
  return std::string(g_get_user_state_dir()) + "/sentrel/" + name;
}

std::string stateFolderProblem(const std::string& path) {
  const std::string dir = folderOf(path);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return std::string("cannot create its folder: ") + std::strerror(errno);
  // The 0700 above applies only to folders made by that call; one that already existed keeps its
  // mode, so it must be checked here.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return std::string("its folder: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "its folder is not a folder";
  if (const std::string why = foreignWriter(st); !why.empty()) return "its folder " + why;
  return "";
}

StateFileRead readStateFile(const std::string& path, std::size_t maxBytes) {
  using Status = StateFileRead::Status;
  StateFileRead out;
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP, and O_NONBLOCK keeps a
  // FIFO without a writer from hanging the open before the regular-file check can reject it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    out.status = errno == ELOOP ? Status::untrusted : Status::unreadable;
    out.why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    return out;
  }
  struct stat st {};
  std::string why;
  // Asking the descriptor, not the path, ties the checks to the very file that is read, even if
  // the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    out.status = Status::unreadable;
    out.why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.status = Status::untrusted;
    out.why = "not a regular file";
  } else if (why = foreignWriter(st); !why.empty() || !(why = stateFolderProblem(path)).empty()) {
    out.status = Status::untrusted;
    out.why = why;
  } else if (static_cast<std::size_t>(st.st_size) > maxBytes) {
    out.status = Status::tooLarge;
    out.why = "larger than " + std::to_string(maxBytes / 1024) + " KiB";
  } else {
    // Read to the cap only, even if the file grows meanwhile.
    out.text.resize(maxBytes + 1);
    std::size_t got = 0;
    while (got < out.text.size()) {
      const ssize_t n = read(fd, out.text.data() + got, out.text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The checks above left why empty, so a non-empty why after the loop means a read error;
        // end of file leaves it empty.
        if (n < 0) why = std::strerror(errno);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    out.text.resize(got);
    if (!why.empty()) {
      out.status = Status::unreadable;
      out.why = why;
      out.text.clear();
    } else if (got > maxBytes) {
      // The buffer has one byte beyond the cap: with a cap of 1024, got 1024 is accepted and 1025
      // shows that the file grew after fstat.
      out.status = Status::tooLarge;
      out.why = "larger than " + std::to_string(maxBytes / 1024) + " KiB";
      out.text.clear();
    } else {
      out.status = Status::ok;
    }
  }
  close(fd);
  return out;
}

std::string writeStateFile(const std::string& path, const std::string& text) {
  if (std::string why = stateFolderProblem(path); !why.empty()) return why;
  const std::string dir = folderOf(path);
  // A fresh name of our own (O_CREAT | O_EXCL): nothing planted is followed.
  std::string temp = path + ".XXXXXX";
  const int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  const char* at = text.data();
  std::size_t left = text.size();
  int failure = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in and the loop ends as a failure.
      failure = n < 0 ? errno : EIO;
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (!failure && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed even after a failure, and the first error is the one reported.
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure) {
    ::unlink(temp.c_str());
    return std::strerror(failure);
  }
  // The rename itself reaches the disk with the folder.
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return "";
}

void setAsideDamaged(const std::string& path, const std::string& who, const std::string& what,
                     const std::string& why, const std::string& after, bool shortName) {
  const std::string bad = path + ".bad";
  auto shown = [&](const std::string& p) { return shortName ? baseName(p) : p; };
  std::string line = who + ": ";
  if (!what.empty()) line += what + " ";
  line += shown(path) + " is damaged";
  if (!why.empty()) line += " (" + why + ")";
  // An earlier ".bad" file is replaced, so only the latest damaged copy is kept.
  if (::rename(path.c_str(), bad.c_str()) == 0)
    line += "; set aside as " + shown(bad);
  else
    line += "; left in place (" + std::string(std::strerror(errno)) + ")";
  log::line(line + after);
}

}  // namespace sentrel
