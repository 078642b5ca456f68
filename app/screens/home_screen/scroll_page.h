// What every page above the home screen shares: a black page whose content
// is one vertically scrolling column, updated in place from the page's model
// (ui/reconcile.h), a header line whose tap closes the page, and the "is the
// page still shown?" check for coroutines.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screens/home_screen/page_timing.h"
#include "ui/alive_guard.h"

namespace sentrel::home {

using Items = std::vector<std::unique_ptr<Gtk::Widget>>;

class ScrollPage : public Gtk::Box {
 public:
  explicit ScrollPage(PageTiming timing);
  ~ScrollPage() override;

  // True from creation until the page is taken off the navigator's stack.
  bool shown() const { return !closed_; }
  // Expires when the page is destroyed; check it, then shown(), after a wait.
  std::weak_ptr<void> aliveToken() const { return alive_.token(); }

  // The content is brought up to date before the next frame.
  void markNeedsBuild();
  // Builds now (tests use it to skip the wait).
  void buildNow();
  int builds() const { return builds_; }
  bool needsBuild() const { return buildSource_ != 0; }

  // Takes the page off the navigator's stack when it is the top page.
  void close();

  const PageTiming& timing() const { return timing_; }
  // The items on screen, header line first.
  const Items& items() const { return items_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

 protected:
  // Describes the current items, in order, through addItem; the items on
  // screen are then updated to match them.
  virtual void buildItems() = 0;
  // Called after each build, once the items on screen are up to date.
  virtual void afterBuild() {}
  // Called once when the page leaves the stack (or is destroyed on it).
  virtual void onClosed() {}

  void addItem(std::unique_ptr<Gtk::Widget> item);
  // The header line: a button holding a small back arrow, then the title
  // label; a tap anywhere on it closes the page.
  std::unique_ptr<Gtk::Widget> header(std::unique_ptr<Gtk::Label> title);

  void on_parent_changed(Gtk::Widget* previousParent) override;

 private:
  void build();
  void markClosed();

  PageTiming timing_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Items items_;
  Items incoming_;  // described by the build under way
  guint buildSource_ = 0;
  int builds_ = 0;
  bool closed_ = false;
  ui::AliveGuard alive_;
};

// A label in the given CSS class, with its colour from the colour class
// (ui/text_color.h; empty: the theme's white).
std::unique_ptr<Gtk::Label> makeLabel(const std::string& text, const std::string& cssClass,
                                      const std::string& colorClass);
// Lets a label wrap onto at most the given number of lines, then cuts it
// with an ellipsis; 1 keeps it on one line.
void limitLines(Gtk::Label& label, int lines);
// A FlowBox that fills lines from left to right and wraps, with the gap
// between items and between lines.
std::unique_ptr<Gtk::FlowBox> makeFlow(int gap);

// The text with its first "Exception: " removed: how pages show failures.
std::string withoutExceptionPrefix(std::string text);

}  // namespace sentrel::home
