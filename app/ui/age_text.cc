/*
 * Both functions cut the age to whole seconds and choose the unit by the same limits, so a limit
 * changed in one must change in the other.
 */
#include "ui/age_text.h"

namespace sentrel {

using namespace std::chrono;

std::string agoText(system_clock::duration age) {
  if (age < system_clock::duration::zero()) return "now";
  const auto s = duration_cast<seconds>(age).count();
  if (s < 60) return std::to_string(s) + "s";
  if (s / 60 < 60) return std::to_string(s / 60) + "m";
  if (s / 3600 < 48) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

system_clock::duration agoTextChangesAt(system_clock::duration age) {
  if (age < system_clock::duration::zero()) return system_clock::duration::zero();
  const auto s = duration_cast<seconds>(age).count();
  if (s < 60) return seconds(s + 1);
  if (s / 60 < 60) return minutes(s / 60 + 1);
  if (s / 3600 < 48) return hours(s / 3600 + 1);
  // At 50h, s / 86400 is 2, giving 72h, when "2d" becomes "3d".
  return hours(24 * (s / 86400 + 1));
}

}  // namespace sentrel
