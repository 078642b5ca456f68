/*
 * Keeps a scrolling column of widgets in step with the descriptions a subclass supplies. A build
 * is requested through one idle source or run directly; it collects fresh items from buildItems
 * through addItem, matches them by key with those on screen, and updates or replaces each. Leaving
 * the parent, or destruction, marks the page closed once, which cancels a waiting build and turns
 * later requests into no-ops. The free functions at the end make and set up labels and flow boxes
 * for page content.
 */
#include "screens/home_screen/scroll_page.h"

#include <map>

#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/text_color.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

constexpr int kSidePadding = 20;
constexpr int kBottomGap = 24;

}  // namespace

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
}

// The idle source holds a raw pointer to the page, so it must go first. The page owns the items,
// not column_, so each is taken out of the column before it is freed.
ScrollPage::~ScrollPage() {
  if (buildSource_) g_source_remove(buildSource_);
  buildSource_ = 0;
  markClosed();
  for (auto& item : items_) column_.remove(*item);
  items_.clear();
}

void ScrollPage::markNeedsBuild() {
  // One waiting source covers any number of requests made before it runs.
  if (buildSource_ || closed_) return;
  // Before the redraw of this frame, like the home screen.
  buildSource_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE + 10,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<ScrollPage*>(data);
        // Cleared before build, so that a request made during the build can queue another one, and
        // nobody later removes a source that has already ended.
        self->buildSource_ = 0;
        self->build();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void ScrollPage::buildNow() {
  if (buildSource_) g_source_remove(buildSource_);
  buildSource_ = 0;
  build();
}

namespace {

// Keys of the column's items: their own, else their kind and how many of
// that kind came before.
std::vector<std::string> itemKeys(const Items& items) {
  std::vector<std::string> keys;
  std::map<std::string, int> seen;
  for (const auto& item : items) {
    std::string key = ui::keyOf(item->gobj());
    if (key.empty()) {
      const std::string kind = G_OBJECT_TYPE_NAME(item->gobj());
      key = kind + "#" + std::to_string(seen[kind]++);
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

void ScrollPage::build() {
  ++builds_;
  incoming_.clear();
  buildItems();
  Items fresh = std::move(incoming_);
  incoming_.clear();

  // The items on screen by identity; each is brought up to date from its
  // fresh description, which is then dropped.
  std::map<std::string, std::unique_ptr<Gtk::Widget>> kept;
  const auto keptKeys = itemKeys(items_);
  // Keys should be unique on a page: when two items share one, only the later stays in the map.
  for (std::size_t i = 0; i < items_.size(); ++i) kept[keptKeys[i]] = std::move(items_[i]);
  items_.clear();
  const auto freshKeys = itemKeys(fresh);
  Items next;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    auto it = kept.find(freshKeys[i]);
    // A matched item that morph turns down stays in kept and is removed below, while its fresh
    // version takes the place.
    if (it != kept.end() && ui::morph(it->second->gobj(), fresh[i]->gobj())) {
      next.push_back(std::move(it->second));
      kept.erase(it);
    } else {
      next.push_back(std::move(fresh[i]));
    }
  }
  for (auto& [key, item] : kept) column_.remove(*item);
  kept.clear();
  fresh.clear();
  for (std::size_t i = 0; i < next.size(); ++i) {
    Gtk::Widget& item = *next[i];
    if (item.get_parent() != &column_) {
      column_.pack_start(item, false, false);
      item.show();
    }
    // New items were packed at the end; moving each to its index in turn leaves the column in the
    // order of next.
    column_.reorder_child(item, static_cast<int>(i));
  }
  items_ = std::move(next);
  afterBuild();
}

void ScrollPage::addItem(std::unique_ptr<Gtk::Widget> item) {
  incoming_.push_back(std::move(item));
}

std::unique_ptr<Gtk::Widget> ScrollPage::header(std::unique_ptr<Gtk::Label> title) {
  auto button = std::make_unique<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("tinted");
  button->get_style_context()->add_class("page-header");
  button->signal_clicked().connect([b = button.get()] { ui::runAction(GTK_WIDGET(b->gobj())); });
  ui::setAction(*button, [this] { close(); });
  ui::setKey(*button, "header");
  // Reads the title before release() below hands the label to the line and leaves the pointer
  // null.
  ui::setAccessibleName(*button, "Back: " + title->get_text());
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* arrow = Gtk::make_managed<ui::Icon>("arrow_back", 15, "white-40");
  arrow->set_valign(Gtk::ALIGN_CENTER);
  title->set_valign(Gtk::ALIGN_CENTER);
  title->set_xalign(0);
  line->pack_start(*arrow, false, false);
  line->pack_start(*Gtk::manage(title.release()), true, true);
  button->add(*line);
  button->set_margin_bottom(10);
  button->show_all();
  return button;
}

void ScrollPage::close() {
  auto* nav = ui::Navigator::of(*this);
  // Only the top page pops, so a late tap cannot take away a different page.
  if (nav && nav->top() == this) nav->pop();
}

void ScrollPage::on_parent_changed(Gtk::Widget* previousParent) {
  Gtk::Box::on_parent_changed(previousParent);
  // Popped: the navigator unparents the page and destroys it a moment later.
  if (previousParent && !get_parent()) markClosed();
}

void ScrollPage::markClosed() {
  if (closed_) return;
  // Set before onClosed runs, so a nested or repeated call returns at once.
  closed_ = true;
  if (buildSource_) g_source_remove(buildSource_);
  buildSource_ = 0;
  onClosed();
}

std::unique_ptr<Gtk::Label> makeLabel(const std::string& text, const std::string& cssClass,
                                      const std::string& colorClass) {
  auto label = std::make_unique<Gtk::Label>(text);
  if (!cssClass.empty()) label->get_style_context()->add_class(cssClass);
  ui::setColorClass(*label, colorClass);
  label->set_xalign(0);
  return label;
}

void limitLines(Gtk::Label& label, int lines) {
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  if (lines <= 1) {
    label.set_single_line_mode(true);
    return;
  }
  // GTK applies the line limit only to a label that both wraps and ellipsizes.
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_lines(lines);
}

std::unique_ptr<Gtk::FlowBox> makeFlow(int gap) {
  auto flow = std::make_unique<Gtk::FlowBox>();
  flow->get_style_context()->add_class("wrap-flow");
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_homogeneous(false);
  flow->set_activate_on_single_click(false);
  flow->set_can_focus(false);
  flow->set_column_spacing(gap);
  flow->set_row_spacing(gap);
  flow->set_min_children_per_line(1);
  // GTK's default limit is 7 children per line; the high value lets the width decide where lines
  // break.
  flow->set_max_children_per_line(256);
  flow->set_halign(Gtk::ALIGN_FILL);
  flow->set_valign(Gtk::ALIGN_START);
  return flow;
}

std::string withoutExceptionPrefix(std::string text) {
  static const std::string prefix = "Exception: ";
  // The prefix may stand anywhere: "Load: Exception: timeout" becomes "Load: timeout".
  if (auto at = text.find(prefix); at != std::string::npos) text.erase(at, prefix.size());
  return text;
}

}  // namespace sentrel::home
