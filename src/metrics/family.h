#pragma once
// Metric families: one name, one help text and a fixed set of labels whose
// values are all known when the family is made, so that the series are made
// once up front and a count never allocates or looks anything up by text.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/metric.h"

namespace korvane::metrics {

// A label and every value it may take.
struct Label {
  std::string Name;
  std::vector<std::string> Values;
};

// Which series of a family are written: all of them (a scraper sees a zero
// before the first event), or only those that have counted something (a
// grid too large to print whole, like route by status).
enum class Show { All, NonZero };

// The series of a family: one per combination of its labels' values, the
// last label varying fastest.
class labelGrid {
 public:
  explicit labelGrid(std::vector<Label> labels);
  size_t Size() const { return size_; }
  // The series of one combination, given as each label's value index; an
  // index past a label's last value counts as its last.
  size_t Index(std::initializer_list<size_t> idx) const;
  // Series i's labels, with `extra` (a histogram's "le") after them.
  std::string Text(size_t i, std::string_view extraName = {}, std::string_view extraValue = {}) const;

 private:
  std::vector<Label> labels_;
  size_t size_ = 1;
};

class family {
 public:
  family(std::string name, std::string help) : name_(std::move(name)), help_(std::move(help)) {}
  virtual ~family() = default;
  virtual void Write(std::string& out) const = 0;

 protected:
  std::string name_, help_;
};

class CounterFamily : public family {
 public:
  CounterFamily(std::string name, std::string help, std::vector<Label> labels, Show show);
  // The counter of one combination of label values (value indexes, enums welcome).
  template <class... I>
  Counter& At(I... idx) {
    return series_[grid_.Index({static_cast<size_t>(idx)...})];
  }
  void Write(std::string& out) const override;

 private:
  labelGrid grid_;
  Show show_;
  std::unique_ptr<Counter[]> series_;
};

class HistogramFamily : public family {
 public:
  // `bounds` in seconds, ascending.
  HistogramFamily(std::string name, std::string help, const std::vector<double>& bounds,
                  std::vector<Label> labels, Show show);
  template <class... I>
  Histogram& At(I... idx) {
    return *series_[grid_.Index({static_cast<size_t>(idx)...})];
  }
  void Write(std::string& out) const override;

 private:
  labelGrid grid_;
  Show show_;
  std::vector<std::chrono::nanoseconds> bounds_;
  std::vector<std::string> boundText_;
  std::vector<std::unique_ptr<Histogram>> series_;
};

}  // namespace korvane::metrics
