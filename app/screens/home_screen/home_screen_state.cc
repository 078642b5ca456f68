/*
 * Stacks the home page's layers over the hub and keeps them in step with the services. Changes in
 * the services, the alarm and the alerts call markNeedsBuild(), which requests a build(); that one
 * reads the current state afresh and sets every overlay from it. The constructor wires the layers,
 * makes the alarm, then runs start() and the first build, while the services' own requests wait
 * for the first frame. dispose() takes the whole arrangement down once, whether called directly or
 * by the destructor.
 */
#include "screens/home_screen/home_screen_state.h"

#include <algorithm>

#include "platform/sound_player.h"
#include "screens/home_screen/deploy_sound.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"

namespace sentrel {

// Here rather than with the screen: the screen's description stays below
// every part of the state that reads it.
std::unique_ptr<Gtk::Widget> HomeScreen::makePage() const {
  return std::make_unique<HomeScreenState>(*this);
}

// In this constructor plain widget is the parameter, which may be gone once it returns. Callbacks
// that run later, and parts that keep the screen, use this->widget, the member copy.
HomeScreenState::HomeScreenState(const HomeScreen& widget)
    : widget(widget),
      taps_(
          *this, [this] { spawn(_refresh()); }, widget.timing.gestures),
      hub_(home::looksOf(home::hubSlices()),
           home::HubActions{
               .open = [this](std::size_t slice) { pages_.openSlice(slice); },
               .versionSummary = [this] { pages_.showVersionSummary(); },
               .openZemb = [this] { pages_.openZemb(); },
           },
           taps_),
      indicator_(widget.ntfySseService),
      updateBanner_(widget.autoUpdateService),
      silence_(taps_, home::SilenceActions{
                          .silence =
                              [this](std::chrono::minutes span) {
                                // alarm_ is made in the constructor's body and reset in dispose(),
                                // so the callbacks wired up here check it before use.
                                if (alarm_) alarm_->silence(span);
                              },
                          .lift =
                              [this] {
                                if (alarm_) alarm_->liftSilence();
                              },
                      }),
      alerts_(
          home::AlertServices{.native = widget.alertListenerService,
                              .stream = widget.ntfySseService,
                              .versions = widget.deployVersionService},
          widget.timing.deploySoundPeriod,
          [this] { return !alarm_ || alarm_->audible(std::nullopt); },
          [this] { markNeedsBuild(); }),
      trends_(std::make_shared<TrendStore>(widget.timing.trends)),
      pages_(*this, this->widget, trends_),
      hubModel_(this->widget, [this] { markNeedsBuild(); }) {
  get_style_context()->add_class("sentrel-page");
  get_style_context()->add_class("home-page");
  // The visible window gives the page's style classes a surface to paint; keeping it below the
  // children lets their buttons receive events first.
  set_visible_window(true);
  set_above_child(false);

  // The layers, bottom to top.
  frame_.add(hub_);
  // The indicator, and under it the silence control with its menu.
  topRight_.set_halign(Gtk::ALIGN_END);
  topRight_.set_valign(Gtk::ALIGN_START);
  topRight_.set_margin_top(22);
  topRight_.set_margin_end(24);
  indicator_.set_halign(Gtk::ALIGN_END);
  topRight_.pack_start(indicator_, false, false);
  topRight_.pack_start(silence_, false, false);
  topRight_.show_all();
  deployCard_.set_valign(Gtk::ALIGN_START);
  deployCard_.set_margin_top(16);
  deployCard_.set_margin_start(16);
  deployCard_.set_margin_end(kCardClearOfIndicator);
  // A show_all() from outside must not reveal a card without an event: build() alone decides when
  // it shows. The banners and the refresh icon are set the same way.
  deployCard_.set_no_show_all(true);
  // A refusal in words makes the indicator wider: the card keeps clear of it.
  streamListener_ = ListenerHandle(widget.ntfySseService, [this] {
    const NtfySseService& stream = this->widget.ntfySseService;
    // Both conditions are needed: a stream that is down without a problem text keeps the margin at
    // 130, and only one with words to show widens it to 270.
    const bool words = !stream.connected() && !stream.problem().empty();
    const int margin = words ? kCardClearOfIndicatorWords : kCardClearOfIndicator;
    if (deployCard_.get_margin_end() != margin) deployCard_.set_margin_end(margin);
  });
  frame_.add_overlay(deployCard_);
  // Above the card: the silence menu opens downwards, over the card's end.
  frame_.add_overlay(topRight_);
  // The missed-alerts banner stands above the last alert, never under it.
  bottomBanners_.pack_start(missedBanner_, false, false);
  bottomBanners_.pack_start(alertBanner_, false, false);
  missedBanner_.set_no_show_all(true);
  alertBanner_.set_no_show_all(true);
  for (Gtk::Widget* banner :
       {static_cast<Gtk::Widget*>(&bottomBanners_), static_cast<Gtk::Widget*>(&updateBanner_)}) {
    banner->set_valign(Gtk::ALIGN_END);
    banner->set_margin_bottom(16);
    banner->set_margin_start(16);
    banner->set_margin_end(16);
    banner->set_no_show_all(true);
  }
  frame_.add_overlay(bottomBanners_);
  frame_.add_overlay(updateBanner_);
  // In the corner the indicator leaves: the page's centre is the disc.
  refreshIcon_.set_halign(Gtk::ALIGN_START);
  refreshIcon_.set_valign(Gtk::ALIGN_START);
  refreshIcon_.set_margin_top(16);
  refreshIcon_.set_margin_start(16);
  refreshIcon_.set_no_show_all(true);
  frame_.add_overlay(refreshIcon_);
  // The hub takes the band between the card at the top and the banners at
  // the bottom, so that neither ever covers a slice label or the disc.
  hub_.setRoom([this](int, int height) {
    constexpr double kGap = 8;
    auto cover = [height](Gtk::Widget& overlay) {
      if (!overlay.get_visible()) return 0.0;
      // What the overlay gets: its natural height, margins included.
      GtkRequisition natural{};
      gtk_widget_get_preferred_size(overlay.gobj(), nullptr, &natural);
      // An overlay taller than the page covers the page's height at most.
      return static_cast<double>(std::min(natural.height, height));
    };
    // Top and bottom are both positions measured from the page's top edge. On a page 1080 high, a
    // card needing 100 gives top = 108, and a banner needing 90 gives bottom = 1080 - 90 - 8 =
    // 982. An edge with no visible overlay keeps HubRoom's default.
    home::HubRoom room;
    if (const double top = cover(deployCard_); top > 0) room.top = top + kGap;
    // Both stand on the same bottom edge, so the taller one counts, not their sum.
    const double bottom = std::max(cover(bottomBanners_), cover(updateBanner_));
    if (bottom > 0) room.bottom = height - bottom - kGap;
    return room;
  });
  for (Gtk::Widget* overlay :
       {static_cast<Gtk::Widget*>(&deployCard_), static_cast<Gtk::Widget*>(&bottomBanners_),
        static_cast<Gtk::Widget*>(&updateBanner_)}) {
    // The hub's own size request knows nothing of the overlays, so it has to be told to ask for
    // its room again when one appears or goes.
    overlay->signal_show().connect([this] { hub_.queue_resize(); });
    overlay->signal_hide().connect([this] { hub_.queue_resize(); });
  }
  add(frame_);
  frame_.show();
  hub_.show();

  taps_.setAction(deployCard_, [this] { alerts_.dismissDeploy(); });
  taps_.setAction(alertBanner_, [this] { alerts_.dismissAlert(); });
  taps_.setAction(indicator_, [this] { pages_.openAlertHistory(); });
  taps_.setAction(missedBanner_, [this] {
    alerts_.clearMissed();
    pages_.openAlertHistory();
  });
  // The banner may have no tap action to offer; then none is wired.
  if (auto update = updateBanner_.tapAction()) taps_.setAction(updateBanner_, std::move(update));
  _keys = std::make_unique<HomeKeys>(
      *this, HomeKeyActions{.refresh = [this] { spawn(_refresh()); },
                            .toggleFullScreen = &HomeKeys::toggleFullScreen,
                            .closePage = [this] { return pages_.closePage(); }});

  AlarmOptions alarm = AlarmOptions::of(appSettings());
  // A clock given in the timing replaces the one from the settings, before the alarm takes the
  // options over.
  if (widget.timing.clock) alarm.now = widget.timing.clock;
  alarm_ = std::make_unique<ProblemAlarm>(
      widget.zabbix, std::move(alarm), [](const std::string& file) { sound::play(file); },
      widget.ntfySseService.history());
  alarmListener_ = ListenerHandle(*alarm_, [this] { markNeedsBuild(); });

  // The listeners are connected before the first build, so a change after it is not missed. That
  // build is run directly rather than requested, which fills the page at once.
  start();
  build();
}

HomeScreenState::~HomeScreenState() { dispose(); }

void HomeScreenState::start() {
  _refreshController = std::make_unique<ui::RotationController>(widget.timing.refreshTurn);
  refreshIcon_.setController(_refreshController.get());

  healthListener_ = ListenerHandle(widget.healthService, [this] { markNeedsBuild(); });
  zabbixListener_ = ListenerHandle(widget.zabbix, [this] { markNeedsBuild(); });
  versionsListener_ = ListenerHandle(widget.deployVersionService, [this] { markNeedsBuild(); });
  trends_->watch(widget.zabbix, widget.healthService);
  hub_.followTrends(trends_);

  alerts_.listen();

  // The first frame shows the services' current state; their requests (and
  // the network set-up the first one costs) come after it.
  startServices_ = std::make_unique<ui::AfterFirstFrame>([this] {
    // The kept samples first, so that the first poll joins them.
    trends_->load();
    checkDeploySound();
    widget.healthService.startRefreshing();
    widget.zabbix.startRefreshing();
    widget.deployVersionService.startRefreshing();
    widget.ntfySseService.start();
  });
}

void HomeScreenState::dispose() {
  // The flag is set before anything is torn down: from then on markNeedsBuild() does nothing, a
  // waiting _refresh() ends without touching the controller, and the destructor's second call
  // returns here.
  if (disposed_) return;
  disposed_ = true;
  if (_refreshController) _refreshController->stop();
  startServices_.reset();
  healthListener_.reset();
  streamListener_.reset();
  zabbixListener_.reset();
  versionsListener_.reset();
  trends_->dispose();  // writes the samples not written yet
  alerts_.stop();
  pages_.stop();
  hubModel_.stop();
  _silenceTimer.reset();
  // The listener goes before the alarm it is registered on.
  alarmListener_.reset();
  alarm_.reset();
  _keys.reset();
  // Last, the frame ticker that turned the refresh icon.
  refreshIcon_.setController(nullptr);
  // The icon holds this controller as a bare pointer, so it had to let go of it before the
  // controller is destroyed.
  _refreshController.reset();
  rebuildSoon_.cancel();
}

// Starts the three refreshes without awaiting them: the icon turns for refreshIconTime, 800 ms by
// default, however long the requests take.
Task<void> HomeScreenState::_refresh() {
  _refreshing = true;
  markNeedsBuild();
  _refreshController->repeat();
  spawn(widget.healthService.refresh());
  spawn(widget.zabbix.refresh());
  spawn(widget.deployVersionService.refresh());
  // Taken before the wait, because the page may be destroyed during it. Afterwards the token is
  // tested first: disposed_ is a member and may only be read while the page still exists.
  auto alive = alive_.token();
  co_await delay(widget.timing.refreshIconTime);
  if (alive.expired() || disposed_) co_return;
  _refreshController->stop();
  _refreshing = false;
  markNeedsBuild();
}

void HomeScreenState::markNeedsBuild() {
  if (!disposed_) rebuildSoon_.request();
}

void HomeScreenState::buildNow() { rebuildSoon_.now(); }

void HomeScreenState::build() {
  ++builds_;
  // The builder is given the model now on screen and returns the one to show next.
  hub_.update(hubModel_.build(hub_.model()));
  const auto& lastAlert = alerts_.lastAlert();
  const auto& lastDeploy = alerts_.lastDeploy();
  const int missed = alerts_.missedWhileStopped();
  // A new text may change an overlay's height, and with it the hub's room.
  if (lastDeploy != shownDeploy_ || lastAlert != shownAlert_) hub_.queue_resize();
  if (missed != shownMissed_) hub_.queue_resize();
  // Kept as copies, so that the next build can tell a new text from one already on screen and
  // spare the hub a layout.
  shownDeploy_ = lastDeploy;
  shownAlert_ = lastAlert;
  shownMissed_ = missed;
  if (missed > 0) {
    // The text is set before the banner is shown, so it does not appear with the previous one; the
    // card and the alert below follow the same order.
    missedBanner_.setCount(missed);
    missedBanner_.show();
  } else {
    missedBanner_.hide();
  }
  if (lastDeploy) {
    deployCard_.setEvent(*lastDeploy);
    deployCard_.show();
  } else {
    deployCard_.hide();
  }
  if (lastAlert) {
    alertBanner_.setAlert(*lastAlert);
    alertBanner_.show();
  } else {
    alertBanner_.hide();
  }
  // The box hides when both banners do. Left visible and empty, it would still count its bottom
  // margin of 16, and with the gap of 8 the hub would give up 24 pixels for nothing.
  bottomBanners_.set_visible(missed > 0 || lastAlert);
  refreshIcon_.set_visible(_refreshing);
  if (alarm_) {
    // The alarm's own clock, so that the end of the silence and the present are compared on one
    // time scale, also when the timing supplies the clock.
    const auto now = alarm_->options().now();
    const auto next = silence_.update(alarm_->silencedUntil(), now);
    // Each build drops the previous timer, so at most one is pending, and none once there is no
    // next change.
    _silenceTimer.reset();
    if (next) {
      // Rounded up so that the timer does not fire just before the change: 1500.4 ms waits 1501. A
      // change already due waits 1 ms, and one 90 minutes away waits an hour, after which the next
      // build works out the remaining 30 minutes.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
      _silenceTimer = Timer::once(std::clamp(wait, std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(std::chrono::hours(1))),
                                  [this] { markNeedsBuild(); });
    }
  }
  refreshIcon_.setController(_refreshController.get());
}

}  // namespace sentrel
