#include "base/json.hpp"

#include <cmath>
#include <limits>

namespace orvanta::json {

namespace {

struct TooDeep {};

}  // namespace

Result<Json> Parse(std::string_view text, int maxDepth) {
  try {
    Json::parser_callback_t limit = [maxDepth](int depth, Json::parse_event_t, Json&) {
      if (depth > maxDepth) throw TooDeep{};
      return true;
    };
    return Json::parse(text.begin(), text.end(), limit);
  } catch (const TooDeep&) {
    return Fail("json: nesting deeper than " + std::to_string(maxDepth));
  } catch (const nlohmann::json::exception& e) {
    // The parser quotes what it read last: megabytes of input, or a secret.
    std::string what = e.what();
    if (auto cut = what.find("; last read:"); cut != std::string::npos) what.resize(cut);
    if (what.size() > 200) what.resize(200);
    return Fail("json: " + what);
  }
}

std::string Dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Fields::Fields(const Json& object, Mode mode) : obj_(object), mode_(mode) {
  if (!object.is_object() && mode == Mode::Strict) {
    err_ = Error(std::string("json: expected an object, got ") + object.type_name());
  }
}

const Json* Fields::find(std::string_view key) const {
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &*it;
}

void Fields::mismatch(std::string_view key, std::string_view want) {
  if (mode_ != Mode::Strict || err_) return;
  const Json* v = find(key);
  err_ = Error("json: \"" + std::string(key) + "\": expected " + std::string(want) + ", got " +
               (v ? v->type_name() : "nothing"));
}

void Fields::Get(std::string_view key, std::string& out) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) return mismatch(key, "string");
  out = v->get_ref<const std::string&>();
}

void Fields::Get(std::string_view key, bool& out) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_boolean()) return mismatch(key, "boolean");
  out = v->get<bool>();
}

void Fields::Get(std::string_view key, int64_t& out) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
  } else if (v->is_number_unsigned() &&
             v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
  } else {
    // Floats, numbers beyond 64 bits (parsed as floats) and other types.
    mismatch(key, "64-bit integer");
  }
}

void Fields::Get(std::string_view key, int& out) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  std::optional<int64_t> wide;
  Get(key, wide);
  if (!wide) return;
  if (*wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
    return mismatch(key, "32-bit integer");
  }
  out = static_cast<int>(*wide);
}

void Fields::Get(std::string_view key, double& out) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_number()) return mismatch(key, "number");
  out = v->get<double>();
}

void Fields::Get(std::string_view key, std::optional<int64_t>& out) {
  const Json* v = find(key);
  if (v == nullptr) return;
  if (v->is_null()) {
    out.reset();
    return;
  }
  int64_t value = 0;
  bool ok = v->is_number_integer() &&
            (!v->is_number_unsigned() ||
             v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  Get(key, value);
  if (ok) out = value;
}

void Fields::Get(std::string_view key, std::optional<std::string>& out) {
  const Json* v = find(key);
  if (v == nullptr) return;
  if (v->is_null()) {
    out.reset();
    return;
  }
  if (!v->is_string()) return mismatch(key, "string");
  out = v->get_ref<const std::string&>();
}

void Fields::Get(std::string_view key, std::vector<std::string>& out) {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_array()) return mismatch(key, "array");
  std::vector<std::string> items;
  for (const Json& e : *v) {
    if (!e.is_string()) {
      if (mode_ == Mode::Strict) return mismatch(key, "array of strings");
      continue;
    }
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
}

Status Fields::Done() const {
  if (err_) return Fail(*err_);
  return {};
}

}  // namespace orvanta::json
