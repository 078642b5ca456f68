/*
 * Turns server text into an ordered JSON tree and reads typed members out of it. A document goes
 * through parse() first; the typed readers then fetch through member(), which gives a shared null
 * for a missing key, so absence and null take one path. A wrong type goes to typeError(), which
 * throws with describe()'s wording of the value. textForm(), realText() and readableText() turn
 * values back into text.
 */
#include "net/json.h"

#include <charconv>
#include <cmath>

namespace sentrel::json {

namespace {

// Reading a value (its text form, a fact's readable text) walks it
// recursively: a document nested deeper than any server writes would run
// the stack out, so it is refused while it is read.
constexpr int kMaxDepth = 128;
struct TooDeep {};

}  // namespace

Json parse(std::string_view text) {
  try {
    // The callback runs at each parse event while the tree is being built, so the throw stops a
    // too deep document before the rest is read. Returning true keeps the value.
    return Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw TooDeep{};
      return true;
    });
  } catch (const Json::parse_error& e) {
    // Bytes count from 1: {"a":} fails at byte 6, the closing brace.
    throw std::runtime_error("Invalid JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::out_of_range&) {
    // A number beyond the range of a double; the library's text quotes it.
    throw std::runtime_error("Invalid JSON (number out of range)");
  } catch (const TooDeep&) {
    throw std::runtime_error("Invalid JSON (nested more than " + std::to_string(kMaxDepth) +
                             " levels deep)");
  }
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
    case Json::value_t::boolean:
      return value.dump();
    case Json::value_t::string:
      return "string";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    default:
      return "null";
  }
}

// dump() would put quotes round a string, hence the separate branch. Strings inside a container
// keep theirs: ["a"] stays ["a"], where readableText() gives [a].
std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// The result refers into obj or to the static null; nothing is copied, so obj must outlive its
// use.
const Json& member(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

void typeError(std::string_view name, std::string_view what, const Json& got) {
  throw TypeError("'" + std::string(name) + "' must be " + std::string(what) + ", got " +
                  describe(got));
}

namespace {
std::string_view nameOr(std::string_view key, std::string_view name) {
  return name.empty() ? key : name;
}
}  // namespace

std::optional<std::string> optString(const Json& obj, std::string_view key, std::string_view name) {
  const Json& v = member(obj, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) typeError(nameOr(key, name), "a string or null", v);
  return v.get<std::string>();
}

std::optional<std::int64_t> optInt(const Json& obj, std::string_view key, std::string_view name) {
  const Json& v = member(obj, key);
  if (v.is_null()) return std::nullopt;
  // The test goes by how the number was written: 4.0 is a float and fails here, while optNumber()
  // takes both 4 and 4.0.
  if (!v.is_number_integer()) typeError(nameOr(key, name), "an integer or null", v);
  return v.get<std::int64_t>();
}

std::optional<double> optNumber(const Json& obj, std::string_view key, std::string_view name) {
  const Json& v = member(obj, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) typeError(nameOr(key, name), "a number or null", v);
  return v.get<double>();
}

std::optional<bool> optBool(const Json& obj, std::string_view key, std::string_view name) {
  const Json& v = member(obj, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) typeError(nameOr(key, name), "a boolean or null", v);
  return v.get<bool>();
}

std::string reqString(const Json& obj, std::string_view key, std::string_view name) {
  const Json& v = member(obj, key);
  if (!v.is_string()) typeError(nameOr(key, name), "a string", v);
  return v.get<std::string>();
}

std::optional<std::int64_t> optTruncated(const Json& obj, std::string_view key,
                                         std::string_view name) {
  const Json& v = member(obj, key);
  if (v.is_null()) return std::nullopt;
  // Integers bypass the double, which cannot hold every value above 2^53 exactly.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_number()) typeError(nameOr(key, name), "a number or null", v);
  // 2.9 becomes 2 and -2.9 becomes -2. As a double the upper limit below rounds to 2^63, one more
  // than INT64_MAX, so the test has to be >= to keep 2^63 itself from the cast.
  const double d = std::trunc(v.get<double>());
  // Converting a double outside the range is undefined; clamp first.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

// The pointer leads into obj and is valid only while obj lives unchanged. An empty array still
// gives a non-null pointer.
const Json* optArray(const Json& obj, std::string_view key, std::string_view name) {
  const Json& v = member(obj, key);
  if (v.is_null()) return nullptr;
  if (!v.is_array()) typeError(nameOr(key, name), "an array or null", v);
  return &v;
}

const Json* optObject(const Json& obj, std::string_view key, std::string_view name) {
  const Json& v = member(obj, key);
  if (v.is_null()) return nullptr;
  if (!v.is_object()) typeError(nameOr(key, name), "an object or null", v);
  return &v;
}

const Json& expectObject(const Json& value, std::string_view name) {
  if (!value.is_object()) typeError(name, "an object", value);
  return value;
}

// Fixed notation gets long at the extremes: the largest double has 309 digits and the smallest
// ones need over 320 characters, which 400 covers.
std::string realText(double value) {
  char buf[400];
  // Shortest round-trip digits, in plain decimal notation (never an exponent).
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return Json(value).dump();
  std::string text(buf, end);
  // Whole values come without a point, so 3 is completed to 3.0 and still reads as a real.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Calls itself for each element, so stack use grows with nesting; parse() bounds that through
// kMaxDepth. {"a": [1, 2.50]} gives {a: [1, 2.5]}, members in document order.
std::string readableText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_float:
      return realText(value.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ", ";
        first = false;
        out += readableText(e);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += k + ": " + readableText(e);
      }
      return out + "}";
    }
    default:
      return value.dump();  // integers, true, false, null
  }
}

}  // namespace sentrel::json
