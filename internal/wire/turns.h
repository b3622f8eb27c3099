// A gateway transcript session as read-aloud speech reads a finished turn.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "internal/gateway/transcripts.h"
#include "internal/screens/extras/speech.h"

namespace nadro::wire {

class TranscriptTurns final : public screens::extras::TurnSession {
 public:
  explicit TranscriptTurns(std::shared_ptr<gateway::TranscriptSession> s) : s_(std::move(s)) {}
  logic::TranscriptResult Snapshot() override { return s_->Snapshot(); }
  std::function<void()> Subscribe(std::function<void()> fn) override { return s_->Subscribe(std::move(fn)); }

 private:
  std::shared_ptr<gateway::TranscriptSession> s_;
};

}  // namespace nadro::wire
