// Keeps one row widget per key in a box or a flow box, in the model's order.
// A new key makes a row, a kept key updates its row (Row::update(const
// Model&) sets every property the row shows), a key that went takes its row
// away; rows move only when the order changed. What the operator holds,
// presses or has focused stays the same widget through every refresh.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sentrel::ui {

// The keys made unique by place: the second "a" becomes "a#2", the third
// "a#3", so that rows sharing a key are told apart by their order.
std::vector<std::string> uniqueKeys(std::vector<std::string> keys);

// Puts the widgets in the container (a Gtk::Box or a Gtk::FlowBox that holds
// nothing else) in this order, adding the ones it lacks at their place; true
// when widgets already there changed their order.
bool placeInOrder(Gtk::Container& container, const std::vector<Gtk::Widget*>& order);
// Takes the widget out of the container (for a flow box, out of its child).
void takeOut(Gtk::Container& container, Gtk::Widget& widget);

template <class Row, class Model>
class KeyedList {
 public:
  using KeyOf = std::function<std::string(const Model&)>;
  using Make = std::function<std::unique_ptr<Row>()>;

  KeyedList(Gtk::Container& container, KeyOf keyOf, Make make)
      : container_(container), keyOf_(std::move(keyOf)), make_(std::move(make)) {}
  KeyedList(const KeyedList&) = delete;
  KeyedList& operator=(const KeyedList&) = delete;
  ~KeyedList() {
    for (auto& [key, row] : rows_) takeOut(container_, *row);
  }

  void update(const std::vector<Model>& models) {
    std::vector<std::string> keys;
    keys.reserve(models.size());
    for (const auto& model : models) keys.push_back(keyOf_(model));
    keys = uniqueKeys(std::move(keys));
    std::map<std::string, std::unique_ptr<Row>> next;
    std::vector<Gtk::Widget*> order;
    order_.clear();
    for (std::size_t i = 0; i < models.size(); ++i) {
      std::unique_ptr<Row> row;
      if (auto it = rows_.find(keys[i]); it != rows_.end()) {
        row = std::move(it->second);
        rows_.erase(it);
      } else {
        row = make_();
      }
      row->update(models[i]);
      order.push_back(row.get());
      order_.push_back(row.get());
      next.emplace(keys[i], std::move(row));
    }
    for (auto& [key, row] : rows_) takeOut(container_, *row);
    rows_ = std::move(next);
    if (placeInOrder(container_, order)) ++moves_;
  }

  // The rows on screen, in order.
  const std::vector<Row*>& rows() const { return order_; }
  // Times rows already shown had to move (tests: only when the order changed).
  int moves() const { return moves_; }

 private:
  Gtk::Container& container_;
  KeyOf keyOf_;
  Make make_;
  std::map<std::string, std::unique_ptr<Row>> rows_;
  std::vector<Row*> order_;
  int moves_ = 0;
};

}  // namespace sentrel::ui
