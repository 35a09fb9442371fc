// How the devsite program learns it should stop (Ctrl-C, or SIGTERM on Linux).
#pragma once

namespace orvanta::devsite {

// Takes the stop signals away from their default action. Called before any
// thread starts, so that every thread inherits it.
void HoldStopSignals();

// Returns once a stop signal has arrived.
void WaitForStopSignal();

}  // namespace orvanta::devsite
