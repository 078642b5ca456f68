// Log lines on standard output and the one place where secrets are removed
// from any text that may be logged or shown.
#pragma once

#include <string>
#include <string_view>

namespace sentrel::log {

// Registers a value that must never appear in a log line or a failure text.
// Values shorter than four characters are ignored: removing them would
// mangle ordinary words.
void addSecret(std::string value);
void clearSecrets();

// Returns the text with every registered secret replaced by "***".
std::string redact(std::string_view text);

// Writes one whole line (redacted) to standard output.
void line(std::string_view text);

// Where lines go; tests capture them. nullptr restores standard output.
using Sink = void (*)(const std::string& line, void* data);
void setSink(Sink sink, void* data);

}  // namespace sentrel::log
