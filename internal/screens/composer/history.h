// A write-behind in front of a sent history: Record returns at once (the
// database may wait seconds for another writer) and the write runs on a
// queue of its own, while Recent and Search already show the text.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/serial_queue.h"
#include "internal/logic/sent_history.h"

namespace nadro::screens::composer {

class WriteBehind final : public logic::SentHistory {
 public:
  explicit WriteBehind(std::shared_ptr<logic::SentHistory> inner);
  // Waits for the writes still queued.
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

  std::shared_ptr<logic::SentHistory> inner_;
  mutable std::mutex mu_;
  std::vector<Pending> pending_;  // written oldest first, not yet in inner_
  uint64_t seq_ = 0;
  base::SerialQueue writes_;
};

}  // namespace nadro::screens::composer
