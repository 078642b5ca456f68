/*
 * Lets GUI tests read pages as text and drive them with real input. Reading walks the GTK widget
 * tree for visible labels, and the text, summary and colour helpers build on that walk. Input goes
 * out as XTest requests, and pointer::flush() then alternates between the X server and the GLib
 * main loop until GTK has had its turn. The main loop is shared by all of this, so the calls
 * belong on the GTK thread, with the display open and the widget's window realized before any
 * input is sent.
 */
#include "page_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/theme.h"

// X11 last: its macros collide with other names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace sentrel::test {
namespace {

// A hidden widget ends the walk for its whole subtree, so a visible label inside a hidden box is
// not collected.
void collectLabels(GtkWidget* widget, std::vector<Gtk::Label*>& out) {
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_LABEL(widget)) {
    out.push_back(Glib::wrap(GTK_LABEL(widget)));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    // Unlike gtk_container_foreach, forall also visits a container's internal children. The
    // callback is a plain C function pointer and cannot capture, so the vector travels through the
    // data pointer.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          collectLabels(child, *static_cast<std::vector<Gtk::Label*>*>(data));
        },
        &out);
  }
}

// Order matters: summary() keeps the last match, so an item with two of these classes is reported
// under the later one.
const char* const kKinds[] = {
    "page-header", "section-title", "info-tile",   "error-tile", "problem-tile", "version-tile",
    "health-card", "worker-card",   "worker-line", "wrap-flow",  "result-line",  "action-button",
    "status-line", "sheet-row",     "zemb-button", "ack-row",    "history-entry"};

// The C++ widget wrappers and the program's theme, once, after GTK is up.
class PagesEnvironment : public ::testing::Environment {
 public:
  // Runs inside RUN_ALL_TESTS(), after main has called gtk_init_check(). That C call does not set
  // up gtkmm's wrapper types, which Glib::wrap and the managed widgets rely on.
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    theme::apply(SENTREL_SOURCE_DIR "/assets");
  }
};

// Registered during static initialization, before main runs; GoogleTest takes ownership and
// deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PagesEnvironment);

}  // namespace

std::vector<Gtk::Label*> labels(Gtk::Widget& widget) {
  std::vector<Gtk::Label*> out;
  collectLabels(widget.gobj(), out);
  return out;
}

std::string texts(Gtk::Widget& widget) {
  std::string out;
  for (auto* label : labels(widget)) {
    if (!out.empty()) out += "|";
    out += label->get_text();
  }
  return out;
}

bool hasClass(Gtk::Widget& widget, const std::string& cssClass) {
  return widget.get_style_context()->has_class(cssClass);
}

std::vector<Gtk::Widget*> itemsOf(Gtk::Widget& view) {
  auto* container = dynamic_cast<Gtk::Container*>(&view);
  return container ? home::shownItems(*container) : std::vector<Gtk::Widget*>{};
}

std::vector<std::string> summary(const std::vector<Gtk::Widget*>& items) {
  std::vector<std::string> out;
  for (Gtk::Widget* item : items) {
    std::string kind = "?";
    for (const char* k : kKinds)
      if (hasClass(*item, k)) kind = k;
    // An item that is itself a label: of the two classes tried here info-tile wins, and one with
    // no known class becomes "text", as in "text:Hello". Other unknown items keep "?".
    if (auto* label = dynamic_cast<Gtk::Label*>(item)) {
      for (const char* k : {"section-title", "info-tile"})
        if (hasClass(*label, k)) kind = k;
      if (kind == "?") kind = "text";
    }
    out.push_back(kind + ":" + texts(*item));
  }
  return out;
}

// Needs the exact text; with duplicates the first in drawing order wins, and no match gives null.
Gtk::Label* findLabel(Gtk::Widget& widget, const std::string& text) {
  for (auto* label : labels(widget))
    if (label->get_text() == text) return label;
  return nullptr;
}

std::optional<std::uint32_t> labelColor(Gtk::Label& label) {
  GtkWidget* widget = GTK_WIDGET(label.gobj());
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  GdkRGBA c{};
  // Uses the widget's present state flags, so hover, focus or insensitivity can change the result.
  gtk_style_context_get_color(context, gtk_widget_get_state_flags(widget), &c);
  // Scales 0.0 to 1.0 onto 0 to 255 with rounding: 0.5 gives 127.5, so 128. Opaque pure red packs
  // to 0xFFFF0000.
  auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255.0)); };
  return (byte(c.alpha) << 24) | (byte(c.red) << 16) | (byte(c.green) << 8) | byte(c.blue);
}

std::vector<Gtk::Label*> labelsWithAttributeColor(Gtk::Widget& widget) {
  std::vector<Gtk::Label*> out;
  for (auto* label : labels(widget)) {
    PangoAttrList* attrs = gtk_label_get_attributes(label->gobj());
    if (!attrs) continue;
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    bool colored = false;
    // The iterator already stands on the first range of text, so that range is checked before
    // moving on. One coloured range is enough.
    do {
      colored = colored || pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND) ||
                pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND_ALPHA);
    } while (!colored && pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
    if (colored) out.push_back(label);
  }
  return out;
}

PageWindow::PageWindow(int width, int height) {
  auto home = std::make_unique<Gtk::EventBox>();
  home->get_style_context()->add_class("sentrel-page");
  // Managed: the window's container owns the frame, and frame_ only points to it.
  frame_ = Gtk::make_managed<ui::AppFrame>(std::move(home));
  window_.set_default_size(width, height);
  window_.add(*frame_);
  window_.show_all();
  settle();
}

PageWindow::~PageWindow() { window_.hide(); }

// Repeats because an update or a layout can queue new idle work; the later rounds pick that up.
void PageWindow::settle() {
  // Idle builds first, then the layout that follows them.
  for (int i = 0; i < 3; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The placeholder home is no ScrollPage, so the cast gives null and only the layout runs.
    if (auto* top = dynamic_cast<home::ScrollPage*>(navigator().top()))
      if (top->needsUpdate()) top->updateNow();
    // Does the pending resize now instead of leaving it to a later frame.
    gtk_container_check_resize(GTK_CONTAINER(window_.gobj()));
  }
}

void PageWindow::screenshot(const std::string& name) {
  const char* dir = std::getenv("SENTREL_SCREENSHOTS");
  if (!dir) return;
  settle();
  // Drawn, not only laid out.
  for (int i = 0; i < 5; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Five rounds of 20 ms leave at least 100 ms for frames to be painted.
    g_usleep(20000);
  }
  GdkWindow* w = window_.get_window()->gobj();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (!shot) return;
  gdk_pixbuf_save(shot, (std::string(dir) + "/" + name).c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

namespace pointer {

Display* display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void flush() {
  // The server handles fake input between requests, and GDK reads what it
  // sends only when its source runs: a few round trips settle both.
  for (int i = 0; i < 6; ++i) {
    // XSync waits until the server has processed the requests sent so far; False keeps the events
    // already queued, which the loop below hands to GTK.
    XSync(display(), False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(3000);
  }
}

void moveTo(Gtk::Widget& widget, double x, double y) {
  GdkWindow* window = gtk_widget_get_window(widget.gobj());
  // A failed ASSERT returns from this function only, so a caller such as tap() still goes on to
  // click.
  ASSERT_NE(window, nullptr) << "the widget is not on screen";
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  // A widget without a window of its own lies at its allocation in its parent's.
  int ax = 0, ay = 0;
  if (!gtk_widget_get_has_window(widget.gobj())) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget.gobj(), &a);
    ax = a.x;
    ay = a.y;
  }
  // Screen coordinates: with the window at 100, an allocation at 20 and x = 5, the pointer goes to
  // 125. Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(display(), -1, ox + ax + static_cast<int>(x), oy + ay + static_cast<int>(y),
                       CurrentTime);
  flush();
}

void moveToCentre(Gtk::Widget& widget) {
  moveTo(widget, widget.get_allocated_width() / 2.0, widget.get_allocated_height() / 2.0);
}

// The button stays down until release(), so a test can move or wait in between.
void press() {
  XTestFakeButtonEvent(display(), 1, True, CurrentTime);
  flush();
}

void release() {
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  flush();
}

// One burst: a flush between the two would hold the button down for as long
// as the loop takes to drain, a long press on a loaded machine.
void click() {
  XTestFakeButtonEvent(display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  flush();
}

// Sent as one burst so the loop cannot stretch the gap between the clicks; the second lands dx, dy
// away from the first.
void doubleClick(int dx, int dy) {
  XTestFakeButtonEvent(display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  XTestFakeRelativeMotionEvent(display(), dx, dy, CurrentTime);
  XTestFakeButtonEvent(display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  flush();
}

}  // namespace pointer

namespace keyboard {

void focusWindowOf(Gtk::Widget& widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget.gobj());
  GdkWindow* window = gtk_widget_get_window(top);
  ASSERT_NE(window, nullptr);
  XSetInputFocus(pointer::display(), GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
  pointer::flush();
}

void press(unsigned long keysym, bool shift) {
  Display* dpy = pointer::display();
  // Shift goes down before the key and up after it, so both key events carry it. The keysym only
  // selects a key: XK_A without shift types a lower-case a.
  const KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), True, CurrentTime);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysym), False, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
  pointer::flush();
}

}  // namespace keyboard

// Starts at the widget itself and climbs, so a label or icon inside a button finds that button.
Gtk::Button* buttonOf(Gtk::Widget& widget) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent())
    if (auto* button = dynamic_cast<Gtk::Button*>(w)) return button;
  return nullptr;
}

// True means that a click was sent, not that the page reacted. The button must be drawable,
// sensitive and inside this page, which rules out controls of other pages.
bool tap(home::ScrollPage& page, Gtk::Widget& target) {
  Gtk::Button* button = buttonOf(target);
  if (!button || !button->get_is_drawable() || !button->is_sensitive() ||
      !button->is_ancestor(page))
    return false;
  pointer::moveToCentre(target);
  pointer::click();
  return true;
}

}  // namespace sentrel::test
