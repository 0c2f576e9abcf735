#include "cmd/korvane/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

namespace korvane::cli {

std::stop_token StopOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Lives for the whole process: the watcher may still hold it while exit runs.
  static auto* source = new std::stop_source();
  std::thread([set] {
    int sig = 0;
    bool stopped = false;
    while (sigwait(&set, &sig) == 0) {
      // The first signal lets the command wind down and report; a second one
      // means the user does not want to wait.
      if (stopped) std::_Exit(128 + sig);
      source->request_stop();
      stopped = true;
    }
  }).detach();
  return source->get_token();
}

}  // namespace korvane::cli
