#include "screens/home_screen/source_age.h"

#include <algorithm>

#include "services/polling_service.h"
#include "ui/age_text.h"

namespace sentrel::home {
namespace {

using namespace std::chrono;

struct Span {
  std::string text;
  Clock::duration next;  // the age at which the text changes
};

// An age in the program's one form, and the age at which it next reads
// differently. A clock set back reads as no age at all.
Span spanOf(Clock::duration age) {
  if (age < Clock::duration::zero()) age = Clock::duration::zero();
  return {agoText(age), agoTextChangesAt(age)};
}

Clock::time_point earliest(Clock::time_point a, Clock::time_point b) { return std::min(a, b); }

}  // namespace

AgeText staleMark(const std::optional<Clock::time_point>& lastSuccess, milliseconds staleAfter,
                  Clock::time_point now) {
  if (!lastSuccess) return {"no data yet", true, Clock::time_point::max()};
  const auto age = now - *lastSuccess;
  const auto staleAt = *lastSuccess + staleAfter + milliseconds(1);
  if (age <= staleAfter) return {"", false, staleAt};
  const Span span = spanOf(age);
  return {"no data for " + span.text, true, *lastSuccess + span.next};
}

AgeText staleMark(const PollingService& service, Clock::time_point now) {
  return staleMark(service.lastSuccess(), service.staleAfter(), now);
}

AgeText updatedLine(const std::optional<Clock::time_point>& lastSuccess, milliseconds staleAfter,
                    Clock::time_point now) {
  if (!lastSuccess) return {"no data yet", true, Clock::time_point::max()};
  const auto age = now - *lastSuccess;
  const Span span = spanOf(age);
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
