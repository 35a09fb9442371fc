// JSON over nlohmann/json: parsing that never throws, and one helper that
// decodes the fields of a record strictly (any type mismatch is an error) or
// leniently (a key of the wrong type is skipped). Unknown keys are ignored and
// missing keys leave the field as it was, in both modes.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_fwd.hpp"

namespace orvanta::json {

// Parses text. Malformed text, invalid UTF-8 and nesting deeper than
// `maxDepth` give an error.
Result<Json> Parse(std::string_view text, int maxDepth = 128);

// Compact text of a value; with indent >= 0, pretty with that many spaces.
std::string Dump(const Json& value, int indent = -1);

// `From` turns one JSON value into a Result<T>.
template <class From, class T>
concept Decodes = std::is_same_v<std::invoke_result_t<From, const Json&, Mode>, Result<T>>;

// Reads the fields of one JSON object. Usage:
//   Fields f(j, Mode::Strict);
//   f.Get("id", rec.id); f.Get("size", rec.size);
//   f.Get("files", rec.files, [](const Json& e, Mode m) { return FileFromJson(e, m); });
//   if (auto st = f.Done(); !st) return Fail(st.error());
// In strict mode the first mismatch is kept and reported by Done(); `null`
// leaves a non-optional field unchanged, as it does for an absent key.
class Fields {
 public:
  Fields(const Json& object, Mode mode);

  void Get(std::string_view key, std::string& out);
  void Get(std::string_view key, bool& out);
  void Get(std::string_view key, int64_t& out);
  void Get(std::string_view key, int& out);
  void Get(std::string_view key, double& out);
  // null or absent -> nullopt; otherwise the value.
  void Get(std::string_view key, std::optional<int64_t>& out);
  void Get(std::string_view key, std::optional<std::string>& out);
  void Get(std::string_view key, std::vector<std::string>& out);

  // A nested record, or a list of records, decoded by `from(value, mode)`:
  // the list form is taken when `from` decodes one element (returns
  // Result<T> for a std::vector<T> field). In lenient mode a failing element
  // is skipped.
  template <class T, class From>
  requires Decodes<From, T>
  void Get(std::string_view key, T& out, From from);
  template <class T, class From>
  requires Decodes<From, T>
  void Get(std::string_view key, std::vector<T>& out, From from);
  template <class T, class From>
  requires Decodes<From, T>
  void Get(std::string_view key, std::optional<T>& out, From from);

  // The first strict-mode mismatch (or that the value is not an object).
  Status Done() const;
  Mode mode() const { return mode_; }

 private:
  const Json* find(std::string_view key) const;
  void mismatch(std::string_view key, std::string_view want);

  const Json& obj_;
  Mode mode_;
  std::optional<Error> err_;
};

template <class T, class From>
requires Decodes<From, T>
void Fields::Get(std::string_view key, T& out, From from) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  Result<T> r = from(*v, mode_);
  if (r) {
    out = std::move(*r);
  } else if (mode_ == Mode::Strict && !err_) {
    err_ = Error(std::string("json: \"") + std::string(key) + "\": " + r.error().What(), r.error());
  }
}

template <class T, class From>
requires Decodes<From, T>
void Fields::Get(std::string_view key, std::vector<T>& out, From from) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_array()) return mismatch(key, "array");
  std::vector<T> items;
  items.reserve(v->size());
  for (const Json& e : *v) {
    Result<T> r = from(e, mode_);
    if (r) {
      items.push_back(std::move(*r));
    } else if (mode_ == Mode::Strict) {
      if (!err_) {
        err_ = Error(std::string("json: \"") + std::string(key) + "\": " + r.error().What(),
                     r.error());
      }
      return;
    }
  }
  out = std::move(items);
}

template <class T, class From>
requires Decodes<From, T>
void Fields::Get(std::string_view key, std::optional<T>& out, From from) {
  const Json* v = find(key);
  if (v == nullptr) return;
  if (v->is_null()) {
    out.reset();
    return;
  }
  Result<T> r = from(*v, mode_);
  if (r) {
    out = std::move(*r);
  } else if (mode_ == Mode::Strict && !err_) {
    err_ = Error(std::string("json: \"") + std::string(key) + "\": " + r.error().What(), r.error());
  }
}

}  // namespace orvanta::json
