/*
 * Builds the scrolling column that a derived page fills through addItem, and runs the page from
 * open to closed. Updates asked for by markNeedsUpdate or updateNow go through update_, whose
 * callback calls the derived present. Losing its parent or being destroyed leads to markClosed,
 * which drops a waiting update and calls onClosed. Coroutines see the same closed_ flag through
 * ShownCheck.
 */
#include "screens/pages/scroll_page.h"

#include "ui/navigator.h"
#include "ui/page_kit.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

constexpr int kSidePadding = 20;
constexpr int kBottomGap = 24;

// Checks the widget's own visible flag, so a hidden rows box drops out with its children; a
// visible one with three tiles, one of them hidden, adds two entries and not itself.
void collectItems(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out) {
  if (!widget.get_visible()) return;
  auto* box = dynamic_cast<Gtk::Box*>(&widget);
  if (box && box->get_style_context()->has_class("rows")) {
    for (Gtk::Widget* child : box->get_children()) collectItems(*child, out);
    return;
  }
  out.push_back(&widget);
}

}  // namespace

PageHeader::PageHeader() : arrow_("arrow_back", 15, "white-40") {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("tinted");
  get_style_context()->add_class("page-header");
  signal_clicked().connect([this] { ui::runAction(GTK_WIDGET(gobj())); });
  arrow_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_valign(Gtk::ALIGN_CENTER);
  title_.set_xalign(0);
  note_.set_valign(Gtk::ALIGN_CENTER);
  note_.set_no_show_all(true);
  line_.pack_start(arrow_, false, false);
  line_.pack_start(title_, true, true);
  line_.pack_end(note_, false, false);
  add(line_);
  line_.show_all();
  set_margin_bottom(10);
}

void PageHeader::setTitle(const std::string& text, const std::string& cssClass,
                          const std::string& colorClass) {
  ui::styleLabel(title_, cssClass, colorClass);
  ui::setText(title_, text);
  ui::setAccessibleName(*this, "Back: " + text);
}

Gtk::Label& PageHeader::note() {
  note_.show();
  return note_;
}

// The token is tested first: once it has expired page_ dangles, and the short circuit keeps it
// from being read.
ShownCheck::operator bool() const { return !alive_.expired() && page_->shown(); }

ScrollPage::ScrollPage(PageTiming timing) : timing_(timing) {
  get_style_context()->add_class("sentrel-page");
  get_style_context()->add_class("detail-page");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_hexpand(true);
  scroller_.set_vexpand(true);
  column_.set_margin_start(kSidePadding);
  column_.set_margin_end(kSidePadding);
  column_.set_margin_top(14);
  column_.set_margin_bottom(kBottomGap);
  scroller_.add(column_);
  pack_start(scroller_, true, true);
  scroller_.show_all();
  ui::setAction(header_, [this] { close(); });
  addItem(header_);
}

// Derived parts are already gone here, so markClosed reaches only this class's empty onClosed; a
// page must release its own timers in its destructor.
ScrollPage::~ScrollPage() {
  update_.cancel();
  markClosed();
}

void ScrollPage::markNeedsUpdate() {
  if (!closed_) update_.request();
}

void ScrollPage::updateNow() { update_.now(); }

std::vector<Gtk::Widget*> shownItems(Gtk::Container& container) {
  std::vector<Gtk::Widget*> out;
  for (Gtk::Widget* child : container.get_children()) collectItems(*child, out);
  return out;
}

std::vector<Gtk::Widget*> ScrollPage::items() { return shownItems(column_); }

void ScrollPage::addItem(Gtk::Widget& item) {
  column_.pack_start(item, false, false);
  item.show();
}

// Pops only when this page is on top, since pop names no page and would otherwise remove another
// one.
void ScrollPage::close() {
  auto* nav = ui::Navigator::of(*this);
  if (nav && nav->top() == this) nav->pop();
}

void ScrollPage::on_parent_changed(Gtk::Widget* previousParent) {
  Gtk::Box::on_parent_changed(previousParent);
  // Popped: the navigator unparents the page and destroys it a moment later.
  if (previousParent && !get_parent()) markClosed();
}

void ScrollPage::markClosed() {
  if (closed_) return;
  // Set before onClosed runs, so a nested or second call returns at once.
  closed_ = true;
  update_.cancel();
  onClosed();
}

}  // namespace sentrel::home
