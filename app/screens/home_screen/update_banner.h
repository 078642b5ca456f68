// The update offer at the bottom of the home page; follows the update service
// on its own, without a rebuild of the page.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "sentrel/engine/notifier.h"
#include "services/auto_update_service.h"
#include "ui/icons.h"
#include "ui/tiles.h"

namespace sentrel::home {

// "Updating... 42%" while an update runs, else "v1.5.0 available — tap to update",
// below the failure of the last attempt when there is one. A packaged
// installation says "v1.5.0 available through the package manager — tap to
// dismiss".
std::string updateText(bool isUpdating, double progress, const std::string& version,
                       const std::string& failure = "", bool viaPackageManager = false);

// The disc's summary: "v1.4.0+57 — up to date", "v1.4.0+57 → v1.5.0 available"
// or, packaged, "v1.4.0+57 → v1.5.0 available through the package manager";
// a second line "Deploy sound cannot play: <why>" when it cannot.
std::string versionSummary(const std::string& version, const std::string& buildNumber,
                           const std::optional<std::string>& offered, bool viaPackageManager,
                           const std::string& soundProblem = "");

class UpdateBanner : public ui::TintedButton {
 public:
  explicit UpdateBanner(AutoUpdateService& service);
  // What a tap does: start the update, unless one runs; in a packaged
  // installation, which the package manager updates, dismiss the notice.
  std::function<void()> tapAction();

  std::string text() const { return text_.get_text(); }

 private:
  void rebuild();

  AutoUpdateService& service_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 16};
  ui::Icon icon_;
  Gtk::Label text_;
  ListenerHandle listener_;
};

}  // namespace sentrel::home
