// What every page above the home screen shares: a black page whose content
// is one vertically scrolling column of widgets that the page keeps for its
// whole life and brings up to date from its state, a header line whose tap
// closes the page, and the "is the page still shown?" check for coroutines.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "screens/pages/page_timing.h"
#include "ui/alive_guard.h"
#include "ui/icons.h"
#include "ui/rebuild_soon.h"

namespace sentrel::home {

class ScrollPage;

// The header line: a button holding a small back arrow, the title and, at
// the end, an optional note (the age of the page's data); a tap anywhere on
// it closes the page.
class PageHeader : public Gtk::Button {
 public:
  PageHeader();
  // The title's text, style class and colour class.
  void setTitle(const std::string& text, const std::string& cssClass,
                const std::string& colorClass);
  Gtk::Label& title() { return title_; }
  // The note at the end of the line, shown once asked for.
  Gtk::Label& note();

 private:
  Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL, 10};
  ui::Icon arrow_;
  Gtk::Label title_;
  Gtk::Label note_;
};

// Answers, after a wait, whether the page that made it is still shown: not
// destroyed, not taken off the navigator's stack.
class ShownCheck {
 public:
  explicit operator bool() const;

 private:
  friend class ScrollPage;
  ShownCheck(std::weak_ptr<void> alive, const ScrollPage* page)
      : alive_(std::move(alive)), page_(page) {}
  std::weak_ptr<void> alive_;
  const ScrollPage* page_;
};

// What a page or a view shows, in order: the widget's shown children, with
// the children of a box in the style class "rows" (a list, or a view) each
// on its own.
std::vector<Gtk::Widget*> shownItems(Gtk::Container& container);

class ScrollPage : public Gtk::Box {
 public:
  explicit ScrollPage(PageTiming timing);
  ~ScrollPage() override;

  // True from creation until the page is taken off the navigator's stack.
  bool shown() const { return !closed_; }
  // Expires when the page is destroyed.
  std::weak_ptr<void> aliveToken() const { return alive_.token(); }
  // Take it before a wait; true after it while the page is still shown.
  ShownCheck stillShown() const { return ShownCheck(alive_.token(), this); }

  // The widgets are brought up to date before the next frame.
  void markNeedsUpdate();
  // Brings them up to date now (tests use it to skip the wait).
  void updateNow();
  int updates() const { return updates_; }
  bool needsUpdate() const { return update_.pending(); }

  // Takes the page off the navigator's stack when it is the top page.
  void close();

  const PageTiming& timing() const { return timing_; }
  // What the page shows now, in order, header line first: the column's
  // shown widgets, with the rows of a list (a box in the style class "rows")
  // each on its own.
  std::vector<Gtk::Widget*> items();
  PageHeader& header() { return header_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

 protected:
  // Brings every widget of the page up to date with the page's state.
  virtual void present() = 0;
  // Called once when the page leaves the stack (or is destroyed on it).
  virtual void onClosed() {}

  // Appends a widget to the column, below the ones added before; the page
  // keeps it (and shows or hides it) for its whole life.
  void addItem(Gtk::Widget& item);

  void on_parent_changed(Gtk::Widget* previousParent) override;

 private:
  void markClosed();

  PageTiming timing_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  PageHeader header_;
  int updates_ = 0;
  ui::RebuildSoon update_{[this] {
    ++updates_;
    present();
  }};
  bool closed_ = false;
  ui::AliveGuard alive_;
};

}  // namespace sentrel::home
