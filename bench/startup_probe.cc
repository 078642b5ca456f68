// Start-up and memory of a GUI program: time from exec until its window titled
// <title> is mapped, then PSS and private dirty memory after a settle time.
// Run under Xvfb. Usage: startup_probe <title> <settle-seconds> <runs> -- cmd args...
// or startup_probe --detach <title> -- cmd args...: one start, printing "<ms> <pid> <cpu-ms>"
// (the program's CPU time until then) and leaving it running for the caller to measure and end.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool mapped(Display* dpy, const std::string& title) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  bool found = false;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      XWindowAttributes a;
      if (title == name && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable)
        found = true;
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

long smapsField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// CPU time of every live thread so far, from the scheduler.
double cpuMs(pid_t pid) {
  double ns = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const char* task = g_dir_read_name(d)) {
      std::ifstream in(dir + "/" + task + "/schedstat");
      double run = 0;
      if (in >> run) ns += run;
    }
    g_dir_close(d);
  }
  return ns / 1e6;
}

int detached(const std::string& title, char** cmd) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  const gint64 t0 = g_get_monotonic_time();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execvp(cmd[0], cmd);
    _exit(127);
  }
  while (!mapped(dpy, title)) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "program ended before mapping its window\n");
      return 1;
    }
    usleep(500);
  }
  const double ms = (g_get_monotonic_time() - t0) / 1000.0;
  std::printf("%.1f %d %.1f\n", ms, static_cast<int>(pid), cpuMs(pid));
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--detach" && std::string(argv[3]) == "--")
    return detached(argv[2], argv + 4);
  if (argc < 6 || std::string(argv[4]) != "--") {
    std::fprintf(stderr, "usage: %s <title> <settle-seconds> <runs> -- cmd args...\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const int settle = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  std::vector<double> startMs;
  long pss = 0, dirty = 0;
  for (int r = 0; r < runs; ++r) {
    const gint64 t0 = g_get_monotonic_time();
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      execvp(argv[5], argv + 5);
      _exit(127);
    }
    while (!mapped(dpy, title)) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        std::fprintf(stderr, "program ended before mapping its window\n");
        return 1;
      }
      usleep(500);
    }
    startMs.push_back((g_get_monotonic_time() - t0) / 1000.0);
    if (r == runs - 1) {
      sleep(settle);
      pss = smapsField(pid, "Pss:");
      dirty = smapsField(pid, "Private_Dirty:");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    while (mapped(dpy, title)) usleep(1000);
  }
  std::sort(startMs.begin(), startMs.end());
  std::printf(
      "%s: start-up to mapped window median %.1f ms (min %.1f, max %.1f, %d runs); after %d s: PSS "
      "%ld kB, private dirty %ld kB\n",
      title.c_str(), startMs[startMs.size() / 2], startMs.front(), startMs.back(), runs, settle,
      pss, dirty);
  return 0;
}
