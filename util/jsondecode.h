// Decoding a JSON object into a record, field by field, by name.
//
//   struct FitnessPart { bool Enabled = false; double Weight = 0; bool Locked = false; };
//   void DecodeFields(util::ObjectDecoder& d, FitnessPart& p) {
//     d.Field("Enabled", &p.Enabled).Field("Weight", &p.Weight).Field("Locked", &p.Locked);
//   }
//   ...
//   util::ObjectDecoder d;
//   d.Field("PopulationSize", &cfg.PopulationSize)
//    .Field("Profitability", &cfg.Profitability)   // a record: DecodeFields above
//    .Field("TopInvestors", &cfg.TopInvestors)     // a vector of records
//    .Field("DtStart", &cfg.DtStart);              // a type with DecodeJSON (below)
//   util::Error err = d.Decode(json);
//
// Rules:
// - A key names the field of the same name; when none has it exactly, the first
//   field whose name equals it without regard to ASCII letter case. Keys are
//   taken in document order, so of two keys that name one field the later wins.
//   Keys that name no field are ignored.
// - null leaves a field as it was; for an optional it means absent (reset), for
//   a vector or map empty (reset); a raw Json field receives the null itself.
// - A value of the wrong type is an error naming the field and the types:
//     cannot decode string into field "PopulationSize" of type int
//   A number with a fraction or exponent, or out of the field's range, does not
//   fit an integer field ("cannot decode number into field ... of type int").
//   Values are never quoted in errors. A nested field is named by its path
//   ("Profitability.Weight"). Decoding stops at the first error; the record is
//   then partly decoded and should not be used.
// - Field kinds: bool; the integer types; double and float (integers accepted,
//   NaN and infinities too); std::string; util::Json (the raw value); a record
//   type T with `void DecodeFields(util::ObjectDecoder&, T&)` found by
//   argument-dependent lookup; a type T with `util::Error DecodeJSON(const
//   util::Json&, T&)` (its own decoding, called for every value but null, its
//   error returned unchanged); std::optional, std::vector and std::map with text
//   keys of any of these. A map is filled from an object, entries added to (or
//   replacing) those present; a vector is replaced by the array.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/json5.h"

namespace util {

class ObjectDecoder;

namespace jsondecode_detail {

// "string", "number", "bool", "array", "object", "null": the JSON kind of a value.
const char* KindName(const Json& v);
Error TypeError(const Json& v, std::string_view path, std::string_view type);

Error DecodeBool(const Json& v, bool* p, std::string_view path);
Error DecodeString(const Json& v, std::string* p, std::string_view path);
Error DecodeDouble(const Json& v, double* p, std::string_view path, std::string_view type);
// Integers within [lo, hi] (signed) or [0, uhi] (unsigned).
Error DecodeSigned(const Json& v, int64_t* out, int64_t lo, int64_t hi, std::string_view path,
                   std::string_view type);
Error DecodeUnsigned(const Json& v, uint64_t* out, uint64_t hi, std::string_view path, std::string_view type);

std::string JoinPath(std::string_view path, std::string_view name);

template <class T, class = void>
struct has_decode_fields : std::false_type {};
template <class T>
struct has_decode_fields<T, std::void_t<decltype(DecodeFields(std::declval<ObjectDecoder&>(), std::declval<T&>()))>>
    : std::true_type {};

template <class T, class = void>
struct has_decode_json : std::false_type {};
template <class T>
struct has_decode_json<T, std::void_t<decltype(DecodeJSON(std::declval<const Json&>(), std::declval<T&>()))>>
    : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
std::string TypeName();

}  // namespace jsondecode_detail

// Decodes one value into *p by the rules above; path names the field in errors.
template <class T>
Error DecodeValue(const Json& v, T* p, std::string_view path);
// The same of a value that the caller gives up: its texts are moved into the
// record, not copied (a request's texts can be long).
template <class T>
Error DecodeValue(Json&& v, T* p, std::string_view path);

class ObjectDecoder {
 public:
  ObjectDecoder() = default;
  // path: the name of the record in errors of its fields ("" at the top).
  explicit ObjectDecoder(std::string path) : path_(std::move(path)) {}

  template <class T>
  ObjectDecoder& Field(std::string_view name, T* p) {
    std::string path = jsondecode_detail::JoinPath(path_, name);
    fields_.push_back({std::string(name), &jsondecode_detail::TypeName<T>, [p, path](const Json& v, Json* owned) {
                         return owned ? DecodeValue(std::move(*owned), p, path) : DecodeValue(v, p, path);
                       }});
    return *this;
  }
  // A field decoded by the caller: fn receives every value given under the
  // field's name, null included.
  ObjectDecoder& Custom(std::string_view name, std::function<Error(const Json&)> fn);

  // Decodes an object over the fields; a value that is not an object fails
  // ("cannot decode array into object").
  Error Decode(const Json& v) const;
  // The same of a value given up: its texts are moved into the fields.
  Error Decode(Json&& v) const;

  // Whether a key names a field, by the rules of Decode.
  bool Names(std::string_view key) const { return Find(key) != nullptr; }

  const std::string& Path() const { return path_; }

  // The fields in declaration order, each with the name of the type it decodes
  // into ("int64", "string", "array of string", "object" for a record; empty
  // for a Custom field): what a document describing the record must list.
  struct FieldInfo {
    std::string name;
    std::string type;
  };
  std::vector<FieldInfo> Fields() const;

 private:
  struct Entry {
    std::string name;
    std::string (*typeName)();  // null for a Custom field
    // Decodes v; owned, when set, is v itself and may be moved from.
    std::function<Error(const Json& v, Json* owned)> decode;
  };
  const Entry* Find(std::string_view key) const;
  // Decode of a value kept (J const) or given up.
  template <class J>
  Error decodeObject(J& v) const;
  std::string path_;
  std::vector<Entry> fields_;
};

// Decodes an object into a record that has DecodeFields.
template <class T>
Error DecodeRecord(const Json& v, T& rec) {
  ObjectDecoder d;
  DecodeFields(d, rec);
  return d.Decode(v);
}

// ---- implementation of the templates ----

namespace jsondecode_detail {

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, Json>) {
    return "json";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_integral_v<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (is_optional<T>::value) {
    return TypeName<typename T::value_type>();
  } else if constexpr (is_vector<T>::value) {
    return "array of " + TypeName<typename T::value_type>();
  } else if constexpr (is_string_map<T>::value) {
    return "map of " + TypeName<typename T::mapped_type>();
  } else {
    return "object";
  }
}

// DecodeValue of a value kept (J is const Json) or given up (J is Json).
template <class J, class T>
Error Decode(J& v, T* p, std::string_view path) {
  namespace d = jsondecode_detail;
  constexpr bool kOwned = !std::is_const_v<J>;
  if constexpr (std::is_same_v<T, Json>) {
    if constexpr (kOwned) {
      *p = std::move(v);
    } else {
      *p = v;
    }
    return Error();
  } else if constexpr (d::is_optional<T>::value) {
    if (v.is_null()) {
      p->reset();
      return Error();
    }
    typename T::value_type x{};
    if (p->has_value()) x = **p;
    Error e = jsondecode_detail::Decode(v, &x, path);
    if (e) return e;
    *p = std::move(x);
    return Error();
  } else if constexpr (d::is_vector<T>::value) {
    if (v.is_null()) {
      p->clear();
      return Error();
    }
    if (!v.is_array()) return d::TypeError(v, path, d::TypeName<T>());
    T out;
    out.reserve(v.size());
    for (auto& e : v) {
      typename T::value_type x{};
      Error err = jsondecode_detail::Decode(e, &x, path);
      if (err) return err;
      out.push_back(std::move(x));
    }
    *p = std::move(out);
    return Error();
  } else if constexpr (d::is_string_map<T>::value) {
    if (v.is_null()) {
      p->clear();
      return Error();
    }
    if (!v.is_object()) return d::TypeError(v, path, d::TypeName<T>());
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type x{};
      auto found = p->find(it.key());
      if (found != p->end()) x = found->second;
      Error err = jsondecode_detail::Decode(it.value(), &x, path);
      if (err) return err;
      (*p)[it.key()] = std::move(x);
    }
    return Error();
  } else if constexpr (d::has_decode_json<T>::value) {
    if (v.is_null()) return Error();
    return DecodeJSON(v, *p);
  } else if constexpr (d::has_decode_fields<T>::value) {
    if (v.is_null()) return Error();
    if (!v.is_object()) return d::TypeError(v, path, d::TypeName<T>());
    ObjectDecoder dec{std::string(path)};
    DecodeFields(dec, *p);
    if constexpr (kOwned) {
      return dec.Decode(std::move(v));
    } else {
      return dec.Decode(v);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return d::DecodeBool(v, p, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if constexpr (kOwned) {
      if (v.is_string()) {
        *p = std::move(v.template get_ref<std::string&>());
        return Error();
      }
    }
    return d::DecodeString(v, p, path);
  } else if constexpr (std::is_floating_point_v<T>) {
    double x = 0;
    Error e = d::DecodeDouble(v, &x, path, d::TypeName<T>());
    if (!e && !v.is_null()) *p = static_cast<T>(x);
    return e;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    int64_t x = 0;
    Error e = d::DecodeSigned(v, &x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), path,
                              d::TypeName<T>());
    if (!e && !v.is_null()) *p = static_cast<T>(x);
    return e;
  } else if constexpr (std::is_integral_v<T>) {
    uint64_t x = 0;
    Error e = d::DecodeUnsigned(v, &x, std::numeric_limits<T>::max(), path, d::TypeName<T>());
    if (!e && !v.is_null()) *p = static_cast<T>(x);
    return e;
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type: declare DecodeFields or DecodeJSON");
  }
}

}  // namespace jsondecode_detail

template <class T>
Error DecodeValue(const Json& v, T* p, std::string_view path) {
  return jsondecode_detail::Decode(v, p, path);
}

template <class T>
Error DecodeValue(Json&& v, T* p, std::string_view path) {
  return jsondecode_detail::Decode(v, p, path);
}

}  // namespace util
