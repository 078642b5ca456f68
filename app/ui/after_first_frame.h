// Work that the first frame does not need (the first requests, the tray, the
// update check) waits until the main loop has nothing more urgent to do: the
// first frame drawn and the window shown. Destroying the handle cancels it.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace sentrel::ui {

class AfterFirstFrame {
 public:
  explicit AfterFirstFrame(std::function<void()> fn) : fn_(std::move(fn)) {
    source_ = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<AfterFirstFrame*>(data);
          self->source_ = 0;
          // Moved out first: the work may destroy this handle.
          auto fn = std::move(self->fn_);
          fn();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  ~AfterFirstFrame() {
    if (source_) g_source_remove(source_);
  }
  AfterFirstFrame(const AfterFirstFrame&) = delete;
  AfterFirstFrame& operator=(const AfterFirstFrame&) = delete;

  bool pending() const { return source_ != 0; }

 private:
  std::function<void()> fn_;
  guint source_ = 0;
};

}  // namespace sentrel::ui
