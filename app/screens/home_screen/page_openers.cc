/*
 * Opens the home screen's pages on the navigator found from one widget, and shows the version
 * summary as a snack bar message. The navigator is looked up at each call, and without one nothing
 * opens. The widget and the screen are held by reference, so both must outlive this object.
 */
#include "screens/home_screen/page_openers.h"

#include <optional>
#include <string>

#include "platform/package_info.h"
#include "screens/home_screen/deploy_sound.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/hub_slices.h"
#include "screens/home_screen/update_banner.h"
#include "screens/pages/alert_history_page.h"
#include "screens/pages/zemb_page.h"
#include "services/auto_update_service.h"
#include "services/ntfy_sse_service.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

namespace sentrel::home {

PageOpeners::PageOpeners(Gtk::Widget& from, const HomeScreen& screen,
                         std::shared_ptr<TrendStore> trends)
    : from_(from), screen_(screen), trends_(std::move(trends)) {}

void PageOpeners::push(std::unique_ptr<Gtk::Widget> page) {
  if (auto* nav = ui::Navigator::of(from_)) nav->push(std::move(page));
}

void PageOpeners::openSlice(std::size_t slice) {
  const auto& slices = hubSlices();
  // A place past the table's end is ignored.
  if (slice < slices.size()) push(slices[slice].page(screen_, trends_));
}

void PageOpeners::openAlertHistory() {
  AlertHistory* history = screen_.ntfySseService.history();
  if (!history) return;
  push(makeAlertHistoryPage(*history, screen_.timing.pages));
}

void PageOpeners::openZemb() {
  // Each opening has its own client.
  push(std::make_unique<ZembPage>(std::make_shared<JenkinsService>(), screen_.timing.pages));
}

bool PageOpeners::closePage() {
  auto* nav = ui::Navigator::of(from_);
  // The bottom page is never popped; false tells the caller that nothing was closed.
  return nav && nav->depth() > 1 && nav->pop();
}

void PageOpeners::showVersionSummary() { spawn(versionSummary()); }

Task<void> PageOpeners::versionSummary() {
  const PackageInfo info = packageInfo();
  // Taken before the wait, since this object may be destroyed during it. Afterwards the token is
  // tested first, because reading stopped_ needs a living object.
  auto alive = alive_.token();
  AutoUpdateService& updates = screen_.autoUpdateService;
  co_await updates.check();
  if (alive.expired() || stopped_) co_return;
  const auto& offer = updates.availableUpdate();
  // The home:: is needed: the bare name would find this member function instead.
  const std::string text = home::versionSummary(
      info.version, info.buildNumber, offer ? std::optional(offer->version) : std::nullopt,
      updates.packaged(), deploySoundProblem());
  if (auto* snack = ui::SnackBar::of(from_)) snack->showMessage(text);
}

}  // namespace sentrel::home
