// Type descriptions of C++ types as base/json writes them, for the typed
// page client: records from their member tables (with optional docs beside
// them: `static constexpr std::string_view kDoc` and `kFieldDocs`, pairs of
// JSON key and doc), enums with an EnumNames table as unions of their names.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/json.h"
#include "base/json/time.h"
#include "ruvo/internal/tsgen/types.h"

namespace ruvo {

struct ThemePreferences;

template <class T>
const tsgen::Type* Describe();

namespace describeDetail {

// Held while a description is filled; a type met again while its own
// description is being filled gets the unfinished one (cycles).
std::recursive_mutex& mu();
// The namespace of a type as a package path: nadro::webview → nadro/webview,
// the global namespace "main".
std::string packageOf(const char* mangled);
// The type's name without namespaces and template arguments.
std::string shortName(const char* mangled);
std::string quoted(std::string_view s);

template <class T>
struct isArray : std::false_type {};
template <class E, size_t N>
struct isArray<std::array<E, N>> : std::true_type {};
template <class T>
struct isShared : std::false_type {};
template <class E>
struct isShared<std::shared_ptr<E>> : std::true_type {
  using elem = E;
};
template <class T>
struct pointee {
  using type = typename T::value_type;
};
template <class E>
struct pointee<std::shared_ptr<E>> {
  using type = std::remove_cv_t<E>;
};

template <class T, class M>
const tsgen::Type* memberType(const base::json::FieldDesc<T, M>&) {
  return Describe<M>();
}

template <class T>
void fill(tsgen::Type& t) {
  namespace json = base::json;
  using tsgen::Kind;
  if constexpr (std::is_same_v<T, ThemePreferences>) {
    t = {.kind = Kind::Record, .name = "ThemePreferences", .pkg = "ruvo", .themePreferences = true};
  } else if constexpr (std::is_same_v<T, base::Time>) {
    t = {.kind = Kind::Record, .name = "Time", .pkg = "base", .fixed = tsgen::Fixed::Time};
  } else if constexpr (std::is_same_v<T, json::RawMessage>) {
    t = {.kind = Kind::List, .name = "RawMessage", .pkg = "base/json", .fixed = tsgen::Fixed::Raw};
  } else if constexpr (json::Record<T>) {
    static constexpr auto table = T::JsonMembers();
    t.kind = Kind::Record;
    t.name = std::string(table.type_name);
    t.pkg = packageOf(typeid(T).name());
    if constexpr (requires { T::kDoc; }) t.doc = std::string(T::kDoc);
    table.fields.Each([&](const auto& f) {
      tsgen::Field d;
      d.name = std::string(f.name);
      d.type = memberType(f);
      d.tag = d.name;
      // Left out when absent: optional for the page.
      if (f.options & (json::omitempty | json::omitabsent)) d.tag += ",omitempty";
      if (f.options & json::omitzero) d.tag += ",omitzero";
      if constexpr (requires { T::kFieldDocs; }) {
        for (const auto& [key, doc] : T::kFieldDocs)
          if (key == f.name) d.doc = std::string(doc);
      }
      t.fields.push_back(std::move(d));
    });
  } else if constexpr (json::CustomCodec<T>) {
    t.kind = Kind::Interface;
    t.ownJSON = true;
    t.name = shortName(typeid(T).name());
    t.pkg = packageOf(typeid(T).name());
  } else if constexpr (std::is_same_v<T, bool>) {
    t = {.kind = Kind::Bool, .name = "bool"};
  } else if constexpr (std::is_integral_v<T>) {
    t.kind = std::is_signed_v<T> ? Kind::Int : Kind::Uint;
    t.bits = 8 * sizeof(T);
    t.name = (std::is_signed_v<T> ? "int" : "uint") + std::to_string(t.bits);
  } else if constexpr (std::is_floating_point_v<T>) {
    t.kind = Kind::Float;
    t.bits = std::is_same_v<T, float> ? 32 : 64;
    t.name = "float" + std::to_string(t.bits);
  } else if constexpr (std::is_same_v<T, std::string>) {
    t = {.kind = Kind::String, .name = "string"};
  } else if constexpr (std::is_same_v<T, json::Number>) {
    t = {.kind = Kind::Float, .bits = 64};
  } else if constexpr (std::is_same_v<T, json::Value>) {
    t = {.kind = Kind::Interface};
  } else if constexpr (json::detail::IsVector<T>::value) {
    // Byte lists are written as lists of numbers, not base64.
    t = {.kind = Kind::List, .elem = Describe<typename T::value_type>()};
  } else if constexpr (isArray<T>::value) {
    t = {.kind = Kind::Array, .elem = Describe<typename T::value_type>()};
  } else if constexpr (json::detail::IsOptional<T>::value || isShared<T>::value) {
    t = {.kind = Kind::Ref, .elem = Describe<typename pointee<T>::type>()};
  } else if constexpr (json::detail::IsStringMap<T>::value) {
    t = {.kind = Kind::Map, .elem = Describe<typename T::mapped_type>(), .key = Describe<std::string>()};
  } else if constexpr (json::NamedEnum<T>) {
    t.kind = Kind::String;
    t.name = std::string(json::EnumNames<T>::kTypeName);
    t.pkg = packageOf(typeid(T).name());
    for (const auto& [e, name] : json::EnumNames<T>::kNames) {
      std::string lit = quoted(name);
      bool seen = false;
      for (const auto& l : t.literals) seen = seen || l == lit;
      if (!seen) t.literals.push_back(lit);
    }
  } else {
    // Not a JSON type (a page channel inside a value): travels as nothing
    // the client can name.
    t = {.kind = Kind::Chan, .name = shortName(typeid(T).name())};
  }
}

}  // namespace describeDetail

// The description of T; one per type for the process's life.
template <class T>
const tsgen::Type* Describe() {
  static tsgen::Type* t = new tsgen::Type;
  static bool filled = false;
  std::lock_guard lock(describeDetail::mu());
  if (!filled) {
    filled = true;
    describeDetail::fill<T>(*t);
  }
  return t;
}

}  // namespace ruvo
