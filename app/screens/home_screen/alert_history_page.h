// The alert history: every alert and deploy announcement of the last day,
// newest first, with its publish time, priority and whether it was missed,
// and the spans in which alerts may be missing.
#pragma once

#include <chrono>
#include <memory>

#include "screens/home_screen/detail_page.h"
#include "services/alert_history.h"

namespace sentrel::home {

// The page's items from the history as it is now.
Items alertHistoryItems(const AlertHistory& history);
// One entry's first line: "14:02 · P4 · ALERT".
std::string alertHistoryMeta(const AlertEvent& event);

std::unique_ptr<DetailPage> makeAlertHistoryPage(AlertHistory& history, PageTiming timing = {});

}  // namespace sentrel::home
