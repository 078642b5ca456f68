// The home screen's hub slices, one entry each: what it shows, how it reads
// to a screen reader and which page it opens. A new slice is one more entry
// and its page; the ring, the labels and the taps follow the table.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "screens/home_screen/hub.h"
#include "screens/home_screen/status_colors.h"

namespace sentrel {
class HomeScreen;
class PollingService;
class TrendStore;
}  // namespace sentrel

namespace sentrel::home {

// The places of the table's entries.
enum class HubSlice { health = 0, monitor = 1, versions = 2 };

struct Slice {
  SliceLook look;
  // The service behind it: whether it is set up, and how old its data is.
  const PollingService& (*source)(const HomeScreen& screen);
  // Its count, state in words and colour, and what a reader hears. The
  // stale mark and "not set up" are the hub model's, alike for every slice.
  void (*describe)(const HomeScreen& screen, const HubInputs& in, SliceModel& model);
  // The page a tap opens.
  std::unique_ptr<Gtk::Widget> (*page)(const HomeScreen& screen,
                                       const std::shared_ptr<TrendStore>& trends);
};

const std::vector<Slice>& hubSlices();
std::vector<SliceLook> looksOf(const std::vector<Slice>& slices);

}  // namespace sentrel::home
