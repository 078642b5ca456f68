// What the home screen's taps open: the pages pushed above it, and the
// version summary in the snack bar.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <memory>

#include "sentrel/engine/task.h"
#include "ui/alive_guard.h"

namespace sentrel {
class HomeScreen;
class TrendStore;
}  // namespace sentrel

namespace sentrel::home {

class PageOpeners {
 public:
  // Pages are pushed on the navigator that holds from.
  PageOpeners(Gtk::Widget& from, const HomeScreen& screen, std::shared_ptr<TrendStore> trends);

  // A hub slice's page, by its place in the table.
  void openSlice(std::size_t slice);
  void openAlertHistory();
  void openZemb();
  // After a check for an update, which may take a while.
  void showVersionSummary();
  // The page on top of the home screen; false when there is none.
  bool closePage();
  // Nothing more is shown, not even a summary still on its way.
  void stop() { stopped_ = true; }

 private:
  void push(std::unique_ptr<Gtk::Widget> page);
  Task<void> versionSummary();

  Gtk::Widget& from_;
  const HomeScreen& screen_;
  std::shared_ptr<TrendStore> trends_;
  bool stopped_ = false;
  ui::AliveGuard alive_;
};

}  // namespace sentrel::home
