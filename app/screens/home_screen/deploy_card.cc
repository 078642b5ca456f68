/*
 * Shows a deploy announcement as a tinted button, with an icon beside a title and a message. The
 * constructor lays the widgets out once; setEvent() then refills the same widgets for each event,
 * in a normal or a failed look.
 */
#include "screens/home_screen/deploy_card.h"

#include <chrono>
#include <regex>

#include "ui/age_text.h"
#include "ui/page_kit.h"
#include "ui/text_color.h"

namespace sentrel::home {

std::string deployTitle(const std::string& title) {
  // "[DEPLOY_FAILED] api 2.1" becomes "api 2.1", but "[DEPLOY FAILED] api" stays whole, since \w
  // does not match the blank.
  static const std::regex tag(R"(^\[DEPLOY\w*\]\s*)");
  return std::regex_replace(title, tag, "", std::regex_constants::format_first_only);
}

bool deployFailed(const AlertEvent& event) {
  // Needs the raw title: the word may stand only in the tag that deployTitle() cuts off. The match
  // is case-sensitive.
  return event.title.find("FAILED") != std::string::npos;
}

DeployCard::DeployCard()
    : ui::TintedButton({.radius = 18, .padding = 20, .backdrop = true}, "deployed"),
      icon_("rocket_launch", 40, "deployed") {
  get_style_context()->add_class("deploy-card");
  title_.get_style_context()->add_class("deploy-title");
  message_.get_style_context()->add_class("deploy-message");
  title_.set_xalign(0);
  ui::limitLines(title_, 2);
  message_.set_xalign(0);
  ui::limitLines(message_, 1);
  ui::setColorClass(message_, "white-60");
  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.pack_start(title_, false, false);
  column_.pack_start(message_, false, false);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(icon_, false, false);
  row_.pack_start(column_, true, true);
  add(row_);
  // Shows the contents only; the card's own visibility is left to its owner.
  row_.show_all();
}

void DeployCard::setEvent(const AlertEvent& event) {
  const bool failed = deployFailed(event);
  setTint(failed ? "deploy-failed" : "deployed");
  icon_.set(failed ? "error_outline" : "rocket_launch", failed ? "deploy-failed" : "deployed");
  ui::setText(title_, deployTitle(event.title));
  // A late one says how old it is before anything else.
  std::string message = event.message;
  // A time of 0 or less gives no age, even for a missed event.
  if (event.missed != AlertMissed::No && event.time > 0) {
    const auto published = std::chrono::system_clock::time_point(std::chrono::seconds(event.time));
    const std::string age =
        "published " + agoText(std::chrono::system_clock::now() - published) + " ago";
    message = message.empty() ? age : age + " · " + message;
  }
  ui::setText(message_, message);
  // Hidden when empty, so that the title is centred alone and messageText() returns "".
  message_.set_visible(!message.empty());
  ui::setAccessibleName(*this, std::string(failed ? "Failed deploy: " : "Deploy: ") +
                                   title_.get_text() + (message.empty() ? "" : ". " + message) +
                                   ". Tap to silence");
}

}  // namespace sentrel::home
