// The periods of the pages opened from the home screen. Tests shorten them;
// the defaults are what the operators see.
#pragma once

#include <chrono>
#include <functional>

namespace sentrel::home {

struct PageTiming {
  // The problem action page closes itself this long after a success.
  std::chrono::milliseconds closeAfterSuccess{800};
  // The worker sheet page reloads its sheet this often while it is open.
  std::chrono::milliseconds workerSheetReload{15'000};
  // The restart page clears its status line this long after each request.
  std::chrono::milliseconds statusClear{3'000};
  // The clock of the overdue marks; none: the system's.
  std::function<std::chrono::system_clock::time_point()> clock;
};

}  // namespace sentrel::home
