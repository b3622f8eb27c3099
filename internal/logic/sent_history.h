// The history of sent prompts behind the composer's history keys and search,
// its in-memory form, the import of the older per-session settings lists,
// and two helpers for the side rail's cache of folder listings.
#pragma once

#include <algorithm>
#include <concepts>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

// Safe to call from several threads at once: a write on one thread never
// holds a read on another back longer than the store itself must.
class SentHistory {
 public:
  virtual ~SentHistory() = default;
  // The session's latest sent prompts, at most 100, oldest first.
  virtual std::vector<std::string> Recent(std::string_view session) = 0;
  virtual void Record(std::string_view session, std::string_view text) = 0;
  // Matching prompts, at most 100, distinct, the session's own first.
  virtual std::vector<std::string> Search(std::string_view session, std::string_view query) = 0;
};

// A history kept in memory, in send order; nothing is ever removed.
class MemSentHistory final : public SentHistory {
 public:
  std::vector<std::string> Recent(std::string_view session) override;
  void Record(std::string_view session, std::string_view text) override;
  std::vector<std::string> Search(std::string_view session, std::string_view query) override;
  // Appends each session's prompts, sessions in ascending order.
  base::Error Import(const std::map<std::string, std::vector<std::string>>& lists);

 private:
  struct Row {
    std::string session;
    std::string text;
  };
  std::mutex mu_;
  std::vector<Row> rows_;
};

// The lists stored under "nadro.sent." + session, by session.
std::map<std::string, std::vector<std::string>> StoredSentLists(const Storage& store);
// The query lower-cased and split at white space.
std::vector<std::string> SearchTerms(std::string_view query);
bool MatchesTerms(std::string_view text, const std::vector<std::string>& terms);
// The first 300 code points with white space runs collapsed to one space.
std::string SearchRowText(std::string_view prompt);
// The strings of a stored JSON array; others are skipped.
std::vector<std::string> parseStringList(std::string_view value, bool present);

template <class T>
concept HasLoadStatus = requires(const T& t) {
  { t.LoadStatus() } -> std::convertible_to<std::string>;
};

// The ready folders to reload: the root ("") first always, then the other
// ready paths in ascending order.
template <HasLoadStatus T>
std::vector<std::string> LoadedPaths(const std::map<std::string, T>& listings) {
  std::vector<std::string> out = {""};
  for (const auto& [path, listing] : listings)
    if (!path.empty() && std::string(listing.LoadStatus()) == "ready") out.push_back(path);
  std::sort(out.begin() + 1, out.end());
  return out;
}

// Only the listings whose status is "ready".
template <HasLoadStatus T>
std::map<std::string, T> ReadyOnly(const std::map<std::string, T>& listings) {
  std::map<std::string, T> out;
  for (const auto& [path, listing] : listings)
    if (std::string(listing.LoadStatus()) == "ready") out.emplace(path, listing);
  return out;
}

}  // namespace nadro::logic
