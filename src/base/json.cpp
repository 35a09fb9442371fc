#include "base/json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvanta::json {

namespace {

// Builds the document from the parser's events. nlohmann's own builder finds
// each new key by a linear search of its ordered object, which makes parsing
// quadratic in an object's key count; here a large object gets a hash index
// of its keys while it is read. Document order is kept, and a repeated key
// keeps its first place and its last value, as before.
class Builder {
 public:
  explicit Builder(int maxDepth) : maxDepth_(maxDepth) {}

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(v); }
  bool string(std::string& v) { return value(std::move(v)); }
  bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }

  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (tooDeep()) return false;
    Frame& f = stack_.back();
    Members& m = members(*f.value);
    if (auto at = find(f, m, k)) {
      f.element = &m[*at].second;
      return true;
    }
    if (f.index) f.index->emplace(k, m.size());
    m.emplace_back(std::move(k), nullptr);
    if (!f.index && m.size() > kLinearKeys) {
      f.index = std::make_unique<std::unordered_map<std::string, size_t>>();
      f.index->reserve(m.size() * 2);
      for (size_t i = 0; i < m.size(); ++i) f.index->emplace(m[i].first, i);
    }
    f.element = &m.back().second;
    return true;
  }

  template <class Exception>
  bool parse_error(size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  // The members of an object in document order: the vector under
  // nlohmann's ordered map, appended to without its search.
  using Members = std::vector<std::pair<const std::string, Json>>;
  static Members& members(Json& object) { return object.get_ref<Json::object_t&>(); }

  // Below this many keys a linear search is cheaper than an index.
  static constexpr size_t kLinearKeys = 16;

  struct Frame {
    Json* value;
    Json* element = nullptr;  // the object member whose value comes next
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
  };

  static std::optional<size_t> find(const Frame& f, const Members& m, const std::string& k) {
    if (f.index) {
      auto it = f.index->find(k);
      if (it == f.index->end()) return std::nullopt;
      return it->second;
    }
    for (size_t i = 0; i < m.size(); ++i) {
      if (m[i].first == k) return i;
    }
    return std::nullopt;
  }

  // Events deeper than the limit end the parse; depth counts the containers
  // around the event, as nlohmann's parser callback does.
  bool tooDeep() {
    if (static_cast<int64_t>(stack_.size()) <= maxDepth_) return false;
    error_ = "nesting deeper than " + std::to_string(maxDepth_);
    return true;
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      auto& items = f.value->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *f.element = std::move(v);
    return f.element;
  }

  bool value(Json&& v) {
    if (tooDeep()) return false;
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (tooDeep()) return false;
    stack_.push_back(Frame{place(std::move(container))});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  int maxDepth_;
  Json root_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace

Result<Json> Parse(std::string_view text, int maxDepth) {
  Builder b(maxDepth);
  std::string what;
  try {
    if (Json::sax_parse(text.begin(), text.end(), &b)) return std::move(b.root());
    what = b.error();
  } catch (const nlohmann::json::exception& e) {
    what = e.what();
  }
  // The parser quotes what it read last: megabytes of input, or a secret.
  if (auto cut = what.find("; last read:"); cut != std::string::npos) what.resize(cut);
  if (what.size() > 200) what.resize(200);
  return Fail(Error("json: " + what, Errc::BadJson));
}

std::string Dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Fields::Fields(const Json& object, Mode mode) : obj_(object), mode_(mode) {
  if (!object.is_object() && mode == Mode::Strict) {
    err_ = Error(std::string("json: expected an object, got ") + object.type_name(), Errc::BadJson);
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
                   (v ? v->type_name() : "nothing"),
               Errc::BadJson);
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
