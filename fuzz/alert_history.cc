// The alert history file as the next start reads it: whatever it holds, the
// history keeps its order and bounds, its times are not ahead of the clock,
// its priorities are on the scale, and what it writes reads back the same.
#include "services/alert_history.h"

#include <string>

#include "fuzz_support.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

std::unique_ptr<sentrel::AlertHistory> history(const std::string& path) {
  auto h = std::make_unique<sentrel::AlertHistory>(path);
  h->now = [] { return kNow; };
  h->load();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sentrel::fuzz::quietLog();
  const std::string path = sentrel::fuzz::stateFile("alert-history.json", data, size);
  auto h = history(path);
  const auto& entries = h->entries();
  if (entries.size() > sentrel::AlertHistory::kMaxEntries) __builtin_trap();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.priority < 1 || e.priority > 5) __builtin_trap();
    if (e.time > kNow + 300 || e.time < kNow - sentrel::AlertHistory::kKeepSeconds)
      __builtin_trap();
    if (i > 0 && entries[i - 1].time < e.time) __builtin_trap();
  }
  if (h->seenUntil() > kNow + 300) __builtin_trap();
  for (const auto& g : h->gaps())
    if (g.to <= g.from || g.to > kNow + 300) __builtin_trap();
  // What it writes is what the next start reads.
  if (!h->loaded() || !h->existed()) return 0;
  h->add(sentrel::AlertEvent{.title = "x", .id = "fuzz-new", .time = kNow});
  h->flush();
  const auto kept = h->entries();
  const auto gaps = h->gaps();
  h.reset();
  auto again = history(path);
  if (again->entries() != kept || again->gaps() != gaps) __builtin_trap();
  return 0;
}
