// The JSON value type and the decoding modes, for headers that only name
// them; base/json.hpp has the parser and the field reader.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orvanta::json {

using Json = nlohmann::ordered_json;

enum class Mode { Strict, Lenient };

}  // namespace orvanta::json
