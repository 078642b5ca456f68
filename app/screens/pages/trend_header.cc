/*
 * Stacks a large trend chart, following one kind of the store's data, above an existing view and
 * returns the pair as one widget.
 */
#include "screens/pages/trend_header.h"

#include "services/trend_store.h"
#include "ui/trend_chart.h"

namespace sentrel::home {

std::unique_ptr<Gtk::Widget> withTrendHeader(std::unique_ptr<Gtk::Widget> view,
                                             std::shared_ptr<TrendStore> store, trend::Kind kind) {
  auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* chart = Gtk::manage(new ui::TrendChart(ui::TrendChart::Size::large));
  chart->follow(std::move(store), kind);
  chart->set_margin_bottom(14);
  box->pack_start(*chart, false, false);
  // The view passes from the unique_ptr to the box, which then deletes it.
  box->pack_start(*Gtk::manage(view.release()), true, true);
  box->show_all();
  return box;
}

}  // namespace sentrel::home
