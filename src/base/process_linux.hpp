// What only the Linux build's own parts ask of the process facility.
#pragma once

namespace orvanta::process {

// Sets an environment variable for this process alone, unless it is set
// already (then it is left as the user set it). Children started by Start or
// Run do not inherit a variable set this way: switches meant for the
// launcher's own libraries (the window's GL and WebKit settings) must not
// change the game or the file manager. Call it before other threads start.
void SetOwnEnv(const char* name, const char* value);

}  // namespace orvanta::process
