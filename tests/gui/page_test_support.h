// Reading what a page shows: the texts of its widgets in drawing order,
// label colours, and taps through the page's own tap routing.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/pages/scroll_page.h"
#include "ui/app_frame.h"

namespace sentrel::test {

// Every shown label's text below the widget (icons give their ligature
// names), joined with "|".
std::string texts(Gtk::Widget& widget);
// What a view shows, in order: its shown children, with the rows of a list
// (a box in the style class "rows") each on its own, as a page's items().
std::vector<Gtk::Widget*> itemsOf(Gtk::Widget& view);
// "kind:texts" for each item; the kind is the item's own style class.
std::vector<std::string> summary(const std::vector<Gtk::Widget*>& items);
// The shown labels below the widget, in drawing order.
std::vector<Gtk::Label*> labels(Gtk::Widget& widget);
Gtk::Label* findLabel(Gtk::Widget& widget, const std::string& text);
// The colour GTK draws the label's text (or icon) in, from its style, as ARGB.
std::optional<std::uint32_t> labelColor(Gtk::Label& label);
// The labels below the widget whose attributes set a text colour (the theme's
// classes must give every colour).
std::vector<Gtk::Label*> labelsWithAttributeColor(Gtk::Widget& widget);
bool hasClass(Gtk::Widget& widget, const std::string& cssClass);

// A window (1280x720 unless asked) holding an application frame whose bottom page is an
// empty placeholder; pages are pushed on its navigator.
class PageWindow {
 public:
  explicit PageWindow(int width = 1280, int height = 720);
  ~PageWindow();

  Gtk::Window& window() { return window_; }

  ui::Navigator& navigator() { return frame_->navigator(); }
  // Pushes the page, lays the window out, and returns the page.
  template <typename P>
  P& push(std::unique_ptr<P> page) {
    P& ref = *page;
    navigator().push(std::move(page));
    settle();
    return ref;
  }
  // Runs pending builds and lays the window out.
  void settle();
  // Writes what the window shows to name (a PNG) in the folder that
  // SENTREL_SCREENSHOTS names; nothing without it.
  void screenshot(const std::string& name);

 private:
  Gtk::Window window_;
  ui::AppFrame* frame_ = nullptr;
};

// Real pointer events, sent through the X server (XTest) and handled by GTK
// before each call returns.
namespace pointer {
// Moves the pointer to a point of the widget's own coordinates.
void moveTo(Gtk::Widget& widget, double x, double y);
void moveToCentre(Gtk::Widget& widget);
void press();
void release();
void click();
// GTK has handled every event sent so far.
void flush();
}  // namespace pointer

// Real key events, through the X server like the pointer's.
namespace keyboard {
// Gives the widget's window the keyboard (the test server has no window
// manager to do it).
void focusWindowOf(Gtk::Widget& widget);
// Presses and releases the key (an X keysym), with Shift when asked.
void press(unsigned long keysym, bool shift = false);
}  // namespace keyboard

// The button the widget is or lies in, if any.
Gtk::Button* buttonOf(Gtk::Widget& widget);
// Clicks the widget's centre with the real pointer; false (and no click)
// when it is no control of the page.
bool tap(home::ScrollPage& page, Gtk::Widget& target);

}  // namespace sentrel::test
