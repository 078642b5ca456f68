/*
 * Turns the stored alert history into the tiles of a detail page. The entries and the gaps in
 * reception are merged into one list running from newest to oldest, under a title with the number
 * of entries. Each tile carries a key built from its data, so that a rebuild can match it with the
 * tile already on the page. The page keeps a reference to the history and builds the list anew
 * from it, so the history must outlive the page.
 */
#include "screens/home_screen/alert_history_page.h"

#include <glib.h>

#include <algorithm>

#include "screens/home_screen/deploy_card.h"
#include "screens/home_screen/last_alert_banner.h"
#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/text_color.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

// Formats in the machine's local time zone. GLib returns null for a time it cannot represent,
// which shows as "--:--".
std::string localClock(std::int64_t unixSeconds) {
  GDateTime* t = g_date_time_new_from_unix_local(unixSeconds);
  if (!t) return "--:--";
  gchar* text = g_date_time_format(t, "%H:%M");
  std::string out = text ? text : "--:--";
  g_free(text);
  g_date_time_unref(t);
  return out;
}

std::unique_ptr<Gtk::Widget> entryTile(const AlertEvent& e, const std::string& key) {
  // Deploys are blue whatever their priority; only alerts take their colour from it.
  const std::uint32_t color = e.isDeploy() ? palette::blue : alertColor(e.priority);
  auto box = std::make_unique<ui::TintedBox>(ui::TintedBox::Style{
      .color = color, .fillOpacity = 8, .borderOpacity = 0, .radius = 8, .padding = 12});
  box->get_style_context()->add_class("history-entry");
  ui::setKey(*box, key);
  box->set_margin_bottom(6);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  const std::string meta = alertHistoryMeta(e);
  // makeLabel hands over a unique_ptr; release and Gtk::manage pass the label on to the column,
  // which then owns it.
  column->pack_start(*Gtk::manage(makeLabel(meta, "history-meta",
                                            e.isDeploy() ? "deployed" : alertClass(e.priority))
                                      .release()),
                     false, false);
  if (e.missed != AlertMissed::No)
    column->pack_start(
        *Gtk::manage(makeLabel(e.missedText(), "history-missed", "erring").release()), false,
        false);
  // The kind is said above: a deploy's tag is left out, as on its card.
  const std::string shown = e.isDeploy() ? deployTitle(e.title) : e.title;
  if (!shown.empty()) {
    auto* title = Gtk::manage(makeLabel(shown, "history-title", "white").release());
    limitLines(*title, 2);
    column->pack_start(*title, false, false);
  }
  if (!e.message.empty()) {
    auto* message = Gtk::manage(makeLabel(e.message, "history-message", "white-70").release());
    limitLines(*message, 2);
    column->pack_start(*message, false, false);
  }
  box->add(*column);
  column->show_all();
  // The labels are joined into one sentence for screen readers, for example "14:02 · P4 · ALERT:
  // Disk full. 91 % used". Unlike the labels on screen, it is not cut to two lines.
  std::string spoken = meta + ": " + shown;
  if (!e.message.empty()) spoken += ". " + e.message;
  if (e.missed != AlertMissed::No) spoken += ". " + e.missedText();
  ui::setAccessibleName(*box, spoken);
  return box;
}

std::unique_ptr<Gtk::Widget> gapTile(const AlertGap& gap) {
  auto label = makeLabel(gap.text(), "history-gap", "erring");
  limitLines(*label, 2);
  label->set_margin_top(6);
  label->set_margin_bottom(12);
  // Both ends are in the key, so a gap whose end moves counts as a new tile.
  ui::setKey(*label, "gap:" + std::to_string(gap.from) + "-" + std::to_string(gap.to));
  return label;
}

}  // namespace

std::string alertHistoryMeta(const AlertEvent& e) {
  return localClock(e.time) + " · P" + std::to_string(e.priority) + " · " +
         (e.isDeploy() ? "DEPLOY" : "ALERT");
}

Items alertHistoryItems(const AlertHistory& history) {
  Items items;
  const auto& entries = history.entries();
  items.push_back(_buildSectionTitle("LAST 24 HOURS (" + std::to_string(entries.size()) + ")"));
  // Gaps newest first, each placed above the entries published before its end.
  std::vector<AlertGap> gaps = history.gaps();
  std::sort(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) { return a.to > b.to; });
  auto gap = gaps.begin();
  int unnamed = 0;
  for (const auto& e : entries) {
    // Relies on the entries being newest first. With entries at 300 and 100 and gaps ending at 350
    // and 200, the order is gap 350, entry 300, gap 200, entry 100. A gap ending in the very
    // second of an entry goes above it.
    for (; gap != gaps.end() && gap->to >= e.time; ++gap) items.push_back(gapTile(*gap));
    // Entries without an id are told apart by time and a running number, so two from the same
    // second still get different keys, such as "local:100:0" and "local:100:1".
    const std::string key =
        e.id.empty() ? "local:" + std::to_string(e.time) + ":" + std::to_string(unnamed++)
                     : "alert:" + e.id;
    items.push_back(entryTile(e, key));
  }
  // What remains ended before the oldest entry, or there were no entries at all.
  for (; gap != gaps.end(); ++gap) items.push_back(gapTile(*gap));
  if (entries.empty() && gaps.empty())
    items.push_back(_buildInfoTile("No alerts in the last 24 hours"));
  return items;
}

std::unique_ptr<DetailPage> makeAlertHistoryPage(AlertHistory& history, PageTiming timing) {
  history.load();  // done already by the stream; here for a page opened first
  return std::make_unique<DetailPage>(
      "ALERT HISTORY", history, [&history] { return alertHistoryItems(history); }, timing);
}

}  // namespace sentrel::home
