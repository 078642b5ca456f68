// The larger trend line under a page's header line (Monitor, Health).
#pragma once

#include <gtkmm.h>

#include <memory>

#include "services/trend.h"

namespace sentrel {
class TrendStore;
}

namespace sentrel::home {

// The view with the store's trend line of that kind above it; the line
// follows the store for as long as the page lives.
std::unique_ptr<Gtk::Widget> withTrendHeader(std::unique_ptr<Gtk::Widget> view,
                                             std::shared_ptr<TrendStore> store, trend::Kind kind);

}  // namespace sentrel::home
