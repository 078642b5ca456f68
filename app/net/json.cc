#include "net/json.h"

namespace sentrel::json {

Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    throw std::runtime_error("Invalid JSON (syntax error at byte " + std::to_string(e.byte) + ")");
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

std::string textForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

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

}  // namespace sentrel::json
