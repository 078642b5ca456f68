/*
 * Builds a speaker button with a menu of silence choices below it, and shows the state it is
 * given. A tap on a choice closes the menu and calls the owner's callback; the display itself
 * changes only through update(). The owner passes the silence's end to update() and calls it again
 * at the time it returns, so that the minutes left stay right.
 */
#include "screens/home_screen/silence_control.h"

#include "services/alert_history.h"
#include "ui/text_color.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

// Shared set-up of the menu's buttons. A click is handed to ui::runAction; what each button does
// is set through taps in the constructor.
void choice(Gtk::Button& button, const std::string& text, const std::string& spoken) {
  button.set_relief(Gtk::RELIEF_NONE);
  button.get_style_context()->add_class("tinted");
  button.get_style_context()->add_class("silence-choice");
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->get_style_context()->add_class("silence-choice-text");
  button.add(*label);
  button.signal_clicked().connect([&button] { ui::runAction(GTK_WIDGET(button.gobj())); });
  ui::setAccessibleName(button, spoken);
  button.show_all();
}

}  // namespace

SilenceControl::SilenceControl(ui::DoubleTapPage& taps, SilenceActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      actions_(std::move(actions)),
      icon_("volume_up", 22, "white-40") {
  get_style_context()->add_class("silence-control");
  button_.set_relief(Gtk::RELIEF_NONE);
  button_.get_style_context()->add_class("tinted");
  button_.get_style_context()->add_class("silence-button");
  button_.signal_clicked().connect([this] { ui::runAction(GTK_WIDGET(button_.gobj())); });
  left_.get_style_context()->add_class("silence-left");
  // A show_all() from a parent must not reveal the minutes while the sound is on; update() alone
  // shows them.
  left_.set_no_show_all(true);
  row_.pack_start(icon_, false, false);
  row_.pack_start(left_, false, false);
  row_.set_halign(Gtk::ALIGN_END);
  button_.add(row_);
  button_.set_halign(Gtk::ALIGN_END);
  pack_start(button_, false, false);

  menu_.get_style_context()->add_class("silence-menu");
  menu_.set_halign(Gtk::ALIGN_END);
  until_.get_style_context()->add_class("silence-until");
  ui::setColorClass(until_, "attention");
  until_.set_no_show_all(true);
  menu_.pack_start(until_, false, false);
  choice(short_, "15 min", "Silence every sound for 15 minutes");
  choice(long_, "1 hour", "Silence every sound for 1 hour");
  choice(lift_, "Sound on", "Sound on again");
  // Set only after choice(), whose show_all() would otherwise skip this button and leave its label
  // hidden.
  lift_.set_no_show_all(true);
  for (Gtk::Button* b : {&short_, &long_, &lift_}) menu_.pack_start(*b, false, false);
  // Keeps the menu closed until showMenu() opens it, even when a parent calls show_all().
  menu_.set_no_show_all(true);
  pack_start(menu_, false, false);
  icon_.show();
  row_.show();
  button_.show();

  taps.setAction(button_, [this] { showMenu(!menu_.get_visible()); });
  // Copied into both actions below, since they outlive this constructor.
  auto silenceFor = [this](std::chrono::minutes span) {
    showMenu(false);
    if (actions_.silence) actions_.silence(span);
  };
  taps.setAction(short_, [silenceFor] { silenceFor(kShort); });
  taps.setAction(long_, [silenceFor] { silenceFor(kLong); });
  taps.setAction(lift_, [this] {
    showMenu(false);
    if (actions_.lift) actions_.lift();
  });
  // Starts in the sound-on state, which also hides the lift button that choice() has just shown.
  update(std::nullopt, Clock::now());
}

void SilenceControl::showMenu(bool shown) { menu_.set_visible(shown); }

std::optional<SilenceControl::Clock::time_point> SilenceControl::update(
    std::optional<Clock::time_point> until, Clock::time_point now) {
  // An end that has been reached reads as sound on, even if the caller still passes it.
  const bool silenced = until && *until > now;
  icon_.set(silenced ? "volume_off" : "volume_up", silenced ? "attention" : "white-40");
  left_.set_visible(silenced);
  until_.set_visible(silenced);
  lift_.set_visible(silenced);
  if (!silenced) {
    ui::setAccessibleName(button_, "Sound on. Silence every sound");
    return std::nullopt;
  }
  // Whole minutes left, rounded up: "1m" until the very end.
  const auto left = std::chrono::ceil<std::chrono::minutes>(*until - now);
  const std::string minutes = std::to_string(left.count());
  const std::string at =
      localClock(std::chrono::floor<std::chrono::seconds>(until->time_since_epoch()).count());
  if (left_.get_text() != minutes + "m") left_.set_text(minutes + "m");
  ui::setColorClass(left_, "attention");
  if (until_.get_text() != "Silenced until " + at) until_.set_text("Silenced until " + at);
  ui::setAccessibleName(button_, "Sound silenced until " + at + ", " + minutes +
                                     (left.count() == 1 ? " minute" : " minutes") + " left");
  // The moment one minute less is left. With 14 min 20 s to go the text is "15m" and the result
  // lies 20 s ahead, when exactly 14 minutes remain. In the last minute it is the end itself, when
  // the next update shows the sound as on.
  return *until - (left - std::chrono::minutes(1));
}

}  // namespace sentrel::home
