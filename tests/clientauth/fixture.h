/*
 * Points XDG_CONFIG_HOME at a fresh temporary directory before each test and removes both
 * afterwards, so stored logins do not carry over between tests.
 */
#pragma once
// A private configuration directory for the stored login.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace korvane::clientauth::testing {

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-cfg-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

}  // namespace korvane::clientauth::testing
