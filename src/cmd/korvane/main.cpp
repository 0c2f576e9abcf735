// korvane, the command-line client: one sub-command per process.

#include <string>
#include <vector>

#include "cmd/korvane/dispatch.h"
#include "cmd/korvane/signals.h"

int main(int argc, char** argv) {
  const std::stop_token ctx = korvane::cli::StopOnSignals();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return korvane::cli::Dispatch(ctx, args);
}
