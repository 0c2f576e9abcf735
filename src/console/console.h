#pragma once
// Standard output of the client, shared by the result rows and one transient
// status line (queue notice, live rate) that the next row replaces, and the
// red error line on standard error.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::console {

class Console {
 public:
  using Writer = std::function<void(std::string_view)>;
  // `tty`: the status line can be erased in place; otherwise it is ended with a
  // newline so the next row starts on a line of its own.
  Console(Writer write, bool tty);

  // Writes text, settling a pending status line first.
  void Print(std::string_view text);
  // Shows `text` ("\r" + text) as the status line, replacing the previous one.
  void Status(std::string_view text);
  // Settles a pending status line without writing anything else.
  void Settle();

 private:
  void settleLocked();

  std::mutex mu_;
  Writer write_;
  bool tty_;
  size_t statusCols_ = 0;  // 0 = no status line pending
};

// The process's standard output, or standard error once setReportOnly is on.
Console& out();
// With --json standard output carries the report document alone: rows,
// notices and the verdict go to standard error, so `korvane ... --json`
// pipes into a JSON reader while the terminal still shows the run.
void setReportOnly(bool on);
// Writes the report document to standard output, after a pending status line.
void printReport(std::string_view document);
// Formats nothing itself: writes red, the message, reset and a newline to
// standard error (after settling a status line on standard output).
void errf(std::string_view message);

}  // namespace korvane::console
