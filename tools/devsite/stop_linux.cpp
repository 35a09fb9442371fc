/*
 * Blocks SIGINT and SIGTERM, then collects one with sigwait; both steps use the same set, since
 * sigwait needs its signals blocked beforehand.
 */
#include <signal.h>

#include "devsite/stop.hpp"

namespace orvanta::devsite {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void HoldStopSignals() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopSignal() {
  sigset_t set = stopSet();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace orvanta::devsite
