/*
 * Builds a server with real stores on disk and runs single handlers against it. SetUp creates the
 * directory, opens both stores, parses the templates and hands them to s_ as raw pointers. A test
 * then makes an Exchange with request, passes it to call and reads the answer from it.
 */
#pragma once
// A center with its stores in a temporary directory and a fixed clock, and a
// way to run one handler on a request without sockets.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "center/handlers.h"
#include "center/server.h"
#include "center/templates.h"
#include "report/registry.h"
#include "report/store.h"

namespace korvane::center::testing {

namespace fs = std::filesystem;

class CenterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-center-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    // The clock reads now_ at each call, so a test that changes now_ moves the stores and the
    // server together.
    auto store = report::NewStore(dir_ / "reports", [this] { return now_; });
    auto nodes = report::NewNodeRegistry(dir_ / "nodes.json", [this] { return now_; });
    auto tpl = ParseTemplates();
    ASSERT_TRUE(store && nodes && tpl);
    store_ = std::move(*store);
    nodes_ = std::move(*nodes);
    tpl_ = std::move(*tpl);
    s_.store = store_.get();
    s_.nodes = nodes_.get();
    s_.tpl = tpl_.get();
    s_.now = [this] { return now_; };
  }
  void TearDown() override { fs::remove_all(dir_); }

 public:
  static Exchange request(http::verb method, std::string target, std::string body = "") {
    Exchange ex;
    ex.req.method(method);
    ex.req.target(target);
    ex.req.body() = std::move(body);
    // Without a '?' find returns npos and substr keeps the whole target.
    ex.path = target.substr(0, target.find('?'));
    ex.remoteHost = "203.0.113.9";
    ex.remote = "203.0.113.9:40000";
    return ex;
  }

  // Runs `h` to completion on a private io_context.
  static void call(const Handler& h, Exchange& ex) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, h(ex), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  }

 protected:
  fs::path dir_;
  base::Time now_ = base::Time::FromUnix(1773446400);
  std::unique_ptr<report::Store> store_;
  std::unique_ptr<report::NodeRegistry> nodes_;
  std::unique_ptr<Templates> tpl_;
  // Declared last, so it is destroyed before the objects it points to.
  server s_;
};

}  // namespace korvane::center::testing
