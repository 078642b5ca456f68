#include "ui/keyed_list.h"

#include <set>

namespace sentrel::ui {

std::vector<std::string> uniqueKeys(std::vector<std::string> keys) {
  std::map<std::string, int> seen;
  std::set<std::string> taken(keys.begin(), keys.end());
  for (auto& key : keys) {
    const int n = ++seen[key];
    if (n == 1) continue;
    // A made key never takes one the model already has ("a#2" given twice).
    std::string made;
    for (int i = n;; ++i) {
      made = key + "#" + std::to_string(i);
      if (taken.insert(made).second) break;
    }
    key = std::move(made);
  }
  return keys;
}

namespace {

// The widget as the container holds it: a flow box wraps each in a child.
GtkWidget* slotOf(Gtk::Container& container, Gtk::Widget& widget) {
  GtkWidget* w = widget.gobj();
  GtkWidget* parent = gtk_widget_get_parent(w);
  if (GTK_IS_FLOW_BOX(container.gobj()) && parent && GTK_IS_FLOW_BOX_CHILD(parent)) return parent;
  return w;
}

bool isIn(Gtk::Container& container, Gtk::Widget& widget) {
  GtkWidget* slot = slotOf(container, widget);
  return gtk_widget_get_parent(slot) == GTK_WIDGET(container.gobj());
}

}  // namespace

void takeOut(Gtk::Container& container, Gtk::Widget& widget) {
  if (!isIn(container, widget)) return;
  GtkWidget* slot = slotOf(container, widget);
  if (slot != widget.gobj()) {
    // The row stays ours; its wrapper goes with the flow box's ownership.
    gtk_container_remove(GTK_CONTAINER(slot), widget.gobj());
  }
  gtk_container_remove(GTK_CONTAINER(container.gobj()), slot);
}

bool placeInOrder(Gtk::Container& container, const std::vector<Gtk::Widget*>& order) {
  // The container holds these rows only.
  GtkWidget* c = GTK_WIDGET(container.gobj());
  bool moved = false;
  if (GTK_IS_FLOW_BOX(c)) {
    GtkFlowBox* flow = GTK_FLOW_BOX(c);
    for (std::size_t i = 0; i < order.size(); ++i) {
      Gtk::Widget& row = *order[i];
      GtkFlowBoxChild* at = gtk_flow_box_get_child_at_index(flow, static_cast<int>(i));
      if (at && gtk_bin_get_child(GTK_BIN(at)) == row.gobj()) continue;
      if (isIn(container, row)) {
        // A flow box cannot move a child: its wrapper goes out and back in.
        GtkWidget* slot = slotOf(container, row);
        g_object_ref(slot);
        gtk_container_remove(GTK_CONTAINER(c), slot);
        gtk_flow_box_insert(flow, slot, static_cast<int>(i));
        g_object_unref(slot);
        moved = true;
      } else {
        gtk_flow_box_insert(flow, row.gobj(), static_cast<int>(i));
        row.show();
        if (GtkWidget* slot = gtk_widget_get_parent(row.gobj())) gtk_widget_show(slot);
      }
    }
    return moved;
  }
  auto* box = dynamic_cast<Gtk::Box*>(&container);
  if (!box) {
    for (Gtk::Widget* row : order)
      if (!isIn(container, *row)) {
        container.add(*row);
        row->show();
      }
    return false;
  }
  // The rows already shown, in the order they are; a move is a change of
  // their order, not a new row taking its place among them.
  const auto before = box->get_children();
  std::vector<Gtk::Widget*> kept;
  for (Gtk::Widget* row : order)
    if (isIn(container, *row)) kept.push_back(row);
  moved = kept != before;
  for (Gtk::Widget* row : order)
    if (!isIn(container, *row)) {
      box->pack_start(*row, false, false);
      row->show();
    }
  if (box->get_children() == order) return moved;
  for (std::size_t i = 0; i < order.size(); ++i) box->reorder_child(*order[i], static_cast<int>(i));
  return moved;
}

}  // namespace sentrel::ui
