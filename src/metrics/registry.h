#pragma once
// The metrics of one program, written as one Prometheus text exposition in
// the order they were made. Families are made at start-up (not thread-safe);
// afterwards counting and writing may run on any thread at once.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "metrics/family.h"
#include "metrics/metric.h"

namespace korvane::metrics {

enum class Type { Counter, Gauge };

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Counter names end in "_total"; `labels` fix every series up front.
  CounterFamily& Counters(std::string name, std::string help, std::vector<Label> labels = {},
                          Show show = Show::All);
  // One counter without labels.
  metrics::Counter& Counter(std::string name, std::string help);
  // `bounds` are the buckets' upper bounds in seconds, ascending.
  HistogramFamily& Histograms(std::string name, std::string help, std::vector<double> bounds,
                              std::vector<Label> labels = {}, Show show = Show::All);
  metrics::Gauge& Gauge(std::string name, std::string help);
  // A value its owner knows and reads out when the text is written (a queue
  // length, a table size); `read` runs on the writing thread.
  void Read(Type type, std::string name, std::string help, std::function<double()> read);

  // Every metric, HELP and TYPE lines first.
  std::string Text() const;

 private:
  template <class F, class... Args>
  F& add(Args&&... args) {
    auto f = std::make_unique<F>(std::forward<Args>(args)...);
    F& ref = *f;
    families_.push_back(std::move(f));
    return ref;
  }

  std::vector<std::unique_ptr<family>> families_;
};

}  // namespace korvane::metrics
