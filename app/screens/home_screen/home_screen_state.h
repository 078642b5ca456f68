// The home screen's state: the page's layers, how it starts and stops the
// services' work, and when it builds again. The alert reactions, the hub's
// model, the pages it opens and the keys are parts of their own.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "screens/home_screen/alert_reactions.h"
#include "screens/home_screen/connection_indicator.h"
#include "screens/home_screen/deploy_card.h"
#include "screens/home_screen/home_keys.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/hub.h"
#include "screens/home_screen/hub_model_builder.h"
#include "screens/home_screen/hub_slices.h"
#include "screens/home_screen/last_alert_banner.h"
#include "screens/home_screen/missed_banner.h"
#include "screens/home_screen/page_openers.h"
#include "screens/home_screen/problem_alarm.h"
#include "screens/home_screen/refresh_icon.h"
#include "screens/home_screen/silence_control.h"
#include "screens/home_screen/update_banner.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/timer.h"
#include "services/alert_event.h"
#include "services/trend_store.h"
#include "ui/after_first_frame.h"
#include "ui/alive_guard.h"
#include "ui/gestures.h"
#include "ui/rebuild_soon.h"
#include "ui/rotation.h"

namespace sentrel {

class HomeScreenState : public Gtk::EventBox {
 public:
  explicit HomeScreenState(const HomeScreen& widget);
  ~HomeScreenState() override;

  const HomeScreen widget;

  void dispose();

  // What the operator sees, for tests and assistive checks: the last alert
  // and deploy shown, whether the deploy sound rings, whether a refresh runs.
  const std::optional<AlertEvent>& lastAlert() const { return alerts_.lastAlert(); }
  const std::optional<AlertEvent>& lastDeploy() const { return alerts_.lastDeploy(); }
  bool deploySoundRinging() const { return alerts_.deploySoundRinging(); }
  bool refreshing() const { return _refreshing; }
  int missedWhileStopped() const { return alerts_.missedWhileStopped(); }

  // Marks the state changed: the page is built again before the next frame.
  void markNeedsBuild();
  // Builds now (tests use it to skip the wait).
  void buildNow();
  int builds() const { return builds_; }
  bool buildPending() const { return rebuildSoon_.pending(); }

  // The frame's layers, for tests and benchmarks.
  home::Hub& hub() { return hub_; }
  home::ConnectionIndicator& connectionIndicator() { return indicator_; }
  home::DeployCard& deployCard() { return deployCard_; }
  home::LastAlertBanner& lastAlertBanner() { return alertBanner_; }
  home::MissedBanner& missedBanner() { return missedBanner_; }
  home::UpdateBanner& updateBanner() { return updateBanner_; }
  home::RefreshIcon& refreshIcon() { return refreshIcon_; }
  home::SilenceControl& silenceControl() { return silence_; }
  // The one decision to ring, for problems and deploys.
  ProblemAlarm& alarm() { return *alarm_; }
  // The trend samples of Monitor and Health, shared with the pages opened.
  TrendStore& trends() { return *trends_; }

 private:
  bool _refreshing = false;
  std::unique_ptr<ui::RotationController> _refreshController;
  std::unique_ptr<HomeKeys> _keys;

  Task<void> _refresh();

  void start();
  void build();

  // Before the hub and the overlays, whose buttons it wires.
  ui::DoubleTapPage taps_;
  Gtk::Overlay frame_;
  home::Hub hub_;
  home::ConnectionIndicator indicator_;
  home::DeployCard deployCard_;
  Gtk::Box bottomBanners_{Gtk::ORIENTATION_VERTICAL, 12};
  home::MissedBanner missedBanner_;
  home::LastAlertBanner alertBanner_;
  home::UpdateBanner updateBanner_;
  home::RefreshIcon refreshIcon_;
  Gtk::Box topRight_{Gtk::ORIENTATION_VERTICAL, 10};
  home::SilenceControl silence_;
  home::AlertReactions alerts_;
  std::unique_ptr<ProblemAlarm> alarm_;
  ListenerHandle alarmListener_;
  // Builds again when the silence's minutes left change.
  std::unique_ptr<Timer> _silenceTimer;

  std::optional<AlertEvent> shownAlert_, shownDeploy_;  // what the overlays show
  int shownMissed_ = 0;
  ListenerHandle healthListener_, zabbixListener_, versionsListener_, streamListener_;
  // The deploy card's right margin, clear of the indicator, and of its words
  // when the stream is refused.
  static constexpr int kCardClearOfIndicator = 130;
  static constexpr int kCardClearOfIndicatorWords = 270;
  std::shared_ptr<TrendStore> trends_;
  home::PageOpeners pages_;
  home::HubModelBuilder hubModel_;
  std::unique_ptr<ui::AfterFirstFrame> startServices_;
  ui::RebuildSoon rebuildSoon_{[this] { build(); }};
  int builds_ = 0;
  bool disposed_ = false;
  ui::AliveGuard alive_;
};

}  // namespace sentrel
