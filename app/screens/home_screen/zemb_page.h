// The restart-actions page: one-tap restarts, grouped by product, each of
// which starts the restart job with one boolean parameter set to true.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/home_screen/scroll_page.h"
#include "sentrel/engine/task.h"
#include "services/jenkins_service.h"

namespace sentrel::home {

struct ZembAction {
  std::string label;
  std::string parameter;
};

struct ZembGroup {
  std::string label;
  std::uint32_t color;     // the buttons' tint
  std::string colorClass;  // the texts': "core-service", "api-service"
  std::vector<ZembAction> actions;
};

// The two groups and their seven actions, in order.
const std::vector<ZembGroup>& zembGroups();

class ZembPage : public ScrollPage {
 public:
  explicit ZembPage(PageTiming timing = {});
  ~ZembPage() override;

  // Each opening of the page has its own client. Shared with the requests
  // in flight, which run to their end after the page has gone.
  std::shared_ptr<JenkinsService> _jenkins;
  std::optional<std::string> _status;
  // What the status line reports, as a value: its colour follows it.
  enum class Outcome { running, triggered, failed };
  Outcome _outcome = Outcome::running;
  // Why the last request failed ("HTTP 500", a time-out), under "Failed!".
  std::string _reason;

  // Runs one action; never fails.
  Task<void> _trigger(std::string parameter);

  // The action buttons on screen, in order (tests tap them).
  const std::vector<Gtk::Widget*>& buttons() const { return buttons_; }

 protected:
  void buildItems() override;
  void afterBuild() override;

 private:
  std::vector<Gtk::Widget*> buttons_;
};

}  // namespace sentrel::home
