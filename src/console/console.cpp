/*
 * Serialises writes to the output and tracks how many columns the pending status line covers, so
 * that the next row can blank or end it. The free functions share one Console and settle it before
 * they switch streams or write to one directly.
 */
#include "console/console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "console/color.h"
#include "console/text_width.h"

namespace korvane::console {

Console::Console(Writer write, bool tty) : write_(std::move(write)), tty_(tty) {}

void Console::Print(std::string_view text) {
  std::lock_guard lock(mu_);
  settleLocked();
  write_(text);
}

void Console::Status(std::string_view text) {
  std::lock_guard lock(mu_);
  std::string line = "\r";
  line += text;
  const auto cols = static_cast<size_t>(displayWidth(text));
  // Blanks cover a longer earlier text: 10 columns, then 6, gives 4 blanks.
  if (tty_ && cols < statusCols_) line.append(statusCols_ - cols, ' ');
  write_(line);
  // Keeps the widest width since the last settling; at least 1, so an empty status still counts as
  // pending.
  statusCols_ = std::max<size_t>(std::max(cols, statusCols_), 1);
}

void Console::Settle() {
  std::lock_guard lock(mu_);
  settleLocked();
}

// The caller holds mu_, which is not recursive.
void Console::settleLocked() {
  if (statusCols_ == 0) return;
  if (tty_) {
    // Blanks rather than an erase sequence: output with colour off holds no escapes.
    write_("\r" + std::string(statusCols_, ' ') + "\r");
  } else {
    write_("\n");
  }
  statusCols_ = 0;
}

namespace {

std::atomic<bool> reportOnly{false};

void writeTo(FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

Console& out() {
  static Console console([](std::string_view text) { writeTo(reportOnly ? stderr : stdout, text); }, isTTY());
  return console;
}

void setReportOnly(bool on) {
  // Ends the status line on the stream it was written to, before the rows move.
  out().Settle();
  reportOnly = on;
}

void printReport(std::string_view document) {
  out().Settle();
  writeTo(stdout, document);
}

void errf(std::string_view message) {
  out().Settle();
  const std::string line = paint(colors().red, message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace korvane::console
