#pragma once
// Helpers for writing records the way their peers' encoders do: keys left out
// when zero ("omit"), absent lists as null, floats through base::JsonNumber.
// The report package writes its documents with the same helpers.

#include <concepts>
#include <string>
#include <vector>

#include "base/json.h"

namespace korvane::records {

inline void PutOmit(base::Json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}
inline void PutOmit(base::Json& j, const char* key, bool value) {
  if (value) j[key] = true;
}
inline void PutOmit(base::Json& j, const char* key, double value) {
  if (value != 0) j[key] = base::JsonNumber(value);
}
template <std::integral T>
requires(!std::same_as<T, bool>) void PutOmit(base::Json& j, const char* key, T value) {
  if (value != 0) j[key] = value;
}
// A literal would otherwise bind to the bool overload.
void PutOmit(base::Json& j, const char* key, const char* value) = delete;

// Every element written, records through their ADL ToJson.
template <class T>
base::Json JsonArray(const std::vector<T>& items) {
  base::Json out = base::Json::array();
  for (const T& item : items) {
    if constexpr (requires { ToJson(item); }) {
      out.push_back(ToJson(item));
    } else {
      out.push_back(item);
    }
  }
  return out;
}

// An empty list stands for an absent one and is written as null.
template <class T>
base::Json JsonArrayOrNull(const std::vector<T>& items) {
  return items.empty() ? base::Json(nullptr) : JsonArray(items);
}

}  // namespace korvane::records
