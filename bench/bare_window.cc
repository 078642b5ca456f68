// Baseline for the start-up and memory benchmark: a bare gtkmm window of the
// same size as Sentrel's, titled "bare", doing nothing else.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "net.example.bare", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("bare");
  window.set_default_size(1280, 720);
  return app->run(window);
}
