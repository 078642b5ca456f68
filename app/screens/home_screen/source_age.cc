#include "screens/home_screen/source_age.h"

#include <algorithm>

#include "services/polling_service.h"

namespace sentrel::home {
namespace {

using namespace std::chrono;

struct Span {
  std::string text;
  Clock::duration next;  // the age at which the text changes
};

// An age in the largest unit that keeps it below the next one, like the
// pages' other age texts.
Span spanOf(Clock::duration age, bool withSeconds) {
  if (age < Clock::duration::zero()) age = Clock::duration::zero();
  const auto s = duration_cast<seconds>(age).count();
  if (withSeconds && s < 60) return {std::to_string(s) + "s", seconds(s + 1)};
  const auto m = s / 60;
  if (m < 60) {
    // The hub never says "0m": a stale source is at least a minute old but
    // for shortened test periods.
    const auto shown = std::max<long long>(m, 1);
    return {std::to_string(shown) + "m", minutes(shown + 1)};
  }
  const auto h = s / 3600;
  if (h < 48) return {std::to_string(h) + "h", hours(h + 1)};
  const auto d = s / 86400;
  return {std::to_string(d) + "d", hours(24 * (d + 1))};
}

Clock::time_point earliest(Clock::time_point a, Clock::time_point b) { return std::min(a, b); }

}  // namespace

AgeText staleMark(const std::optional<Clock::time_point>& lastSuccess, milliseconds staleAfter,
                  Clock::time_point now) {
  if (!lastSuccess) return {"no data yet", true, Clock::time_point::max()};
  const auto age = now - *lastSuccess;
  const auto staleAt = *lastSuccess + staleAfter + milliseconds(1);
  if (age <= staleAfter) return {"", false, staleAt};
  const Span span = spanOf(age, false);
  return {"no data for " + span.text, true, *lastSuccess + span.next};
}

AgeText staleMark(const PollingService& service, Clock::time_point now) {
  return staleMark(service.lastSuccess(), service.staleAfter(), now);
}

AgeText updatedLine(const std::optional<Clock::time_point>& lastSuccess, milliseconds staleAfter,
                    Clock::time_point now) {
  if (!lastSuccess) return {"no data yet", true, Clock::time_point::max()};
  const auto age = now - *lastSuccess;
  const Span span = spanOf(age, true);
  const bool stale = age > staleAfter;
  auto next = *lastSuccess + span.next;
  if (!stale) next = earliest(next, *lastSuccess + staleAfter + milliseconds(1));
  // A clock set back: the text stays "0s" until the age is positive again.
  if (age < Clock::duration::zero()) next = *lastSuccess + seconds(1);
  return {"updated " + span.text + " ago", stale, next};
}

AgeText updatedLine(const PollingService& service, Clock::time_point now) {
  return updatedLine(service.lastSuccess(), service.staleAfter(), now);
}

}  // namespace sentrel::home
