/*
 * Words the offer of a newer version and shows it in a banner. updateText and versionSummary build
 * their text from plain values alone. UpdateBanner listens to the update service, and on each
 * notification rebuild reads the offer, progress and last failure afresh, then either hides the
 * banner or sets its text and accessible name.
 */
#include "screens/home_screen/update_banner.h"

#include <algorithm>

#include "sentrel/engine/task.h"
#include "ui/page_kit.h"
#include "ui/text_color.h"

namespace sentrel::home {

namespace {
constexpr const char* kViaPackageManager = " through the package manager";
}  // namespace

std::string updateText(bool isUpdating, double progress, const std::string& version,
                       const std::string& failure, bool viaPackageManager) {
  if (isUpdating) {
    // The clamp keeps odd progress values out of the text, and the cast below cuts the fraction
    // off: 0.429 reads 42%, and 0.999 still reads 99%.
    const double percent = std::clamp(progress, 0.0, 1.0) * 100;
    return "Updating... " + std::to_string(static_cast<long long>(percent)) + "%";
  }
  // An empty version stands for no offer. A failure is then shown alone, without a blank second
  // line.
  const std::string offer = version.empty()     ? ""
                            : viaPackageManager ? "v" + version + " available" +
                                                      kViaPackageManager + " \u2014 tap to dismiss"
                                                : "v" + version + " available \u2014 tap to update";
  if (failure.empty()) return offer;
  return offer.empty() ? failure : failure + "\n" + offer;
}

std::string versionSummary(const std::string& version, const std::string& buildNumber,
                           const std::optional<std::string>& offered, bool viaPackageManager,
                           const std::string& soundProblem) {
  std::string text = "v" + version + "+" + buildNumber;
  if (!offered)
    text += " \u2014 up to date";
  else
    text += " \u2192 v" + *offered + " available" + (viaPackageManager ? kViaPackageManager : "");
  if (!soundProblem.empty()) text += "\nDeploy sound cannot play: " + soundProblem;
  return text;
}

// listener_ is the last member, so it is destroyed before the label that its callback writes to.
UpdateBanner::UpdateBanner(AutoUpdateService& service)
    : ui::TintedButton({.radius = 18, .padding = 18, .backdrop = true}, "update-available"),
      service_(service),
      icon_("system_update", 28, "update-available"),
      listener_(service, [this] { rebuild(); }) {
  get_style_context()->add_class("update-banner");
  text_.get_style_context()->add_class("update-text");
  text_.set_xalign(0);
  ui::limitLines(text_, 3);
  ui::setColorClass(text_, "update-available");
  row_.pack_start(icon_, false, false);
  row_.pack_start(text_, true, true);
  add(row_);
  row_.show_all();
  // Set after the row's children are shown: a show_all from the page would otherwise bring back a
  // banner that rebuild has hidden, while the plain show() in rebuild does not reach the children.
  set_no_show_all(true);
  rebuild();
}

std::function<void()> UpdateBanner::tapAction() {
  // A packaged installation is updated by the package manager: a tap only
  // puts the notice of this version away.
  if (service_.packaged()) return [this] { service_.dismissNotice(); };
  // Whether an update runs is asked at the tap, not when the action is made, so one action can be
  // kept across updates.
  return [this] {
    if (!service_.isUpdating()) spawn(service_.update());
  };
}

void UpdateBanner::rebuild() {
  // A dismissed notice in a packaged installation counts as no offer, yet a failure still brings
  // the banner up. The conditional yields a temporary, which the reference keeps alive to the end
  // of the function.
  const auto& offer = service_.packaged() && !service_.noticeShown() ? std::optional<UpdateInfo>()
                                                                     : service_.availableUpdate();
  if (!offer && service_.lastFailure().empty()) {
    hide();
    return;
  }
  ui::setText(text_,
              updateText(service_.isUpdating(), service_.progress(), offer ? offer->version : "",
                         service_.lastFailure(), service_.packaged()));
  ui::setAccessibleName(*this, "Update: " + text_.get_text());
  show();
}

}  // namespace sentrel::home
