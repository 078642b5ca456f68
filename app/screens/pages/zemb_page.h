// The restart-actions page: one-tap restarts, grouped by product, each of
// which starts the restart job with one boolean parameter set to true.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/pages/scroll_page.h"
#include "sentrel/engine/task.h"
#include "services/jenkins_service.h"
#include "ui/tiles.h"

namespace sentrel::home {

struct ZembAction {
  std::string label;
  std::string parameter;
};

struct ZembGroup {
  std::string label;
  std::string colorClass;  // tint and texts: "core-service", "api-service"
  std::vector<ZembAction> actions;
};

// The two groups and their seven actions, in order.
const std::vector<ZembGroup>& zembGroups();

class ZembPage : public ScrollPage {
 public:
  // The page starts its jobs through the given service, which it shares
  // with the requests in flight: they run to their end after the page has gone.
  explicit ZembPage(std::shared_ptr<JenkinsService> jenkins, PageTiming timing = {});
  ~ZembPage() override;

  // The action buttons on screen, in order (tests tap them).
  const std::vector<Gtk::Widget*>& buttons() const { return buttons_; }
  // What the status line says; empty while it is empty.
  std::string statusText() const { return _status.value_or(""); }

 protected:
  void present() override;

 private:
  // Runs one action; never fails.
  Task<void> _trigger(std::string parameter);

  std::shared_ptr<JenkinsService> _jenkins;
  std::optional<std::string> _status;
  // What the status line reports, as a value: its colour follows it.
  enum class Outcome { running, triggered, failed };
  Outcome _outcome = Outcome::running;
  // Why the last request failed ("HTTP 500", a time-out), under "Failed!".
  std::string _reason;

  ui::TintedBox statusBox_;
  Gtk::Box statusColumn_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label statusText_;
  Gtk::Label statusReason_;
  std::vector<std::unique_ptr<Gtk::Widget>> groups_;
  std::vector<Gtk::Widget*> buttons_;
};

}  // namespace sentrel::home
