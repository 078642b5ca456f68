// The generic detail page: a title over the view of one polling service,
// brought up to date every time the service notifies. The monitor, versions
// and health pages are detail pages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "screens/pages/scroll_page.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/timer.h"
#include "ui/page_kit.h"

namespace sentrel {
class PollingService;
}

namespace sentrel::home {

class DetailPage : public ScrollPage {
 public:
  // The page shows view under its title and calls present to bring the view
  // up to date with the service.
  DetailPage(std::string title, PollingService& service, std::unique_ptr<Gtk::Widget> view,
             std::function<void()> present, PageTiming timing = {});
  ~DetailPage() override;

  const std::string title;
  PollingService& service;

  // The header's age line ("updated 12s ago").
  Gtk::Label* updatedLabel() { return &header().note(); }
  // Times the age line's text or colour was set (tests: only on a change).
  int updatedChanges() const { return updatedChanges_; }

 protected:
  void present() override;
  void onClosed() override;

 private:
  void _showAge();

  std::unique_ptr<Gtk::Widget> view_;
  std::function<void()> presentView_;
  ui::InfoLine notSetUp_{3};
  ListenerHandle listener_;
  // The header's age line, brought up to date when its text next changes.
  std::unique_ptr<Timer> ageTimer_;
  // A polling service notifies only on a change, so the ages the view shows
  // are brought up to date at the service's period while the page is shown.
  std::unique_ptr<Timer> viewAgeTimer_;
  int updatedChanges_ = 0;
};

}  // namespace sentrel::home
