// Reading JSON from servers: parsing without echoing the body, and typed
// member access whose failures name the member and the types.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sentrel::json {

using Json = nlohmann::ordered_json;

// A value of the wrong type: "'latencyMs' must be an integer or null, got 4.5".
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a document. A syntax error fails with std::runtime_error
// "Invalid JSON (syntax error at byte N)", never quoting the text; so does a
// document nested more than 128 levels deep.
Json parse(std::string_view text);

// What a value is, for failure texts: numbers and booleans as written,
// otherwise the type name ("string", "object", "array", "null").
std::string describe(const Json& value);

// The text form of a value: a string unchanged, a number in decimal, true or
// false, and null as "null".
std::string textForm(const Json& value);

// A member of an object, or null when absent (or when obj is not an object).
const Json& member(const Json& obj, std::string_view key);

// Typed readers. A missing or null member gives none; any other type fails
// with TypeError naming `name` (the key unless given).
std::optional<std::string> optString(const Json& obj, std::string_view key,
                                     std::string_view name = {});
std::optional<std::int64_t> optInt(const Json& obj, std::string_view key,
                                   std::string_view name = {});
std::optional<double> optNumber(const Json& obj, std::string_view key, std::string_view name = {});
std::optional<bool> optBool(const Json& obj, std::string_view key, std::string_view name = {});

// A member that must be a string (null included fails).
std::string reqString(const Json& obj, std::string_view key, std::string_view name = {});
// A number or null, as an integer with any fraction dropped toward zero
// (clamped to the 64-bit range).
std::optional<std::int64_t> optTruncated(const Json& obj, std::string_view key,
                                         std::string_view name = {});
// An array or an object member, or nullptr when missing or null.
const Json* optArray(const Json& obj, std::string_view key, std::string_view name = {});
const Json* optObject(const Json& obj, std::string_view key, std::string_view name = {});
// Fails unless the value itself is an object.
const Json& expectObject(const Json& value, std::string_view name);

// The shortest decimal form of a real number that reads back as the same
// value, always with a digit after the point: "2.5", "3.0", "0.0001".
std::string realText(double value);
// A value as an operator reads it: strings unchanged, integers in decimal,
// reals through realText, true/false/null as words, arrays as "[a, b]" and
// objects as "{name: value, ...}".
std::string readableText(const Json& value);

// Fails with TypeError "'name' must be <what>, got ..." .
[[noreturn]] void typeError(std::string_view name, std::string_view what, const Json& got);

// True for a JSON integer (written without fraction or exponent).
inline bool isInteger(const Json& v) { return v.is_number_integer(); }

}  // namespace sentrel::json
