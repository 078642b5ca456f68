/*
 * Updates a widget tree on screen from a freshly built one, so that widgets present in both stay
 * the same objects. morph copies the properties of one matching pair and then goes down to its
 * children; reconcileChildren pairs children by key, calls morph on each pair, moves unmatched
 * fresh children over and removes kept ones left without a partner. The fresh tree is used up on
 * the way: widgets moved out of it now belong to the kept tree.
 */
#include "ui/reconcile.h"

#include <map>
#include <vector>

#include "ui/icons.h"
#include "ui/tiles.h"

namespace sentrel::ui {
namespace {

const char* const kKeyData = "sentrel-key";

// Returns a snapshot, so callers can remove or move children while walking it. It holds no
// references, and a widget that is no container gives an empty list.
std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!GTK_IS_CONTAINER(container)) return out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// A flow box wraps each child; the child inside carries the identity.
GtkWidget* identityOf(GtkWidget* child) {
  if (GTK_IS_FLOW_BOX_CHILD(child)) {
    if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(child))) return inner;
  }
  return child;
}

// Keys for every child: its own key, else its kind and how many of that
// kind came before it.
std::vector<std::string> keysOf(const std::vector<GtkWidget*>& children) {
  std::vector<std::string> keys;
  std::map<std::string, int> seen;
  for (GtkWidget* child : children) {
    GtkWidget* who = identityOf(child);
    std::string key = keyOf(who);
    if (key.empty()) {
      const std::string kind = G_OBJECT_TYPE_NAME(who);
      // Only children without a key are counted: two of kind K become K#0 and K#1 even with a
      // keyed child between them. An unkeyed child is thus matched by its place among its kind, so
      // inserting one ahead shifts the matches of those after it.
      key = kind + "#" + std::to_string(seen[kind]++);
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// Makes the kept widget's classes equal to the fresh one's. A class added to the kept widget after
// it was built is removed too, unless the fresh one also has it.
void syncClasses(GtkWidget* kept, GtkWidget* fresh) {
  GtkStyleContext* k = gtk_widget_get_style_context(kept);
  GtkStyleContext* f = gtk_widget_get_style_context(fresh);
  GList* keptClasses = gtk_style_context_list_classes(k);
  for (GList* l = keptClasses; l; l = l->next) {
    const char* name = static_cast<const char*>(l->data);
    if (!gtk_style_context_has_class(f, name)) gtk_style_context_remove_class(k, name);
  }
  // Frees the list only; the names belong to GTK.
  g_list_free(keptClasses);
  GList* freshClasses = gtk_style_context_list_classes(f);
  for (GList* l = freshClasses; l; l = l->next) {
    const char* name = static_cast<const char*>(l->data);
    if (!gtk_style_context_has_class(k, name)) gtk_style_context_add_class(k, name);
  }
  g_list_free(freshClasses);
}

void syncMargins(GtkWidget* kept, GtkWidget* fresh) {
  if (gtk_widget_get_margin_top(kept) != gtk_widget_get_margin_top(fresh))
    gtk_widget_set_margin_top(kept, gtk_widget_get_margin_top(fresh));
  if (gtk_widget_get_margin_bottom(kept) != gtk_widget_get_margin_bottom(fresh))
    gtk_widget_set_margin_bottom(kept, gtk_widget_get_margin_bottom(fresh));
  if (gtk_widget_get_margin_start(kept) != gtk_widget_get_margin_start(fresh))
    gtk_widget_set_margin_start(kept, gtk_widget_get_margin_start(fresh));
  if (gtk_widget_get_margin_end(kept) != gtk_widget_get_margin_end(fresh))
    gtk_widget_set_margin_end(kept, gtk_widget_get_margin_end(fresh));
}

void syncLabel(GtkLabel* kept, GtkLabel* fresh) {
  if (gtk_label_get_lines(kept) != gtk_label_get_lines(fresh))
    gtk_label_set_lines(kept, gtk_label_get_lines(fresh));
  if (gtk_label_get_line_wrap(kept) != gtk_label_get_line_wrap(fresh))
    gtk_label_set_line_wrap(kept, gtk_label_get_line_wrap(fresh));
  if (gtk_label_get_xalign(kept) != gtk_label_get_xalign(fresh))
    gtk_label_set_xalign(kept, gtk_label_get_xalign(fresh));
  if (g_strcmp0(gtk_label_get_text(kept), gtk_label_get_text(fresh)) != 0)
    gtk_label_set_text(kept, gtk_label_get_text(fresh));
  PangoAttrList* k = gtk_label_get_attributes(kept);
  PangoAttrList* f = gtk_label_get_attributes(fresh);
  // Setting equal attributes still makes the label measure and draw again.
  if (k != f && (!k || !f || !pango_attr_list_equal(k, f))) gtk_label_set_attributes(kept, f);
}

void syncAccessible(GtkWidget* kept, GtkWidget* fresh) {
  // Only names set by the program: asking GTK for an accessible object of a
  // widget that has none yet would make one for every widget of the page.
  AtkObject* f = gtk_widget_get_accessible(fresh);
  const char* name = f ? atk_object_get_name(f) : nullptr;
  if (!name || !*name) return;
  AtkObject* k = gtk_widget_get_accessible(kept);
  if (k && g_strcmp0(atk_object_get_name(k), name) != 0) atk_object_set_name(k, name);
}

// Moves a child of one container into another, at the end.
void adopt(GtkWidget* into, GtkWidget* child) {
  GtkWidget* from = gtk_widget_get_parent(child);
  // The old parent may hold the last reference, so this one keeps the child alive between the two
  // containers.
  g_object_ref(child);
  gboolean expand = FALSE, fill = TRUE;
  guint padding = 0;
  GtkPackType pack = GTK_PACK_START;
  // Packing is stored by the parent box, so it has to be read before the child is removed. A child
  // from any other container gets the defaults above.
  if (GTK_IS_BOX(from))
    gtk_box_query_child_packing(GTK_BOX(from), child, &expand, &fill, &padding, &pack);
  if (from) gtk_container_remove(GTK_CONTAINER(from), child);
  if (GTK_IS_BOX(into)) {
    if (pack == GTK_PACK_END)
      gtk_box_pack_end(GTK_BOX(into), child, expand, fill, padding);
    else
      gtk_box_pack_start(GTK_BOX(into), child, expand, fill, padding);
  } else {
    gtk_container_add(GTK_CONTAINER(into), child);
  }
  g_object_unref(child);
}

bool reorderable(GtkWidget* container) {
  return GTK_IS_BOX(container) || GTK_IS_FLOW_BOX(container);
}

}  // namespace

void setKey(Gtk::Widget& widget, const std::string& key) {
  // The widget keeps its own copy of the key, freed when the key is replaced or the widget goes.
  // An empty key counts as none.
  g_object_set_data_full(G_OBJECT(widget.gobj()), kKeyData, g_strdup(key.c_str()), g_free);
}

std::string keyOf(GtkWidget* widget) {
  const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kKeyData));
  return key ? key : "";
}

// Searches depth first, the root included, and returns the first match. An empty key matches the
// first widget that has no key.
GtkWidget* findByKey(GtkWidget* root, const std::string& key) {
  if (keyOf(root) == key) return root;
  for (GtkWidget* child : childrenOf(root))
    if (GtkWidget* found = findByKey(child, key)) return found;
  return nullptr;
}

void reconcileChildren(GtkWidget* kept, GtkWidget* fresh) {
  const auto keptChildren = childrenOf(kept);
  const auto freshChildren = childrenOf(fresh);
  const auto keptKeys = keysOf(keptChildren);
  const auto freshKeys = keysOf(freshChildren);
  std::map<std::string, GtkWidget*> byKey;
  for (std::size_t i = 0; i < keptChildren.size(); ++i) byKey[keptKeys[i]] = keptChildren[i];

  std::vector<GtkWidget*> wanted;  // in their new order
  for (std::size_t i = 0; i < freshChildren.size(); ++i) {
    GtkWidget* f = freshChildren[i];
    auto it = byKey.find(freshKeys[i]);
    // For flow boxes the wrapped widgets are morphed and the kept wrapper stays. If morph refuses,
    // the kept child remains in byKey and is removed below, while the fresh one takes its place.
    if (it != byKey.end() && morph(identityOf(it->second), identityOf(f))) {
      // morph does not copy the visibility of the widget it is given, so its callers do. Here it
      // is set on the direct child, which is the wrapper in a flow box.
      if (gtk_widget_get_visible(it->second) != gtk_widget_get_visible(f))
        gtk_widget_set_visible(it->second, gtk_widget_get_visible(f));
      wanted.push_back(it->second);
      // What remains in byKey after the loop is what has to be removed.
      byKey.erase(it);
    } else {
      wanted.push_back(f);
    }
  }
  // What the new build no longer has goes.
  for (auto& [key, child] : byKey) gtk_container_remove(GTK_CONTAINER(kept), child);

  if (GTK_IS_FLOW_BOX(kept)) {
    // A flow box cannot move a child: one out of place goes out and back in.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      // Slots before i are already right, so each step settles one more. From A, B, C to C, A, B,
      // only C is moved: once it is in slot 0, A and B match.
      GtkWidget* at = GTK_WIDGET(gtk_flow_box_get_child_at_index(GTK_FLOW_BOX(kept), i));
      GtkWidget* child = wanted[i];
      if (at == child) continue;
      g_object_ref(child);
      // The parent is the kept box for a child out of place, or the fresh box for a new one.
      if (GtkWidget* parent = gtk_widget_get_parent(child))
        gtk_container_remove(GTK_CONTAINER(parent), child);
      gtk_flow_box_insert(GTK_FLOW_BOX(kept), child, static_cast<int>(i));
      g_object_unref(child);
    }
    return;
  }
  // New children land at the end here; the reorder below brings them to their place.
  for (GtkWidget* child : wanted)
    if (gtk_widget_get_parent(child) != kept) adopt(kept, child);
  if (GTK_IS_BOX(kept)) {
    const auto now = childrenOf(kept);
    bool inOrder = now.size() == wanted.size();
    // Comparing first avoids reorder calls when a refresh changed nothing in the order.
    for (std::size_t i = 0; inOrder && i < now.size(); ++i) inOrder = now[i] == wanted[i];
    if (!inOrder)
      for (std::size_t i = 0; i < wanted.size(); ++i)
        gtk_box_reorder_child(GTK_BOX(kept), wanted[i], static_cast<int>(i));
  }
}

// Returns false when the two cannot be matched, and the caller then has to use the fresh widget
// instead. The checks come before the first change, so a refusal leaves both widgets untouched.
bool morph(GtkWidget* kept, GtkWidget* fresh) {
  if (kept == fresh) return true;
  if (G_OBJECT_TYPE(kept) != G_OBJECT_TYPE(fresh)) return false;
  if (keyOf(kept) != keyOf(fresh)) return false;

  syncClasses(kept, fresh);
  syncMargins(kept, fresh);
  if (gtk_widget_get_sensitive(kept) != gtk_widget_get_sensitive(fresh))
    gtk_widget_set_sensitive(kept, gtk_widget_get_sensitive(fresh));
  if (gtk_widget_get_opacity(kept) != gtk_widget_get_opacity(fresh))
    gtk_widget_set_opacity(kept, gtk_widget_get_opacity(fresh));
  syncAccessible(kept, fresh);
  // The fresh widget is the first argument here, the reverse of the sync calls.
  if (GTK_IS_BUTTON(kept)) copyAction(fresh, kept);

  Gtk::Widget* keptW = Glib::wrap(kept);
  // An Icon is also a GtkLabel, so it has to be caught before the label branch: syncLabel would
  // change the shown text but not name_, and a later Icon::set with the old name would then return
  // early.
  if (auto* icon = dynamic_cast<Icon*>(keptW)) {
    icon->morphFrom(*Glib::wrap(fresh));
  } else if (auto* morphable = dynamic_cast<Morphable*>(keptW)) {
    morphable->morphFrom(*Glib::wrap(fresh));
  } else if (GTK_IS_LABEL(kept)) {
    syncLabel(GTK_LABEL(kept), GTK_LABEL(fresh));
  }

  // Boxes and flow boxes have their children matched by key, and a bin has its one child compared
  // directly. Children of other containers are not visited here.
  if (reorderable(kept)) {
    reconcileChildren(kept, fresh);
  } else if (GTK_IS_BIN(kept)) {
    GtkWidget* k = gtk_bin_get_child(GTK_BIN(kept));
    GtkWidget* f = gtk_bin_get_child(GTK_BIN(fresh));
    if (k && f && morph(k, f)) {
      if (gtk_widget_get_visible(k) != gtk_widget_get_visible(f))
        gtk_widget_set_visible(k, gtk_widget_get_visible(f));
    } else {
      // A bin holds one child, so the old one must leave before the fresh one is adopted. With no
      // fresh child, the bin ends up empty.
      if (k) gtk_container_remove(GTK_CONTAINER(kept), k);
      if (f) adopt(kept, f);
    }
  }
  return true;
}

}  // namespace sentrel::ui
