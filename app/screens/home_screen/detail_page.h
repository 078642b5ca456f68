// The generic detail page: a title and the items of one service, built again
// from the service's state every time it notifies. The monitor, versions and
// health pages are detail pages. Also the small tiles they share and the age
// text of workers and worker sheets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "screens/home_screen/scroll_page.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/timer.h"

namespace sentrel {
class PollingService;
}

namespace sentrel::home {

class DetailPage : public ScrollPage {
 public:
  DetailPage(std::string title, ChangeNotifier& service, std::function<Items()> buildItems,
             PageTiming timing = {});
  ~DetailPage() override;

  const std::string title;
  ChangeNotifier& service;
  // The items of the page from the current state of the service.
  const std::function<Items()> itemsBuilder;

 protected:
  void buildItems() override;
  void afterBuild() override;
  void onClosed() override;

 public:
  // The header's age line ("updated 12s ago"), when the service is a
  // polling service; nullptr otherwise.
  Gtk::Label* updatedLabel() const { return updated_; }
  // Times the age line's text or colour was set (tests: only on a change).
  int updatedChanges() const { return updatedChanges_; }

 private:
  void _showAge();

  ListenerHandle listener_;
  const PollingService* polling_ = nullptr;
  Gtk::Label* updated_ = nullptr;  // on screen, in the header line
  // The header's age line, brought up to date when its text next changes.
  std::unique_ptr<Timer> ageTimer_;
  // A polling service notifies only on a change, so the ages the items show
  // are brought up to date at the service's period while the page is shown.
  std::unique_ptr<Timer> itemsAgeTimer_;
  int updatedChanges_ = 0;
};

// A small bold heading in dim white, slightly letter-spaced.
std::unique_ptr<Gtk::Widget> _buildSectionTitle(const std::string& text);
// One line of dim white text.
std::unique_ptr<Gtk::Widget> _buildInfoTile(const std::string& text);
// The text in red, at most two lines, in a box tinted red.
std::unique_ptr<Gtk::Widget> _buildErrorTile(const std::string& text);

// Age of an instant: "now" in the future, then "59s", "59m", "47h", "2d".
std::string _ago(std::chrono::system_clock::time_point t);
std::string _ago(std::chrono::system_clock::time_point t,
                 std::chrono::system_clock::time_point now);

}  // namespace sentrel::home
