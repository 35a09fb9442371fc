#include <windows.h>

#include "devsite/stop.hpp"

namespace orvanta::devsite {

namespace {

// Set from the console's control thread; an event object is safe there.
HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onControl(DWORD) {
  SetEvent(stopEvent());
  return TRUE;
}

}  // namespace

void HoldStopSignals() { SetConsoleCtrlHandler(onControl, TRUE); }

void WaitForStopSignal() { WaitForSingleObject(stopEvent(), INFINITE); }

}  // namespace orvanta::devsite
