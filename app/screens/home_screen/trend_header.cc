/*
 * Builds a large chart, passes it the shared store and the kind of series to follow, and gives it
 * a fixed key by which a rebuild can match it.
 */
#include "screens/home_screen/trend_header.h"

#include "services/trend_store.h"
#include "ui/reconcile.h"
#include "ui/trend_chart.h"

namespace sentrel::home {

std::unique_ptr<Gtk::Widget> _buildTrendHeader(std::shared_ptr<TrendStore> store,
                                               trend::Kind kind) {
  auto chart = std::make_unique<ui::TrendChart>(ui::TrendChart::Size::large);
  chart->follow(std::move(store), kind);
  chart->set_margin_bottom(14);
  ui::setKey(*chart, "trend");
  return chart;
}

}  // namespace sentrel::home
