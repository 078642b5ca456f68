/*
 * Looks up map entries by key, answering with one shared null for a missing key or a non-map, and
 * names a value's held type.
 */
#include "sentrel/engine/value.h"

namespace sentrel {

const Value& Value::operator[](const std::string& key) const {
  static const Value kNull;
  if (!isMap()) return kNull;
  const auto& m = asMap();
  auto it = m.find(key);
  return it == m.end() ? kNull : it->second;
}

const char* Value::typeName() const {
  // The case numbers must match the order of the alternatives in data.
  switch (data.index()) {
    case 0:
      return "null";
    case 1:
      return "bool";
    case 2:
      return "int";
    case 3:
      return "double";
    case 4:
      return "string";
    case 5:
      return "list";
    default:
      return "map";
  }
}

}  // namespace sentrel
