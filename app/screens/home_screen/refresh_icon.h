// The spinning refresh icon in the page's centre. It turns with the page's
// rotation controller on the frame clock, and asks for frames only while it
// is shown and turning.
#pragma once

#include <gtkmm.h>

#include "ui/rotation.h"

namespace sentrel::home {

class RefreshIcon : public Gtk::DrawingArea {
 public:
  RefreshIcon();
  ~RefreshIcon() override;

  // The controller whose value turns the icon; not owned.
  void setController(ui::RotationController* controller);
  // Frames drawn while turning (benchmarks, tests).
  int frames() const { return frames_; }
  double lastTurn() const { return lastTurn_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void updateTicking();
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);

  ui::RotationController* controller_ = nullptr;
  guint tick_ = 0;
  int frames_ = 0;
  double lastTurn_ = 0;
};

}  // namespace sentrel::home
