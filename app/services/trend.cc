/*
 * Samples are kept in a deque ordered by time, which add extends and trims to the window and the
 * sample cap. The summary is computed afresh from that deque at each call, and the free functions
 * turn it into a direction, a sentence or a class name without touching the series. Storage goes
 * through toJson and fromJson; the kind and the gap limit are not written, so the reader has to
 * supply them again.
 */
#include "services/trend.h"

#include <algorithm>
#include <stdexcept>

namespace sentrel::trend {
namespace {

constexpr std::int64_t kHour = 3600;

}  // namespace

void Series::add(const Sample& sample) {
  if (!samples_.empty() && sample.at < samples_.back().at) samples_.clear();
  samples_.push_back(sample);
  trim(sample.at);
  while (samples_.size() > kMaxSamples) samples_.pop_front();
}

void Series::trim(std::int64_t now) {
  while (!samples_.empty() && samples_.front().at < now - kWindowSeconds) samples_.pop_front();
}

// Order matters: b must be the later sample, since a negative difference would pass as a small
// gap. With the default limit of 70, samples at 100 and 170 are joined, at 100 and 171 not.
bool Series::joined(const Sample& a, const Sample& b) const {
  return a.value && b.value && b.at - a.at <= maxGap_;
}

Summary Series::summarize(std::int64_t now) const {
  Summary s;
  std::optional<int> earlier;
  for (const auto& sample : samples_) {
    if (sample.at < now - kWindowSeconds || !sample.value) continue;
    const int v = *sample.value;
    if (!s.any) s.low = s.high = v;
    s.any = true;
    s.low = std::min(s.low, v);
    s.high = std::max(s.high, v);
    // Samples run oldest first, so this keeps the first one with data in the last hour as the
    // baseline.
    if (!earlier && sample.at >= now - kHour) earlier = v;
  }
  // The last sample counts even without a value: an older figure is not passed off as current, and
  // the direction then stays steady.
  if (!samples_.empty() && samples_.back().at >= now - kWindowSeconds)
    s.now = samples_.back().value;
  if (s.now && earlier) s.direction = directionOf(*earlier, *s.now);
  return s;
}

Direction directionOf(int earlier, int latest) {
  const long long change = static_cast<long long>(latest) - earlier;
  const long long size = change < 0 ? -change : change;
  // Multiplying avoids integer division rounding the 10 % down. From 29, a move to 31 is steady
  // (20 < 29) and to 32 rising (30 >= 29); from 0, a single step already counts.
  if (size < 1 || size * 10 < std::max(earlier, 0)) return Direction::steady;
  return change > 0 ? Direction::rising : Direction::falling;
}

std::string directionWord(Direction direction) {
  switch (direction) {
    case Direction::rising:
      return "rising";
    case Direction::falling:
      return "falling";
    case Direction::steady:
      break;
  }
  return "steady";
}

std::string sentence(Kind kind, const Summary& summary) {
  std::string text = kind == Kind::problems ? "Open problems" : "Failing checks";
  text += ", last 6 hours: ";
  if (!summary.any) return text + "no data";
  text += summary.low == summary.high
              ? "always " + std::to_string(summary.low)
              : "from " + std::to_string(summary.low) + " to " + std::to_string(summary.high);
  if (!summary.now) return text + ", now no data";
  return text + ", now " + std::to_string(*summary.now) + ", " + directionWord(summary.direction);
}

std::string colorClass(Kind kind, const Sample& sample) {
  if (!sample.value) return "no-data";
  if (*sample.value <= 0) return "ok";
  if (kind == Kind::failing) return "failing";
  if (sample.level >= 0 && sample.level <= 5) return "severity-" + std::to_string(sample.level);
  return "severity-unknown";
}

json::Json Series::toJson() const {
  // [seconds, value or null, level]: a few bytes a sample, six hours in a
  // few tens of kilobytes.
  json::Json out = json::Json::array();
  for (const auto& s : samples_) {
    json::Json row = json::Json::array();
    row.push_back(s.at);
    if (s.value)
      row.push_back(*s.value);
    else
      row.push_back(nullptr);
    row.push_back(s.level);
    out.push_back(std::move(row));
  }
  return out;
}

Series Series::fromJson(Kind kind, const json::Json& json, std::int64_t maxGapSeconds,
                        std::int64_t now) {
  Series series(kind, maxGapSeconds);
  if (!json.is_array()) throw std::runtime_error("samples must be an array");
  for (const auto& row : json) {
    if (!row.is_array() || row.size() != 3 || !row[0].is_number_integer() ||
        !(row[1].is_null() || row[1].is_number_integer()) || !row[2].is_number_integer())
      throw std::runtime_error("a sample must be [seconds, value or null, level]");
    Sample s;
    s.at = row[0].get<std::int64_t>();
    const auto level = row[2].get<std::int64_t>();
    if (!row[1].is_null()) {
      // Read at 64 bits and checked before narrowing, so an oversized number is rejected instead
      // of wrapping into a plausible int.
      const auto value = row[1].get<std::int64_t>();
      if (value < 0 || value > 1'000'000'000) throw std::runtime_error("value out of range");
      s.value = static_cast<int>(value);
    }
    if (level < -1000 || level > 1000) throw std::runtime_error("level out of range");
    s.level = static_cast<int>(level);
    // Future samples (a clock that was ahead) and disorder are left out.
    if (s.at > now || s.at < now - kWindowSeconds) continue;
    // Compared with the last sample kept: of times 100, 90, 95, 110 only 100 and 110 remain. Equal
    // times stay.
    if (!series.samples_.empty() && s.at < series.samples_.back().at) continue;
    series.samples_.push_back(s);
  }
  while (series.samples_.size() > kMaxSamples) series.samples_.pop_front();
  return series;
}

}  // namespace sentrel::trend
