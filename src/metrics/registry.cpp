/*
 * Makes metric families, keeps them in one list and renders them as text. Each maker goes through
 * add, which holds the family on the heap, so the reference it returns stays good while the list
 * grows. Text then has each family append its own lines to one string.
 */
#include "metrics/registry.h"

#include "metrics/text.h"

namespace korvane::metrics {
namespace {

class gaugeFamily : public family {
 public:
  using family::family;
  void Write(std::string& out) const override {
    WriteHeader(out, name_, help_, "gauge");
    WriteSample(out, name_, "", FormatValue(gauge.Value()));
  }
  // Public so that Registry::Gauge can hand out a reference to it; the family keeps ownership, so
  // that reference dies with the registry.
  metrics::Gauge gauge;
};

class readFamily : public family {
 public:
  readFamily(Type type, std::string name, std::string help, std::function<double()> read)
      : family(std::move(name), std::move(help)), type_(type), read_(std::move(read)) {}
  void Write(std::string& out) const override {
    WriteHeader(out, name_, help_, type_ == Type::Counter ? "counter" : "gauge");
    // read_ runs anew on every Write, so whatever it captures must outlive the registry; an empty
    // function would throw std::bad_function_call here.
    WriteSample(out, name_, "", FormatValue(read_()));
  }

 private:
  Type type_;
  std::function<double()> read_;
};

}  // namespace

CounterFamily& Registry::Counters(std::string name, std::string help, std::vector<Label> labels, Show show) {
  return add<CounterFamily>(std::move(name), std::move(help), std::move(labels), show);
}

metrics::Counter& Registry::Counter(std::string name, std::string help) {
  return Counters(std::move(name), std::move(help)).At();
}

HistogramFamily& Registry::Histograms(std::string name, std::string help, std::vector<double> bounds,
                                      std::vector<Label> labels, Show show) {
  return add<HistogramFamily>(std::move(name), std::move(help), bounds, std::move(labels), show);
}

metrics::Gauge& Registry::Gauge(std::string name, std::string help) {
  return add<gaugeFamily>(std::move(name), std::move(help)).gauge;
}

void Registry::Read(Type type, std::string name, std::string help, std::function<double()> read) {
  add<readFamily>(type, std::move(name), std::move(help), std::move(read));
}

std::string Registry::Text() const {
  std::string out;
  for (const auto& f : families_) f->Write(out);
  return out;
}

}  // namespace korvane::metrics
