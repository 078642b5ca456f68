// Shared by the fuzz targets: the input as text, and the failures a parser
// may raise for bad input. Anything else escaping a parser (a library's own
// exception, a crash, a leak, undefined behaviour) is a finding.
#pragma once

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sentrel/engine/log.h"

namespace sentrel::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Runs the parser; the failures the services catch and report (a
// std::runtime_error with a short text) are expected.
template <typename F>
void expectOnlyReportedFailures(F&& parse) {
  try {
    parse();
  } catch (const std::runtime_error& e) {
    // Every reported failure has a text for the operator.
    if (std::string_view(e.what()).empty()) __builtin_trap();
  }
}

// Parsers log nothing; keep the output of a long run quiet anyway.
inline void quietLog() {
  log::setSink([](const std::string&, void*) {}, nullptr);
}

// A second input in the same bytes: everything after the first NUL byte.
inline std::pair<std::string_view, std::string_view> splitAtNul(std::string_view all) {
  const auto at = all.find('\0');
  if (at == std::string_view::npos) return {all, {}};
  return {all.substr(0, at), all.substr(at + 1)};
}

// The input as a state file of this name in a folder of the run's own, as
// the next start finds it: nothing set aside beside it, and writable by this
// user alone whatever the umask (a file others may write is never read).
inline std::string stateFile(const char* name, const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    gchar* made = g_dir_make_tmp("sentrel-fuzz-XXXXXX", nullptr);
    std::string out = made ? made : "/tmp";
    g_free(made);
    return out;
  }();
  const std::string path = folder + "/" + name;
  unlink((path + ".bad").c_str());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text(data, size);
  chmod(path.c_str(), 0600);
  return path;
}

}  // namespace sentrel::fuzz
