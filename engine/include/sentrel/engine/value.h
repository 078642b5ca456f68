// The values that cross a channel between the application logic and a plugin.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace sentrel {

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

struct Value {
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, ValueList, ValueMap>;
  Storage data;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(int i) : data(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : data(i) {}
  Value(double d) : data(d) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(ValueList l) : data(std::move(l)) {}
  Value(ValueMap m) : data(std::move(m)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(data); }
  bool isBool() const { return std::holds_alternative<bool>(data); }
  bool isInt() const { return std::holds_alternative<std::int64_t>(data); }
  bool isDouble() const { return std::holds_alternative<double>(data); }
  bool isString() const { return std::holds_alternative<std::string>(data); }
  bool isList() const { return std::holds_alternative<ValueList>(data); }
  bool isMap() const { return std::holds_alternative<ValueMap>(data); }

  bool asBool() const { return std::get<bool>(data); }
  std::int64_t asInt() const { return std::get<std::int64_t>(data); }
  double asDouble() const { return std::get<double>(data); }
  const std::string& asString() const { return std::get<std::string>(data); }
  const ValueList& asList() const { return std::get<ValueList>(data); }
  const ValueMap& asMap() const { return std::get<ValueMap>(data); }

  // Member of a map, or null when absent or when this is not a map.
  const Value& operator[](const std::string& key) const;

  // Name of the held type, for failure texts: "null", "bool", "int", ...
  const char* typeName() const;

  bool operator==(const Value& o) const { return data == o.data; }
};

}  // namespace sentrel
