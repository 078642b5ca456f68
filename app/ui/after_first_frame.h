// Work that the first frame does not need (the first requests, the tray, the
// update check) waits until the main loop has nothing more urgent to do: the
// first frame drawn and the window shown. Destroying the handle cancels it.
#pragma once

#include <functional>
#include <utility>

#include "sentrel/engine/timer.h"

namespace sentrel::ui {

class AfterFirstFrame {
 public:
  explicit AfterFirstFrame(std::function<void()> fn) { work_.queue(std::move(fn)); }

  bool pending() const { return work_.pending(); }

 private:
  IdleWork work_{G_PRIORITY_LOW};
};

}  // namespace sentrel::ui
