/*
 * Shows the alert history as one newest-first column in which gaps stand between the entries.
 * present merges both into Line values, the keyed list matches these to rows by their key, and
 * LineRow::update shows either the entry's tile or the gap's text. A change in the history only
 * marks the page as needing an update. A Line points at its entry instead of copying it, so it
 * holds only as long as the entries it was built from.
 */
#include "screens/pages/alert_history_page.h"

#include <glib.h>

#include <algorithm>

#include "screens/home_screen/deploy_card.h"
#include "screens/home_screen/last_alert_banner.h"
#include "ui/text_color.h"
#include "ui/tiles.h"

namespace sentrel::home {

std::string alertHistoryMeta(const AlertEvent& e) {
  return localStamp(e.time) + " · P" + std::to_string(e.priority) + " · " +
         (e.isDeploy() ? "DEPLOY" : "ALERT");
}

// One line of the history: an entry's tile, or a gap's text. The row is a
// list of its one shown child, so that the page lists that child.
class AlertHistoryPage::LineRow : public Gtk::Box {
 public:
  LineRow()
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
        entry_({.fillOpacity = 8, .borderOpacity = 0, .radius = 8, .padding = 12}, "alert-normal") {
    get_style_context()->add_class("rows");
    entry_.get_style_context()->add_class("history-entry");
    entry_.set_margin_bottom(6);
    ui::styleLabel(meta_, "history-meta", "alert-normal");
    ui::limitLines(meta_, 1);
    ui::styleLabel(missed_, "history-missed", "erring");
    ui::styleLabel(title_, "history-title", "white");
    ui::limitLines(title_, 2);
    ui::styleLabel(message_, "history-message", "white-70");
    ui::limitLines(message_, 2);
    for (Gtk::Label* l : {&meta_, &missed_, &title_, &message_}) {
      // update decides by content which of these labels are seen, so a show_all must not reveal
      // the empty ones. The meta line has no such condition and is shown once, below.
      l->set_no_show_all(true);
      column_.pack_start(*l, false, false);
    }
    meta_.show();
    entry_.add(column_);
    column_.show();
    ui::styleLabel(gap_, "history-gap", "erring");
    ui::limitLines(gap_, 2);
    gap_.set_margin_top(6);
    gap_.set_margin_bottom(12);
    // Both stay hidden until the first update picks one of them.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&entry_, &gap_}) {
      w->set_no_show_all(true);
      pack_start(*w, false, false);
    }
    show();
  }

  // Exactly one of the tile and the gap text is visible afterwards. For a gap the function returns
  // early, and the hidden tile keeps its old texts.
  void update(const Line& line) {
    entry_.set_visible(line.entry != nullptr);
    gap_.set_visible(line.entry == nullptr);
    if (!line.entry) {
      ui::setText(gap_, line.gap.text());
      return;
    }
    const AlertEvent& e = *line.entry;
    // A deploy has its own colour whatever its priority; only an alert is coloured by priority.
    // The tile and its meta line share the class.
    const std::string cls = e.isDeploy() ? "deployed" : alertClass(e.priority);
    entry_.setTint(cls);
    const std::string meta = alertHistoryMeta(e);
    ui::setText(meta_, meta);
    ui::setColorClass(meta_, cls);
    const bool missed = e.missed != AlertMissed::No;
    missed_.set_visible(missed);
    ui::setText(missed_, missed ? e.missedText() : "");
    // The kind is said above: a deploy's tag is left out, as on its card.
    const std::string shown = e.isDeploy() ? deployTitle(e.title) : e.title;
    title_.set_visible(!shown.empty());
    ui::setText(title_, shown);
    message_.set_visible(!e.message.empty());
    ui::setText(message_, e.message);
    // The tile is read out as one sentence, in the order meta, title, message, missed: "14:02 · P4
    // · ALERT: Disk full. 95% used", then the missed text if there is one. Parts that are hidden
    // on screen are left out here too, except that an empty title leaves the colon.
    std::string spoken = meta + ": " + shown;
    if (!e.message.empty()) spoken += ". " + e.message;
    if (missed) spoken += ". " + e.missedText();
    ui::setAccessibleName(entry_, spoken);
  }

 private:
  ui::TintedBox entry_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 3};
  Gtk::Label meta_, missed_, title_, message_;
  Gtk::Label gap_;
};

AlertHistoryPage::AlertHistoryPage(AlertHistory& history, PageTiming timing)
    : ScrollPage(timing), history(history) {
  header().setTitle(title, "page-title-line", "white-60");
  addItem(title_);
  empty_.update("No alerts in the last 24 hours");
  empty_.set_no_show_all(true);
  addItem(empty_);
  list_.get_style_context()->add_class("rows");
  addItem(list_);
  // Must exist before updateNow at the end of the constructor, as present hands its lines to it.
  lines_ = std::make_unique<ui::KeyedList<LineRow, Line>>(
      list_, [](const Line& l) { return l.key; }, [] { return std::make_unique<LineRow>(); });
  listener_ = ListenerHandle(history, [this] { markNeedsUpdate(); });
  updateNow();
}

// Defined here, where LineRow is a complete type, because destroying lines_ may need it.
AlertHistoryPage::~AlertHistoryPage() = default;

// Once closed, the page is no longer marked by changes in the history.
void AlertHistoryPage::onClosed() { listener_.reset(); }

void AlertHistoryPage::present() {
  const auto& entries = history.entries();
  title_.update("LAST 24 HOURS (" + std::to_string(entries.size()) + ")");
  // Gaps newest first, each placed above the entries published before its end.
  std::vector<AlertGap> gaps = history.gaps();
  // The merge below walks the gaps once, so they must be in falling order of their end, as the
  // entries are in falling order of their time.
  std::sort(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) { return a.to > b.to; });
  std::vector<Line> lines;
  // The key holds both ends, so a gap whose end moves counts as a new line. The prefix keeps gap
  // keys apart from those of entries.
  auto gapLine = [](const AlertGap& g) {
    return Line{"gap:" + std::to_string(g.from) + "-" + std::to_string(g.to), nullptr, g};
  };
  auto gap = gaps.begin();
  for (const auto& e : entries) {
    // Places each gap above the first entry that is not newer than its end; on equal times the gap
    // comes first. With entries at 100 and 50 and gaps ending at 80 and 30, the lines are 100, gap
    // 80, 50, gap 30.
    for (; gap != gaps.end() && gap->to >= e.time; ++gap) lines.push_back(gapLine(*gap));
    // Entries without an id share a key that their place tells apart.
    lines.push_back({e.id.empty() ? "local:" + std::to_string(e.time) : "alert:" + e.id, &e, {}});
  }
  // Gaps that end before the oldest entry are still left here, or all of them when there are no
  // entries.
  for (; gap != gaps.end(); ++gap) lines.push_back(gapLine(*gap));
  // A gap alone also hides this line: with alerts possibly missing, the page must not say there
  // were none.
  empty_.set_visible(entries.empty() && gaps.empty());
  lines_->update(lines);
}

std::unique_ptr<AlertHistoryPage> makeAlertHistoryPage(AlertHistory& history, PageTiming timing) {
  history.load();  // done already by the stream; here for a page opened first
  return std::make_unique<AlertHistoryPage>(history, timing);
}

}  // namespace sentrel::home
