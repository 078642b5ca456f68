// The hub's model from the services: the disc's overall status and each
// slice of the table, with the time at which the model changes by itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "screens/home_screen/hub.h"
#include "screens/home_screen/status_colors.h"
#include "sentrel/engine/timer.h"

namespace sentrel {
class HomeScreen;
}

namespace sentrel::home {

class HubModelBuilder {
 public:
  // due: the model changed with time alone (a stale mark, a problem overdue).
  HubModelBuilder(const HomeScreen& screen, std::function<void()> due);

  // The model as the services stand; shown is the hub's, whose colour list
  // is kept when equal so that the ring is not painted again.
  HubModel build(const HubModel& shown);
  void stop() { dueTimer_.reset(); }

 private:
  HubInputs inputs(const ZabbixWallState& wall) const;
  // The clock of the overdue marks.
  std::chrono::system_clock::time_point wallClock() const;

  const HomeScreen& screen_;
  std::function<void()> due_;
  std::unique_ptr<Timer> dueTimer_;
};

}  // namespace sentrel::home
