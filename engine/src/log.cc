#include "sentrel/engine/log.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sentrel::log {
namespace {

struct State {
  std::vector<std::string> secrets;
  Sink sink = nullptr;
  void* sinkData = nullptr;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void addSecret(std::string value) {
  if (value.size() < 4) return;
  auto& secrets = state().secrets;
  for (const auto& s : secrets)
    if (s == value) return;
  secrets.push_back(std::move(value));
  // Longest first, so a secret that contains another is removed whole.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void clearSecrets() { state().secrets.clear(); }

std::string redact(std::string_view text) {
  std::string out(text);
  for (const auto& secret : state().secrets) {
    std::size_t pos = 0;
    while ((pos = out.find(secret, pos)) != std::string::npos) {
      out.replace(pos, secret.size(), "***");
      pos += 3;
    }
  }
  return out;
}

void line(std::string_view text) {
  const std::string redacted = redact(text);
  // A log line is one line: embedded breaks would let one event look like
  // two. Other control characters (escape sequences, BEL, NUL, the C1 set)
  // are written as "\x1B" so that a text from outside cannot drive the
  // terminal that shows the log.
  std::string clean;
  clean.reserve(redacted.size());
  for (std::size_t i = 0; i < redacted.size(); ++i) {
    const auto c = static_cast<unsigned char>(redacted[i]);
    const bool c1 = c == 0xC2 && i + 1 < redacted.size() &&
                    static_cast<unsigned char>(redacted[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(redacted[i + 1]) <= 0x9F;
    if (c == '\n' || c == '\r') {
      clean.push_back(' ');
    } else if ((c < 0x20 && c != '\t') || c == 0x7F || c1) {
      const unsigned code = c1 ? static_cast<unsigned char>(redacted[++i]) : c;
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      clean += escaped;
    } else {
      clean.push_back(static_cast<char>(c));
    }
  }
  auto& s = state();
  if (s.sink) {
    s.sink(clean, s.sinkData);
    return;
  }
  clean.push_back('\n');
  std::fwrite(clean.data(), 1, clean.size(), stdout);
  std::fflush(stdout);
}

void setSink(Sink sink, void* data) {
  state().sink = sink;
  state().sinkData = data;
}

}  // namespace sentrel::log
