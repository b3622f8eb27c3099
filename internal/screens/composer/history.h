// A write-behind in front of a sent history: Record returns at once (the
// database may wait seconds for another writer) and the writes run one at a
// time, in order, on a scope of the composer's runner, while Recent and
// Search already show the text. What that scope did not write (it closed
// first) is written by Flush and by the end.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/runner.h"
#include "internal/logic/sent_history.h"

namespace nadro::screens::composer {

class WriteBehind final : public logic::SentHistory {
 public:
  WriteBehind(std::shared_ptr<logic::SentHistory> inner, base::Runner& runner);
  // Flush.
  ~WriteBehind() override;

  std::vector<std::string> Recent(std::string_view session) override;
  void Record(std::string_view session, std::string_view text) override;
  std::vector<std::string> Search(std::string_view session, std::string_view query) override;
  // Blocks until every Record made so far has reached the inner history.
  void Flush();

 private:
  struct Pending {
    uint64_t seq;
    std::string session;
    std::string text;
  };
  std::vector<Pending> pending() const;
  uint64_t landed() const;
  // Writes what is pending, oldest first, until none is left or ctx is done.
  void drain(const base::Context& ctx);

  std::shared_ptr<logic::SentHistory> inner_;
  mutable std::mutex mu_;
  std::vector<Pending> pending_;  // written oldest first, not yet in inner_
  uint64_t seq_ = 0;
  uint64_t landed_ = 0;  // the last write that reached inner_; they land in seq order
  bool draining_ = false;  // a drain is started and has not found pending_ empty yet
  // Last: its end waits for a drain under way before the rest goes.
  std::unique_ptr<base::Runner> runner_;
};

}  // namespace nadro::screens::composer
