/*
 * Puts the view of one polling service under a header that tells the age of its data. present
 * shows either the view or the settings that are missing, runs the callback that refreshes the
 * view, and ends with _showAge. The service's notifications and a timer at its polling period both
 * mark the page for an update. A separate one-shot timer touches only the header's age and sets
 * itself again for the moment that text next changes.
 */
#include "screens/pages/detail_page.h"

#include <algorithm>

#include "screens/home_screen/source_age.h"
#include "services/polling_service.h"
#include "ui/text_color.h"

namespace sentrel::home {
namespace {

// The header's age while the source is fresh: as quiet as the title.
constexpr const char* kFreshAge = "white-40";

// The largest time point means that the text will not change by itself; _showAge then sets no
// timer.
AgeText ageOf(const PollingService& service, Clock::time_point now) {
  return service.isSetUp() ? updatedLine(service, now)
                           : AgeText{"not set up", false, Clock::time_point::max()};
}

}  // namespace

DetailPage::DetailPage(std::string title, PollingService& service,
                       std::unique_ptr<Gtk::Widget> view, std::function<void()> present,
                       PageTiming timing)
    : ScrollPage(timing),
      title(std::move(title)),
      service(service),
      view_(std::move(view)),
      presentView_(std::move(present)) {
  // The parameter of the same name has been moved from by now, so the member must be named with
  // this->.
  header().setTitle(this->title, "page-title-line", "white-60");
  ui::styleLabel(header().note(), "page-updated", kFreshAge);
  notSetUp_.set_no_show_all(true);
  addItem(notSetUp_);
  view_->set_no_show_all(true);
  addItem(*view_);
  listener_ = ListenerHandle(service, [this] { markNeedsUpdate(); });
  viewAgeTimer_ = Timer::periodic(service.period(), [this] { markNeedsUpdate(); });
  updateNow();
}

// The callbacks capture this, so they are stopped before the other members go, even if onClosed
// did not run.
DetailPage::~DetailPage() {
  ageTimer_.reset();
  viewAgeTimer_.reset();
  listener_.reset();
}

void DetailPage::onClosed() {
  ageTimer_.reset();
  viewAgeTimer_.reset();
  listener_.reset();
}

void DetailPage::present() {
  const bool setUp = service.isSetUp();
  if (!setUp) {
    // Nothing is asked of a source without its settings: say which.
    notSetUp_.update("Not set up: the settings need " +
                     ui::joined(service.missingSettings(), ", "));
  }
  notSetUp_.set_visible(!setUp);
  view_->set_visible(setUp);
  // The callback may be empty, and it is not run for a source that is not set up, whose view is
  // hidden.
  if (setUp && presentView_) presentView_();
  _showAge();
}

void DetailPage::_showAge() {
  // Dropping the old timer first keeps at most one waiting. A page that is not shown stops here
  // without a timer, and the next present while it is shown starts the chain again.
  ageTimer_.reset();
  if (!shown()) return;
  Gtk::Label& updated = header().note();
  const auto now = Clock::now();
  const AgeText age = ageOf(service, now);
  const std::string colorClass = age.stale ? "stale" : kFreshAge;
  // Only a changed text or colour is set: an unchanged one costs no redraw.
  if (updated.get_text() != age.text || ui::colorClassOf(updated) != colorClass) {
    ui::setText(updated, age.text);
    ui::setColorClass(updated, colorClass);
    ++updatedChanges_;
  }
  if (age.nextChange == Clock::time_point::max()) return;
  // Rounded up so that the timer does not fire just before the change and find the old text: 400.2
  // ms becomes 401. The clamp turns a moment already past into 1 ms, and a wait of three hours
  // into one hour, after which the age is worked out again.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(age.nextChange - now);
  ageTimer_ = Timer::once(std::clamp(wait, std::chrono::milliseconds(1),
                                     std::chrono::milliseconds(std::chrono::hours(1))),
                          [this] { _showAge(); });
}

}  // namespace sentrel::home
