// What the engine hands to the application library's entry.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace sentrel {

class Messenger;

struct AppHost {
  std::vector<std::string> arguments;  // entry arguments, program name excluded
  std::string assetsPath;              // directory holding logo.png, theme.css
  GtkWidget* view = nullptr;           // the engine view (its toplevel is the window)
  // Puts the application's root widget into the view.
  void setRoot(GtkWidget* root) const;
};

}  // namespace sentrel

// Exported by libsentrel_app.so; the engine calls it once the plugins are registered.
extern "C" void sentrel_app_main(const sentrel::AppHost* host);
