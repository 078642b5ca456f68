/*
 * Gives labels their theme classes and line limits, sets up wrapping flows, and turns failures and
 * instants into the short texts that pages show. The tiles are styled once in their constructors;
 * their updates go through setText, which cuts a long text first and leaves a label with an equal
 * text alone.
 */
#include "ui/page_kit.h"

#include "ui/age_text.h"
#include "ui/text_color.h"

namespace sentrel::ui {

void styleLabel(Gtk::Label& label, const std::string& cssClass, const std::string& colorClass) {
  if (!cssClass.empty()) label.get_style_context()->add_class(cssClass);
  setColorClass(label, colorClass);
  label.set_xalign(0);
}

std::unique_ptr<Gtk::Label> makeLabel(const std::string& text, const std::string& cssClass,
                                      const std::string& colorClass) {
  auto label = std::make_unique<Gtk::Label>(text);
  styleLabel(*label, cssClass, colorClass);
  return label;
}

// A cut that falls inside a character moves back to its first byte: with a three-byte character at
// offsets 1999 to 2001, end starts on a continuation byte, steps back to 1999, and the result has
// 1999 bytes.
std::string boundText(const std::string& text) {
  if (text.size() <= kMaxShownBytes) return text;
  // Cut on a character boundary; the label's ellipsis shows the cut.
  const char* end = text.data() + kMaxShownBytes;
  while (end > text.data() && (static_cast<unsigned char>(*end) & 0xC0) == 0x80) --end;
  return std::string(text.data(), end);
}

void setText(Gtk::Label& label, const std::string& text) {
  const std::string shown = boundText(text);
  // Compares the cut text, not the given one: a text over the limit would otherwise differ from
  // the label on each refresh and be set again.
  if (label.get_text() != shown) label.set_text(shown);
}

void limitLines(Gtk::Label& label, int lines) {
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  // Without a bound the label asks for its whole text on one line, and a
  // long outside text widens the window past the screen.
  if (label.get_max_width_chars() < 0) label.set_max_width_chars(kMaxNaturalChars);
  if (lines <= 1) {
    label.set_single_line_mode(true);
    return;
  }
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The line count takes effect only on a label that both wraps and ellipsizes, so it relies on
  // the settings above.
  label.set_lines(lines);
}

void setUpFlow(Gtk::FlowBox& flow, int gap) {
  flow.get_style_context()->add_class("wrap-flow");
  flow.set_selection_mode(Gtk::SELECTION_NONE);
  flow.set_homogeneous(false);
  flow.set_activate_on_single_click(false);
  flow.set_can_focus(false);
  flow.set_column_spacing(gap);
  flow.set_row_spacing(gap);
  flow.set_min_children_per_line(1);
  // GTK's default of 7 children per line would break a wide line early.
  flow.set_max_children_per_line(256);
  flow.set_halign(Gtk::ALIGN_FILL);
  flow.set_valign(Gtk::ALIGN_START);
}

SectionTitle::SectionTitle() {
  styleLabel(*this, "section-title", "white-40");
  set_margin_bottom(8);
}

InfoLine::InfoLine(int lines) {
  styleLabel(*this, "info-tile", "white-40");
  limitLines(*this, lines);
  set_margin_top(8);
  set_margin_bottom(8);
}

ErrorTile::ErrorTile()
    : TintedBox({.fillOpacity = 10, .borderOpacity = 0, .radius = 8, .padding = 12}, "failing") {
  get_style_context()->add_class("error-tile");
  styleLabel(text_, "error-text", "failing");
  limitLines(text_, 2);
  add(text_);
  text_.show();
}

void ErrorTile::update(const std::string& text) { setText(text_, text); }

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  // The separator is left out while the result is still empty: with ", " the parts "", "a" give
  // "a", but "a", "", "b" give "a, , b".
  for (const auto& part : parts) out += (out.empty() ? "" : sep) + part;
  return out;
}

std::string withoutExceptionPrefix(std::string text) {
  static const std::string prefix = "Exception: ";
  // Looks anywhere in the text, not just at its start: "Login: Exception: timeout" becomes "Login:
  // timeout". A second match stays.
  if (auto at = text.find(prefix); at != std::string::npos) text.erase(at, prefix.size());
  return text;
}

std::string ago(std::chrono::system_clock::time_point t) {
  return ago(t, std::chrono::system_clock::now());
}

std::string ago(std::chrono::system_clock::time_point t,
                std::chrono::system_clock::time_point now) {
  return agoText(now - t);
}

std::string whoWhen(const std::string& who, std::chrono::system_clock::time_point when,
                    std::chrono::system_clock::time_point now) {
  return who + " · " + ago(when, now);
}

}  // namespace sentrel::ui
