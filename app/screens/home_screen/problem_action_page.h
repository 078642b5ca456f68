// The action page of one Zabbix problem: acknowledge or unacknowledge it,
// suppress it or lift the suppression, close it where its trigger allows.
// Each action is one acknowledge call, which also refreshes the problem list.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screens/home_screen/scroll_page.h"
#include "sentrel/engine/task.h"
#include "services/zabbix_service.h"

namespace sentrel::home {

struct ProblemAction {
  std::string label;       // on the button, and what an assistive client reads
  std::uint32_t color;     // the button's tint
  std::string colorClass;  // its text: "action-ack", "action-undo", ...
  int action;              // the acknowledge call's action code
  std::optional<std::chrono::seconds> suppressFor;
  std::string message = {};   // sent with the acknowledgement
  std::string runLabel = {};  // the result line's word when not the label ("Ack")
};

// The buttons for a problem as it was when its tile was tapped, in order.
// Without suppress (servers before 6.2) the suppress buttons are left out.
// With messages, acknowledging is one button per message and one with none
// ("Ack · Looking into it", ..., "Ack · No message").
std::vector<ProblemAction> problemActions(const ZabbixProblem& problem,
                                          bool suppressSupported = true,
                                          const std::vector<std::string>& ackMessages = {});

// One line of a problem's updates: "mira.k · 12m · Acknowledged, message".
std::string acknowledgeLine(const ZabbixAcknowledge& ack,
                            std::chrono::system_clock::time_point now);

class ProblemActionPage : public ScrollPage {
 public:
  ProblemActionPage(ZabbixProblem problem, ZabbixService& service, std::uint32_t color,
                    PageTiming timing = {});
  ~ProblemActionPage() override;

  const ZabbixProblem problem;
  ZabbixService& service;
  const std::uint32_t color;
  // Whether the server knew suppress when the page opened.
  const bool suppressSupported;

  std::optional<std::string> _result;
  // Whether _result reports a failure: its colour follows this, not its text.
  bool _failed = false;
  bool _busy = false;

  // Runs one action; does nothing while another runs. Never fails.
  Task<void> _run(std::string label, int action,
                  std::optional<std::chrono::seconds> suppressFor = std::nullopt,
                  std::string message = {});

  // The buttons on screen (tests tap them).
  const std::vector<Gtk::Widget*>& buttons() const { return buttons_; }

 protected:
  void buildItems() override;
  void afterBuild() override;

 private:
  std::unique_ptr<Gtk::Widget> _button(const ProblemAction& action);

  std::vector<Gtk::Widget*> buttons_;
};

}  // namespace sentrel::home
