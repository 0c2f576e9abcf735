#pragma once
// A center handing out the test CA's certificate and a node on ports 80 and
// 443 that gets it through its heartbeat, both in one namespace of the lab.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "measure/engine_wrap_ca.h"
#include "support/netns.h"
#include "support/process.h"

namespace korvane::testsupport {

struct WebLab {
  std::unique_ptr<Process> center, node;
};

// The SPKI hashes of the CA and its leaf, as Chromium's
// --ignore-certificate-errors-spki-list takes them (a shell expression).
inline std::string ChromiumPins(const TestCA& ca) {
  const auto pin = [](const std::string& pem) {
    return "$(openssl x509 -in " + pem +
           " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)";
  };
  return pin(ca.CAFile()) + "," + pin(ca.CertFile());
}

// Fills `out` (gtest assertions: call it from SetUp and check HasFatalFailure).
inline void StartWebLab(const Netns& ns, const TestCA& ca, const std::string& addr, int centerPort,
                        const std::string& nodeID, const std::string& webHost, WebLab& out,
                        const Env& nodeEnv = {}) {
  const std::string centerAddr = addr + ":" + std::to_string(centerPort);
  out.center = std::make_unique<Process>(
      ns.Exec({BinPath("korvanectl"), "--addr", centerAddr, "--data", ca.path("data"), "--token", "lab-token",
               "--node-cert", ca.CertFile(), "--node-key", ca.KeyFile()}));
  bool up = false;
  ns.Within([&] { up = WaitForPort(centerPort, std::chrono::seconds(10), addr); });
  ASSERT_TRUE(up) << out.center->Stderr();
  out.node = std::make_unique<Process>(
      ns.Exec({BinPath("korvaned"), "--id", nodeID, "--bind", addr, "--host", addr, "--ports", "80,443",
               "--iperf3", "", "--center", "http://" + centerAddr, "--token", "lab-token", "--web-host",
               webHost, "--web-port", "443"}),
      nodeEnv);
  ASSERT_TRUE(out.node->WaitForLog("网页测速证书已就绪")) << out.node->Stderr();
}

}  // namespace korvane::testsupport
