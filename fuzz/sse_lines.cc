// The alert stream's line handling: the body's bytes arrive in pieces of any
// size, are split into lines, checked as UTF-8 and read as events. A line
// must come out the same whatever the pieces were.
#include <glib.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "net/http_client.h"
#include "services/ntfy_sse_service.h"

namespace {

using sentrel::net::LineSplitter;

// The lines of the body fed in pieces whose sizes cycle through 1..step; a
// line cut to its head is marked, and the stream stops at one it refuses.
std::vector<std::string> linesOf(std::string_view body, std::size_t step) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  std::size_t pos = 0, piece = 1;
  const auto take = [&] {
    while (auto line = splitter.next())
      lines.push_back(std::move(*line) + (splitter.lastCut() ? "<cut>" : ""));
  };
  try {
    while (pos < body.size()) {
      const std::size_t n = std::min(piece, body.size() - pos);
      splitter.feed(body.substr(pos, n));
      pos += n;
      piece = piece % step + 1;
      take();
    }
    splitter.finish();
    take();
  } catch (const sentrel::net::HttpError&) {
    lines.push_back("<too long>");
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view body = sentrel::fuzz::text(data + 1, size - 1);

  const std::vector<std::string> whole = linesOf(body, body.size() + 1);
  const std::vector<std::string> pieces = linesOf(body, step);
  if (whole != pieces) __builtin_trap();

  for (const std::string& line : whole) {
    if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    // The stream ends the attempt at a line that is not UTF-8.
    if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) break;
    auto event = sentrel::NtfySseService::parseLine(line);
    if (!event) continue;
    if (event->isDeploy() != event->title.starts_with("[DEPLOY")) __builtin_trap();
    if (event->type != "deploy" && event->type != "alert") __builtin_trap();
  }
  return 0;
}
