/*
 * Implements the non-template half of field-by-field decoding: scalar type and range checks, error
 * wording, dotted field paths, and ObjectDecoder's key lookup and object walk. The header's
 * templates call DecodeBool, DecodeString, DecodeDouble, DecodeSigned and DecodeUnsigned for
 * scalars. decodeObject walks an object's members in document order, finds each key's Entry and
 * runs its decode, stopping at the first error.
 */
#include "util/jsondecode.h"

#include <cmath>

#include "util/ascii.h"
#include "util/format.h"

namespace util {

namespace jsondecode_detail {

// Integer, unsigned and float kinds all read "number", so errors say the same for every number
// form.
const char* KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

Error TypeError(const Json& v, std::string_view path, std::string_view type) {
  if (path.empty()) return Errorf("cannot decode %s into %s", KindName(v), type);
  return Errorf("cannot decode %s into field %q of type %s", KindName(v), path, type);
}

Error DecodeBool(const Json& v, bool* p, std::string_view path) {
  // null leaves *p untouched and is no error, as in each scalar decoder here.
  if (v.is_null()) return Error();
  if (!v.is_boolean()) return TypeError(v, path, "bool");
  *p = v.get<bool>();
  return Error();
}

Error DecodeString(const Json& v, std::string* p, std::string_view path) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return TypeError(v, path, "string");
  *p = v.get_ref<const std::string&>();
  return Error();
}

Error DecodeDouble(const Json& v, double* p, std::string_view path, std::string_view type) {
  if (v.is_null()) return Error();
  // nlohmann counts unsigned numbers as integers too, hence this exclusion and the separate
  // unsigned case.
  if (v.is_number_float()) {
    *p = v.get<double>();
  } else if (v.is_number_integer() && !v.is_number_unsigned()) {
    *p = static_cast<double>(v.get<int64_t>());
  } else if (v.is_number_unsigned()) {
    *p = static_cast<double>(v.get<uint64_t>());
  } else {
    return TypeError(v, path, type);
  }
  // NaN and infinities pass for float32; only finite magnitudes beyond this bound are refused.
  if (type == "float32" && std::isfinite(*p) && std::fabs(*p) > 3.4028234663852886e38) return TypeError(v, path, type);
  return Error();
}

Error DecodeSigned(const Json& v, int64_t* out, int64_t lo, int64_t hi, std::string_view path,
                   std::string_view type) {
  if (v.is_null()) return Error();
  // Checked before is_number_integer, which is also true for unsigned values. Example:
  // 18446744073709551615 into an int64 field fails here.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return TypeError(v, path, type);
    *out = static_cast<int64_t>(u);
    return Error();
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < lo || x > hi) return TypeError(v, path, type);
    *out = x;
    return Error();
  }
  // Text, a fraction or an exponent does not fit an integer field.
  return TypeError(v, path, type);
}

Error DecodeUnsigned(const Json& v, uint64_t* out, uint64_t hi, std::string_view path, std::string_view type) {
  if (v.is_null()) return Error();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > hi) return TypeError(v, path, type);
    *out = u;
    return Error();
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    // A negative value fails before the cast, so -1 cannot wrap to 2^64-1.
    if (x < 0 || static_cast<uint64_t>(x) > hi) return TypeError(v, path, type);
    *out = static_cast<uint64_t>(x);
    return Error();
  }
  return TypeError(v, path, type);
}

// Example: ("Profitability", "Weight") gives "Profitability.Weight"; an empty path gives the bare
// name.
std::string JoinPath(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  std::string out(path);
  out += '.';
  out += name;
  return out;
}

}  // namespace jsondecode_detail

ObjectDecoder& ObjectDecoder::Custom(std::string_view name, std::function<Error(const Json&)> fn) {
  // The wrapper ignores owned, so fn always gets a const value; the null typeName makes Fields
  // list the type as empty.
  fields_.push_back({std::string(name), nullptr, [fn = std::move(fn)](const Json& v, Json*) { return fn(v); }});
  return *this;
}

std::vector<ObjectDecoder::FieldInfo> ObjectDecoder::Fields() const {
  std::vector<FieldInfo> out;
  out.reserve(fields_.size());
  for (const Entry& e : fields_) out.push_back({e.name, e.typeName ? e.typeName() : std::string()});
  return out;
}

// An exact match anywhere in the list wins over any case-folded one, so with fields "weight" and
// "Weight" the key "Weight" picks the second. Otherwise the first case-insensitive match in
// declaration order wins.
const ObjectDecoder::Entry* ObjectDecoder::Find(std::string_view key) const {
  for (const Entry& e : fields_) {
    if (e.name == key) return &e;
  }
  for (const Entry& e : fields_) {
    if (EqualFoldASCII(e.name, key)) return &e;
  }
  return nullptr;
}

template <class J>
Error ObjectDecoder::decodeObject(J& v) const {
  if (v.is_null()) return Error();
  if (!v.is_object()) return jsondecode_detail::TypeError(v, path_, "object");
  // Unknown keys are skipped. owned is set only when the Json is given up, which lets the entry
  // move texts out of it.
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Entry* e = Find(it.key());
    if (!e) continue;
    Json* owned = nullptr;
    if constexpr (!std::is_const_v<J>) owned = &it.value();
    if (Error err = e->decode(it.value(), owned)) return err;
  }
  return Error();
}

Error ObjectDecoder::Decode(const Json& v) const { return decodeObject(v); }

Error ObjectDecoder::Decode(Json&& v) const { return decodeObject(v); }

}  // namespace util
