// The larger trend line under a page's header line (Monitor, Health).
#pragma once

#include <gtkmm.h>

#include <memory>

#include "services/trend.h"

namespace sentrel {
class TrendStore;
}

namespace sentrel::home {

// Follows the store's series of that kind; the page keeps the one on screen
// through its rebuilds (key "trend").
std::unique_ptr<Gtk::Widget> _buildTrendHeader(std::shared_ptr<TrendStore> store, trend::Kind kind);

}  // namespace sentrel::home
