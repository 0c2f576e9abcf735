#pragma once
// The client's calls to the center's login API, each bounded to 30 seconds
// and by the run's stop token.

#include <expected>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "clientauth/creds.h"

namespace korvane::clientauth {

// Asks the center to mail a code.
std::expected<void, base::Error> Start(std::stop_token ctx, const std::string& center,
                                       const std::string& email);
// Trades the code for a token and saves it; the credentials come back even
// when saving them failed (the error says so).
std::expected<Creds, base::Error> Verify(std::stop_token ctx, const std::string& center,
                                         const std::string& email, const std::string& code,
                                         const std::string& label);
// Revokes the stored session at its center (outcome ignored), then deletes the file.
std::expected<void, base::Error> Logout(std::stop_token ctx, const std::string& center);
// The account's address as the center knows it.
std::expected<std::string, base::Error> Me(std::stop_token ctx, const std::string& center);

}  // namespace korvane::clientauth
