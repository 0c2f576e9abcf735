#pragma once
// The texts of the center's mails and the cleaning of what visitors type
// into them: login codes, forwarded reports, session labels.

#include <string>
#include <string_view>

#include "report/report.h"

namespace korvane::center {

inline constexpr size_t kNoteLimit = 300;  // characters
inline constexpr int kCodeTTLMinutes = 10;

// One line of at most 300 characters: line breaks become blanks, other
// Latin-1 control characters vanish, blanks around removed.
std::string sanitizeNote(std::string_view text);
// Up to the first line break; beyond 80 characters cut to 80 and "…".
std::string firstLine(std::string_view text);
// The first `n` characters (code points) of the text.
std::string cutRunes(std::string_view text, size_t n);
// The plain-text body of a forwarded report.
std::string mailBody(const report::Report& r, const std::string& origin, const std::string& note,
                     const std::string& fromHint);
// The plain-text body of a login-code mail.
std::string loginMail(const std::string& code, const std::string& origin);
// "ab***@example.com": addresses in log lines.
std::string maskEmail(std::string_view email);

}  // namespace korvane::center
