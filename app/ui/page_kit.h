// The page kit: what the pages above the home screen are made of. Labels in
// the theme's classes, flows of cards, the small tiles every page shares,
// and the age texts. Each tile is a widget that owns its update.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ui/tiles.h"

namespace sentrel::ui {

// Gives the label its style class and colour class (ui/text_color.h; empty:
// the theme's white), aligned to the start.
void styleLabel(Gtk::Label& label, const std::string& cssClass, const std::string& colorClass);
// A label in the given CSS class, with its colour from the colour class.
std::unique_ptr<Gtk::Label> makeLabel(const std::string& text, const std::string& cssClass,
                                      const std::string& colorClass);
// Outside texts are cut to this many bytes before they reach a label: no
// label shows more, and Pango need not measure megabytes.
inline constexpr std::size_t kMaxShownBytes = 2000;
// The widest a line-limited label asks to be, in characters.
inline constexpr int kMaxNaturalChars = 60;
// The text cut to kMaxShownBytes on a character boundary.
std::string boundText(const std::string& text);
// Sets the text (bounded) only when it changed: an equal text still costs a
// relayout.
void setText(Gtk::Label& label, const std::string& text);
// Lets a label wrap onto at most the given number of lines, then cuts it
// with an ellipsis; 1 keeps it on one line. Its natural width is bounded.
void limitLines(Gtk::Label& label, int lines);
// A flow box that fills lines from left to right and wraps, with the gap
// between items and between lines.
void setUpFlow(Gtk::FlowBox& flow, int gap);

// A small bold heading in dim white, slightly letter-spaced.
class SectionTitle : public Gtk::Label {
 public:
  SectionTitle();
  void update(const std::string& text) { setText(*this, text); }
};

// One line of dim white text.
class InfoLine : public Gtk::Label {
 public:
  explicit InfoLine(int lines = 1);
  void update(const std::string& text) { setText(*this, text); }
};

// A failure: the text in red, at most two lines, in a box tinted red.
class ErrorTile : public TintedBox {
 public:
  ErrorTile();
  void update(const std::string& text);
  Gtk::Label& text() { return text_; }

 private:
  Gtk::Label text_;
};

// The text with its first "Exception: " removed: how pages show failures.
std::string withoutExceptionPrefix(std::string text);

// The parts one after the other, sep between each two.
std::string joined(const std::vector<std::string>& parts, const std::string& sep);

// Age of an instant: "now" in the future, then "59s", "59m", "47h", "2d".
std::string ago(std::chrono::system_clock::time_point t);
std::string ago(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now);
// Who did something and how long ago: "Admin · 12m".
std::string whoWhen(const std::string& who, std::chrono::system_clock::time_point when,
                    std::chrono::system_clock::time_point now);

}  // namespace sentrel::ui
