// The shell's reading of a page call and its argument binding, for every
// signature the launcher binds: a call either is refused or reaches its
// operation with exactly the values the page sent, never a number wrapped
// around or a value of another type.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "shell/internal.hpp"
#include "shell/shell.hpp"

namespace {

using namespace orvanta;
using json::Json;

// Sends a page call through ParseCall and Answer to operations that echo their arguments as a JSON
// array, so what arrived can be compared with what was sent. bindings() and signature() describe
// the same methods, once as C++ types and once as Kind values, and must change together. accepts()
// states independently which values should bind, and the answer's "ok" must agree with it both
// ways: a wrong refusal is a finding just as a wrong acceptance is. arrived() then compares each
// value.
enum class Kind { Text, Integer, Bool };

// Whether the page's value stands for an argument of that kind.
bool accepts(Kind kind, const Json& sent) {
  switch (kind) {
    case Kind::Text:
      return sent.is_string();
    case Kind::Bool:
      return sent.is_boolean();
    case Kind::Integer:
      // Unsigned comes first because is_number_integer is true for unsigned numbers as well; in
      // the other order 9223372036854775808, one past the int64_t maximum, would count as
      // acceptable.
      if (sent.is_number_unsigned()) {
        return sent.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      }
      if (sent.is_number_integer()) return true;
      if (sent.is_number_float()) {
        const double d = sent.get<double>();
        // Below 9.0e15, just under 2^53, a double holds every whole number exactly. So 3.0 stands
        // for 3, while 3.5 and 1e300 are refused.
        return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15;
      }
      return false;
  }
  return false;
}

// Whether the operation received the page's value as itself.
bool arrived(Kind kind, const Json& sent, const Json& got) {
  // Expects a value that accepts() took for this kind, since get() on a sent value of another type
  // would throw.
  switch (kind) {
    case Kind::Text:
      return got.is_string() && got.get<std::string>() == sent.get<std::string>();
    case Kind::Bool:
      return got.is_boolean() && got.get<bool>() == sent.get<bool>();
    case Kind::Integer: {
      // echo builds its Json from an int64_t, which is stored as signed even when the page's
      // number was parsed as unsigned.
      if (!got.is_number_integer() || got.is_number_unsigned()) return false;
      const int64_t v = got.get<int64_t>();
      // The cast alone would match -1 with 18446744073709551615, so the sign is checked as well.
      if (sent.is_number_unsigned())
        return static_cast<uint64_t>(v) == sent.get<uint64_t>() && v >= 0;
      if (sent.is_number_integer()) return v == sent.get<int64_t>();
      return static_cast<double>(v) == sent.get<double>();
    }
  }
  return false;
}

template <class... A>
shell::Operation echo() {
  return shell::Bind<A...>([](A... a) -> Result<Json> {
    // Starts as an array so that echo<>() answers [] and not null; the fold appends from left to
    // right, which keeps got[i] the argument i.
    Json out = Json::array();
    ((out.push_back(Json(a))), ...);
    return out;
  });
}

const shell::Bindings& bindings() {
  // Built on the first call and shared by all later inputs.
  static const shell::Bindings b = [] {
    shell::Bindings b;
    b.Operations["None"] = echo<>();
    b.Operations["Text"] = echo<std::string>();
    b.Operations["Texts"] = echo<std::string, std::string, std::string>();
    b.Operations["Integer"] = echo<int64_t>();
    b.Operations["Bool"] = echo<bool>();
    b.Operations["Login"] = echo<std::string, std::string, bool>();
    b.Operations["Connect"] = echo<std::string, int64_t, bool>();
    return b;
  }();
  return b;
}

std::vector<Kind> signature(std::string_view method) {
  using enum Kind;
  if (method == "None") return {};
  if (method == "Text") return {Text};
  if (method == "Texts") return {Text, Text, Text};
  if (method == "Integer") return {Integer};
  if (method == "Bool") return {Bool};
  if (method == "Login") return {Text, Text, Bool};
  // What remains is "Connect"; the caller has already ruled out unknown names with Known.
  return {Text, Integer, Bool};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto call = shell::ParseCall(input);
  if (!call) {
    // A refused call may have an empty id, but the length limit holds for it too.
    FUZZ_CHECK(shell::CallId(input).size() <= 128);
    return 0;
  }
  FUZZ_CHECK(!call->Id.empty() && call->Id.size() <= 128);
  FUZZ_CHECK(call->Params.is_array());
  const Json answer = shell::Answer(bindings(), Context::Background(), *call);
  FUZZ_CHECK(answer.at("id") == call->Id);
  if (!shell::Known(bindings(), call->Method)) {
    FUZZ_CHECK(answer.at("ok") == false);
    return 0;
  }
  const std::vector<Kind> kinds = signature(call->Method);
  // A wrong count ends the loop before it starts, so Params is never indexed past its end.
  bool acceptable = call->Params.size() == kinds.size();
  for (size_t i = 0; acceptable && i < kinds.size(); ++i) {
    acceptable = accepts(kinds[i], call->Params[i]);
  }
  FUZZ_CHECK(answer.at("ok") == acceptable);
  if (acceptable) {
    const Json& got = answer.at("value");
    FUZZ_CHECK(got.is_array() && got.size() == kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      FUZZ_CHECK(arrived(kinds[i], call->Params[i], got[i]));
    }
  } else {
    FUZZ_CHECK(answer.at("error").is_string());
  }
  return 0;
}
