/*
 * Builds a scrolling page from a service: a header, then the items that a supplied function makes.
 * Changes of the service mark the page for rebuilding, and after a build the header's age label is
 * looked up again. For a polling service that label is kept current between builds by a one-shot
 * timer that sets itself anew, so the age moves on without rebuilding the items.
 */
#include "screens/home_screen/detail_page.h"

#include <algorithm>

#include "screens/home_screen/source_age.h"
#include "services/age_text.h"
#include "services/polling_service.h"
#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/text_color.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

// The header's age while the source is fresh: as quiet as the title.
constexpr const char* kFreshAge = "white-40";

}  // namespace

DetailPage::DetailPage(std::string title, ChangeNotifier& service,
                       std::function<Items()> buildItems, PageTiming timing)
    : ScrollPage(timing),
      title(std::move(title)),
      service(service),
      itemsBuilder(std::move(buildItems)) {
  // Null for a service that does not poll, such as the alert history; the page then has no age
  // label and no periodic rebuild. Must come before the first build, which reads it.
  polling_ = dynamic_cast<const PollingService*>(&service);
  listener_ = ListenerHandle(service, [this] { markNeedsBuild(); });
  // Rebuilds once per polling period even if the service reports no change, so that texts
  // depending on the current time do not stand still.
  if (polling_) itemsAgeTimer_ = Timer::periodic(polling_->period(), [this] { markNeedsBuild(); });
  buildNow();
}

// The timers and the listener call back into this object, so they are stopped before any member is
// destroyed.
DetailPage::~DetailPage() {
  ageTimer_.reset();
  itemsAgeTimer_.reset();
  listener_.reset();
}

// A closed page may exist for a while longer; from here on neither the service nor the clock makes
// it work.
void DetailPage::onClosed() {
  ageTimer_.reset();
  itemsAgeTimer_.reset();
  listener_.reset();
}

void DetailPage::buildItems() {
  auto label = makeLabel(title, "page-title-line", "white-60");
  auto line = header(std::move(label));
  auto* button = dynamic_cast<Gtk::Button*>(line.get());
  if (auto* box = button ? dynamic_cast<Gtk::Box*>(button->get_child()) : nullptr;
      box && polling_) {
    // Described as it reads now, so that a build leaves the line alone.
    const AgeText age = polling_->isSetUp()
                            ? updatedLine(*polling_, Clock::now())
                            : AgeText{"not set up", false, Clock::time_point::max()};
    auto* updated =
        Gtk::manage(makeLabel(age.text, "page-updated", age.stale ? "stale" : kFreshAge).release());
    // afterBuild finds the label by this key, since the one made here need not be the one that
    // stays on the page.
    ui::setKey(*updated, "updated");
    updated->set_valign(Gtk::ALIGN_CENTER);
    box->pack_end(*updated, false, false);
    updated->show();
  }
  addItem(std::move(line));
  if (polling_ && !polling_->isSetUp()) {
    // Nothing is asked of a source without its settings: say which.
    std::string keys;
    // Joins the names with commas: "a" and "b" give "a, b".
    for (const auto& key : polling_->missingSettings()) keys += (keys.empty() ? "" : ", ") + key;
    auto info = _buildInfoTile("Not set up: the settings need " + keys);
    // An info tile is held to one line, which a list of setting names can easily exceed.
    if (auto* label = dynamic_cast<Gtk::Label*>(info.get())) limitLines(*label, 3);
    ui::setKey(*info, "not-set-up");
    addItem(std::move(info));
    return;
  }
  if (!itemsBuilder) return;
  for (auto& item : itemsBuilder()) addItem(std::move(item));
}

void DetailPage::afterBuild() {
  // Cleared first, because the label found after the previous build may be gone. The header is the
  // first item buildItems adds, hence items()[0].
  updated_ = nullptr;
  if (!items().empty())
    if (GtkWidget* found = ui::findByKey(items()[0]->gobj(), "updated"))
      updated_ = Glib::wrap(GTK_LABEL(found));
  _showAge();
}

void DetailPage::_showAge() {
  ageTimer_.reset();
  // The label exists only where buildItems saw a polling service, so polling_ is not null below
  // this point. A page that is not shown starts no timer.
  if (!updated_ || !shown()) return;
  const auto now = Clock::now();
  const AgeText age = polling_->isSetUp() ? updatedLine(*polling_, now)
                                          : AgeText{"not set up", false, Clock::time_point::max()};
  const std::string colorClass = age.stale ? "stale" : kFreshAge;
  // Only a changed text or colour is set: an unchanged one costs no redraw.
  if (updated_->get_text() != age.text || ui::colorClassOf(*updated_) != colorClass) {
    if (updated_->get_text() != age.text) updated_->set_text(age.text);
    ui::setColorClass(*updated_, colorClass);
    ++updatedChanges_;
  }
  // The maximum marks a text that does not change with time, such as "not set up", so no timer is
  // needed.
  if (age.nextChange == Clock::time_point::max()) return;
  // Rounded up so that the timer does not fire before the text changes: 1.2 ms becomes 2, not 1.
  // The limits keep an overdue change from giving a wait of zero or less, and a change five hours
  // away is looked at again after one hour.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(age.nextChange - now);
  ageTimer_ = Timer::once(std::clamp(wait, std::chrono::milliseconds(1),
                                     std::chrono::milliseconds(std::chrono::hours(1))),
                          [this] { _showAge(); });
}

std::unique_ptr<Gtk::Widget> _buildSectionTitle(const std::string& text) {
  auto label = makeLabel(text, "section-title", "white-40");
  label->set_margin_bottom(8);
  return label;
}

std::unique_ptr<Gtk::Widget> _buildInfoTile(const std::string& text) {
  auto label = makeLabel(text, "info-tile", "white-40");
  limitLines(*label, 1);
  label->set_margin_top(8);
  label->set_margin_bottom(8);
  return label;
}

std::unique_ptr<Gtk::Widget> _buildErrorTile(const std::string& text) {
  auto box = std::make_unique<ui::TintedBox>(ui::TintedBox::Style{
      .color = palette::red, .fillOpacity = 10, .borderOpacity = 0, .radius = 8, .padding = 12});
  box->get_style_context()->add_class("error-tile");
  // Shown explicitly below, as showing a GTK container does not show its children.
  auto* label = Gtk::manage(makeLabel(text, "error-text", "failing").release());
  limitLines(*label, 2);
  box->add(*label);
  label->show();
  return box;
}

std::string _ago(std::chrono::system_clock::time_point t) {
  return _ago(t, std::chrono::system_clock::now());
}

// Taking the present as an argument lets several ages be measured against the same moment.
std::string _ago(std::chrono::system_clock::time_point t,
                 std::chrono::system_clock::time_point now) {
  return agoText(now - t);
}

}  // namespace sentrel::home
