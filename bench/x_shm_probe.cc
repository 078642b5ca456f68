// What painting an image surface into a GTK window on X keeps: a shared
// memory segment (counted in resident memory as RssShmem) the size of the
// image, made on the first paint and kept, the same for every later paint.
//
//   xvfb-run -a build/bench/x_shm_probe [width height]   (default 300 x 200)
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
static double field(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind(key, 0) == 0) return std::atof(l.c_str() + std::string(key).size()) / 1024;
  return 0;
}
static int w = 300, h = 200, frames = 0;
static gboolean draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* c = cairo_create(image);
  cairo_set_source_rgb(c, (frames % 7) / 7.0, 0.5, 0.2);
  cairo_paint(c);
  cairo_destroy(c);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(image);
  ++frames;
  return TRUE;
}
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 2) {
    w = atoi(argv[1]);
    h = atoi(argv[2]);
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 640, 480);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(win), area);
  g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
  gtk_widget_show_all(win);
  for (int s = 0; s < 12; ++s) {
    const bool drawing = s < 6;
    const gint64 end = g_get_monotonic_time() + 500000;
    while (g_get_monotonic_time() < end) {
      if (drawing) gtk_widget_queue_draw(area);
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
    std::printf("%s %4d frames  RssShmem %.3f MB  VmRSS %.1f MB\n", drawing ? "drawing" : "idle   ",
                frames, field("RssShmem:"), field("VmRSS:"));
  }
}
