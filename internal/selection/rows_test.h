// A document of plain rows for tests: one text unit per row.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/utf/utf.h"
#include "internal/selection/model.h"

namespace nadro::selection {

// Serves a vector of key and text pairs through the Doc interface, reading it again on each call,
// so a test may change rows between calls; row numbers are vector positions and go unchecked.
class rowsDoc : public Doc {
 public:
  std::vector<std::pair<std::string, std::string>> rows;
  explicit rowsDoc(std::vector<std::pair<std::string, std::string>> r) : rows(std::move(r)) {}

  std::pair<int, bool> Index(std::string_view key) const override {
    // The first of duplicate keys wins; a missing key also gives 0, so callers must test the flag.
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i].first == key) return {int(i), true};
    return {0, false};
  }
  std::string Key(int row) const override { return rows[size_t(row)].first; }
  int Len() const override { return int(rows.size()); }
  RowText Text(int row) const override {
    const std::string& t = rows[size_t(row)].second;
    return {t, int(base::utf::RuneCount(t)), {0}};
  }
};

}  // namespace nadro::selection
