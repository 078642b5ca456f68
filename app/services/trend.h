// How a source has moved over the last hours: one sample per poll, the gaps
// where there was no data, and what the samples say in words.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "net/json.h"

namespace sentrel::trend {

// What a series counts: the open unsuppressed problems, or the failing
// checks plus the offline workers.
enum class Kind { problems, failing };

inline constexpr std::int64_t kWindowSeconds = 6 * 3600;
// More samples than six hours of polls at the shortest period anyone sets:
// manual refreshes add samples too, and the file must stay small.
inline constexpr std::size_t kMaxSamples = 4096;

struct Sample {
  std::int64_t at = 0;  // Unix seconds
  // The count, or none when the poll found no data (source unreachable).
  std::optional<int> value;
  // The state at that moment: the highest severity open (problems), or 0/1
  // for none failing/some failing.
  int level = 0;

  bool operator==(const Sample&) const = default;
};

enum class Direction { steady, rising, falling };

// What a series says over the window that ends at `now`.
struct Summary {
  bool any = false;  // some sample with data in the window
  int low = 0, high = 0;
  std::optional<int> now;  // the latest sample's value; none when it had no data
  Direction direction = Direction::steady;
};

// The samples of one source, oldest first, within the window.
class Series {
 public:
  explicit Series(Kind kind, std::int64_t maxGapSeconds = 70)
      : kind_(kind), maxGap_(maxGapSeconds) {}

  Kind kind() const { return kind_; }
  // Two samples further apart than this are not joined: nothing was known
  // between them (Sentrel not running, the machine asleep).
  std::int64_t maxGap() const { return maxGap_; }
  void setMaxGap(std::int64_t seconds) { maxGap_ = seconds; }
  const std::deque<Sample>& samples() const { return samples_; }

  // Appends a sample and drops what has left the window or exceeds the cap.
  // A sample older than the last one (the clock was set back) restarts the
  // series from it: the line never runs backwards.
  void add(const Sample& sample);
  // Drops the samples older than the window that ends at now.
  void trim(std::int64_t now);

  // Whether the line from a to b (consecutive samples) is drawn.
  bool joined(const Sample& a, const Sample& b) const;

  Summary summarize(std::int64_t now) const;

  json::Json toJson() const;
  // Reads the samples of a stored series; fails (std::exception) on any
  // value of the wrong shape. Samples outside the window ending at now, and
  // samples out of order, are dropped.
  static Series fromJson(Kind kind, const json::Json& json, std::int64_t maxGapSeconds,
                         std::int64_t now);

 private:
  Kind kind_;
  std::int64_t maxGap_;
  std::deque<Sample> samples_;
};

// The rule: compare the latest value with the first value of the last hour;
// at least 1 and at least 10 % of that first value higher is rising, as much
// lower is falling, anything else steady.
Direction directionOf(int earlier, int latest);
std::string directionWord(Direction direction);

// "Open problems, last 6 hours: from 4 to 29, now 29, rising".
std::string sentence(Kind kind, const Summary& summary);

// The colour class of a moment of the line (assets/theme.css).
std::string colorClass(Kind kind, const Sample& sample);

}  // namespace sentrel::trend
