#pragma once
// The one log writer of the node and the center: "YYYY/MM/DD HH:MM:SS message"
// in local time, one line per call, no levels.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string_view>

namespace korvane::base {

// Writes one line; a newline is added unless the message ends with one.
void Log(std::string_view message);
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs the line, then ends the process with status 1 (a fatal start-up error).
[[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where lines go; nullptr (the default) is standard error, written with one
// write(2) per line so lines from several processes do not interleave.
void SetLogOutput(std::ostream* out);

// From here on lines are queued and one background thread writes them, many
// per write(2) when they come fast: a busy server then neither waits on the
// file nor holds the log lock across I/O. Queued lines are written at exit
// and before a fatal exit. Idempotent.
void StartLogWriter();
// Writes every queued line before returning.
void FlushLog();

using LogClock = std::function<std::chrono::system_clock::time_point()>;
// The clock lines are stamped with; an empty function restores the system clock.
void SetLogClock(LogClock clock);

}  // namespace korvane::base
