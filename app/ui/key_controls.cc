#include "ui/key_controls.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <vector>

#include "ui/gestures.h"
#include "ui/navigator.h"

namespace sentrel::ui {
namespace {

const char* const kRingKey = "sentrel-focus-ring";

bool isButton(GtkWidget* widget) {
  return GTK_IS_BUTTON(widget) && gtk_widget_get_can_focus(widget) &&
         gtk_widget_is_sensitive(widget);
}

// The controls of a page in drawing order: shown buttons, and the hub's
// drawn controls that offer a tap action at their centre.
void collectControls(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (!gtk_widget_is_drawable(widget)) return;
  if (gtk_widget_get_allocated_width(widget) > 1 && gtk_widget_get_allocated_height(widget) > 1) {
    auto* w = Glib::wrap(widget);
    if (isButton(widget) ||
        tapActionOf(*w, w->get_allocated_width() / 2.0, w->get_allocated_height() / 2.0))
      out.push_back(widget);
  }
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          collectControls(child, *static_cast<std::vector<GtkWidget*>*>(data));
        },
        &out);
}

// The ring is the theme's focus outline (.key-focus:focus in theme.css),
// drawn over the control once its children are drawn.
gboolean drawRing(GtkWidget* widget, cairo_t* cr, gpointer) {
  if (!gtk_widget_has_focus(widget)) return FALSE;
  gtk_render_focus(gtk_widget_get_style_context(widget), cr, 0, 0,
                   gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  return FALSE;
}

void makeFocusable(GtkWidget* widget) {
  if (g_object_get_data(G_OBJECT(widget), kRingKey)) return;
  g_object_set_data(G_OBJECT(widget), kRingKey, GINT_TO_POINTER(1));
  gtk_widget_set_can_focus(widget, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), "key-focus");
  g_signal_connect_after(widget, "draw", G_CALLBACK(drawRing), nullptr);
}

bool isInside(GtkWidget* widget, GtkWidget* ancestor) {
  return widget && (widget == ancestor || gtk_widget_is_ancestor(widget, ancestor));
}

}  // namespace

KeyControls::KeyControls(Gtk::Widget& anchor, KeyActions actions)
    : anchor_(anchor), actions_(std::move(actions)) {
  // The page is first drawn in an off-screen window, then moved into the
  // real one: follow it.
  hierarchy_ = anchor_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { hook(); });
  hook();
}

KeyControls::~KeyControls() {
  hierarchy_.disconnect();
  if (window_) {
    g_signal_handler_disconnect(window_, handler_);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

void KeyControls::hook() {
  GtkWidget* top = gtk_widget_get_toplevel(anchor_.gobj());
  if (!GTK_IS_WINDOW(top) || GTK_IS_OFFSCREEN_WINDOW(top)) top = nullptr;
  if (top == window_) return;
  if (window_) {
    g_signal_handler_disconnect(window_, handler_);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  window_ = top;
  if (!window_) return;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  // Before the window's own handling, which would hand the keys to the
  // engine view that holds the focus at start.
  handler_ = g_signal_connect(
      window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) {
        return static_cast<gboolean>(static_cast<KeyControls*>(data)->handle(
            event->keyval, static_cast<GdkModifierType>(event->state)));
      }),
      this);
}

Gtk::Widget* KeyControls::currentPage() const {
  auto* nav = Navigator::of(anchor_);
  if (!nav) return &anchor_;
  return nav->top() ? nav->top() : &anchor_;
}

Gtk::Widget* KeyControls::focusedControl() const {
  if (!window_) return nullptr;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  Gtk::Widget* page = currentPage();
  if (!focus || !isInside(focus, page->gobj()) || focus == page->gobj()) return nullptr;
  if (!g_object_get_data(G_OBJECT(focus), kRingKey) && !isButton(focus)) return nullptr;
  return Glib::wrap(focus);
}

bool KeyControls::handle(guint keyval, GdkModifierType state) {
  // Shortcuts of the desktop and of other programs keep their modifiers.
  if (state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return false;
  switch (keyval) {
    case GDK_KEY_F11:
      if (actions_.toggleFullScreen) actions_.toggleFullScreen();
      return true;
    case GDK_KEY_F5:
      if (actions_.refresh) actions_.refresh();
      return true;
    case GDK_KEY_Escape:
    case GDK_KEY_BackSpace: {
      auto* nav = Navigator::of(anchor_);
      return nav && nav->depth() > 1 && nav->pop();
    }
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
      moveFocus(keyval != GDK_KEY_ISO_Left_Tab && !(state & GDK_SHIFT_MASK));
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: {
      Gtk::Widget* control = focusedControl();
      if (!control) return false;
      // A button acts as GTK makes it act: its "clicked".
      if (GTK_IS_BUTTON(control->gobj())) return gtk_widget_activate(control->gobj());
      auto action = tapActionOf(*control, control->get_allocated_width() / 2.0,
                                control->get_allocated_height() / 2.0);
      if (!action || !action->tap) return false;
      action->tap();
      return true;
    }
    default:
      return false;
  }
}

void KeyControls::moveFocus(bool forward) {
  std::vector<GtkWidget*> controls;
  collectControls(currentPage()->gobj(), controls);
  if (controls.empty()) return;
  Gtk::Widget* current = focusedControl();
  auto at = current ? std::find(controls.begin(), controls.end(), current->gobj()) : controls.end();
  std::size_t next = 0;
  if (at == controls.end()) {
    next = forward ? 0 : controls.size() - 1;
  } else {
    const std::size_t i = static_cast<std::size_t>(at - controls.begin());
    next = forward ? (i + 1) % controls.size() : (i + controls.size() - 1) % controls.size();
  }
  makeFocusable(controls[next]);
  gtk_widget_grab_focus(controls[next]);
  // The ring is drawn by the control itself: make sure the old and new
  // controls are drawn again.
  gtk_widget_queue_draw(controls[next]);
  if (current) current->queue_draw();
}

}  // namespace sentrel::ui
