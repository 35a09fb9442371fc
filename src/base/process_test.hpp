// What the process tests need to know of the platform.
#pragma once

namespace orvanta::process {

// The exit code Wait reports for a child that Kill ended.
extern const int kKilledExitCode;

}  // namespace orvanta::process
