// Packed batches against decoded ones: every reader, given the same lines
// as packed entries (ReducePacked) and as decoded trees (Reduce), in the
// same batches, modes and echoes, answers alike and shows the same rows;
// the readers that keep their records keep the packed batch's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hook/transcript/cursor.h"
#include "hook/transcript/engine.h"
#include "hook/transcript/grok.h"
#include "hook/transcript/hermes.h"
#include "hook/transcript/kimi.h"
#include "hook/transcript/rows_test.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript {
namespace {

namespace feed = testkit::transcriptfeed;
using namespace testrows;

// A session of one family made from a seed, with the prompts a user typed
// (what local echoes may show).
struct Session {
  std::vector<std::string> lines;
  std::vector<std::string> prompts;
};

class SessionMaker {
 public:
  explicit SessionMaker(uint32_t seed) : rng_(seed) {}

  Session Make(const std::string& family, size_t turns) {
    Session s;
    for (size_t t = 0; t < turns; ++t) {
      const std::string prompt = Words(2 + Below(6)) + " " + std::to_string(t);
      s.prompts.push_back(prompt);
      if (family == "cursor") Cursor(s.lines, prompt);
      if (family == "grok") Grok(s.lines, prompt, t);
      if (family == "hermes") Hermes(s.lines, prompt);
      if (family == "kimi") Kimi(s.lines, prompt);
      if (family == "claude") Claude(s.lines, prompt);
    }
    return s;
  }

  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }

 private:
  // Words, now and then long enough to be held shared.
  std::string Words(size_t n) {
    static const char* kWords[] = {"the", "tests", "pass", "café", "日本", "<tag>", "line\n", "\"q\"", "ok"};
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string(i ? " " : "") + kWords[Below(std::size(kWords))];
    if (Below(4) == 0) s += " " + std::string(jsonx::Value::kShareStringsFrom + Below(40), 'x');
    return s;
  }
  std::string Id() { return std::to_string(++n_); }
  std::string At() { return "\"2025-06-01T10:" + std::to_string(10 + Below(50)) + ":00.000Z\""; }
  void Twice(std::vector<std::string>& lines, const std::string& line) {
    lines.push_back(line);
    if (Below(4) == 0) lines.push_back(line);
  }

  void Cursor(std::vector<std::string>& lines, const std::string& prompt) {
    Twice(lines, R"({"role":"user","content":[{"type":"text","text":)" + Q("<user_query>" + prompt + "</user_query>") +
                     R"(}],"providerOptions":{"cursor":{"requestId":"req-)" + Id() + R"("}},"createdAt":)" + At() + "}");
    for (size_t i = Below(3); i > 0; --i) {
      const std::string msg = "msg_000" + Id(), call = "call_" + Id();
      const std::string head = R"({"role":"assistant","id":")" + msg + R"(","model":"model-)" + std::to_string(Below(2)) +
                               R"(","content":[{"type":"reasoning","text":)" + Q(Words(3)) + "}";
      const std::string tool = R"({"type":"tool-call","toolCallId":")" + call + R"(","toolName":"Bash","args":{"command":)" +
                               Q(Words(2)) + "}}";
      // A message written again under its id, grown by a part.
      if (Below(3) == 0) lines.push_back(head + "]}");
      Twice(lines, head + "," + tool + R"(],"createdAt":)" + At() + "}");
      lines.push_back(R"({"role":"tool","content":[{"type":"tool-result","toolCallId":")" + call + R"(","result":)" +
                      Q((Below(3) ? "Exit code: 0\n" : "Exit code: 2\n") + Words(4)) + "}]}");
    }
    lines.push_back(R"({"role":"assistant","id":"msg_000)" + Id() + R"(","content":)" + Q(Words(5)) + "}");
  }

  void Grok(std::vector<std::string>& lines, const std::string& prompt, size_t index) {
    auto update = [&](const std::string& u) {
      lines.push_back(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)" + u +
                      R"(},"timestamp":)" + At() + "}");
    };
    const std::string meta = R"(,"_meta":{"promptIndex":)" + std::to_string(index) + R"(,"modelId":"model-4"})";
    update(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":)" + Q(prompt) + "}" + meta + "}");
    for (size_t i = Below(3); i > 0; --i) {
      update(R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":)" + Q(Words(3) + " ") + "}}");
      const std::string call = "call_" + Id();
      update(R"({"sessionUpdate":"tool_call","toolCallId":")" + call + R"(","title":"bash","kind":"execute","status":"pending","rawInput":{"command":)" +
             Q(Words(2)) + "}}");
      update(R"({"sessionUpdate":"tool_call_update","toolCallId":")" + call + R"(","status":")" +
             (Below(4) ? "completed" : "failed") + R"(","rawOutput":{"output":)" + Q(Words(4)) + "}}");
    }
    update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":)" + Q(Words(4) + " ") + "}}");
    if (index > 0 && Below(5) == 0)
      update(R"({"sessionUpdate":"rewind_marker","target_prompt_index":)" + std::to_string(Below(index)) + "}");
    else
      update(R"({"sessionUpdate":"turn_completed","stop_reason":"end_turn"})");
  }

  void Hermes(std::vector<std::string>& lines, const std::string& prompt) {
    auto at = [&] { return std::to_string(1700000000 + Below(100)); };
    lines.push_back(R"({"id":)" + Id() + R"(,"role":"user","content":)" + Q(prompt) + R"(,"timestamp":)" + at() + "}");
    for (size_t i = Below(3); i > 0; --i) {
      const std::string call = "call_" + Id();
      const std::string id = Id();
      const std::string calls = R"([{"id":")" + call + R"(","type":"function","function":{"name":"terminal","arguments":"{\"command\":\"ls\"}"}}])";
      // A record written again under its id: the first one stays.
      Twice(lines, R"({"id":)" + id + R"(,"role":"assistant","reasoning_content":)" + Q(Words(3)) + R"(,"content":"","tool_calls":)" +
                       Q(calls) + R"(,"timestamp":)" + at() + "}");
      lines.push_back(R"({"id":)" + Id() + R"(,"role":"tool","tool_call_id":")" + call + R"(","content":)" +
                      (Below(2) ? Q(Words(4)) : Q(R"({"exit_code":1,"output":"no"})")) + "}");
    }
    if (Below(4) == 0) lines.push_back(R"({"role":"assistant","content":"a record without an id"})");
    lines.push_back(R"({"id":")" + Id() + R"(","role":"assistant","content":[{"type":"text","text":)" + Q(Words(5)) + "}]}");
  }

  void Kimi(std::vector<std::string>& lines, const std::string& prompt) {
    const std::string t = R"({"time":)" + std::to_string(1700000000 + Below(100)) + ",";
    lines.push_back(t + R"("type":"llm.request","modelAlias":"kimi-)" + std::to_string(Below(2)) + "\"}");
    lines.push_back(t + R"("type":"turn.prompt","origin":{"kind":"user"},"input":)" + Q(prompt) + "}");
    const std::string turn = Id();
    for (size_t i = Below(3); i > 0; --i) {
      const std::string step = Id(), call = "call_" + Id();
      lines.push_back(t + R"("type":"context.append_loop_event","event":{"type":"content.part","turnId":")" + turn +
                      R"(","stepUuid":")" + step + R"(","part":{"type":"think","think":)" + Q(Words(3)) + "}}}");
      lines.push_back(t + R"("type":"context.append_loop_event","event":{"type":"tool.call","toolCallId":")" + call +
                      R"(","name":"Shell","args":{"command":)" + Q(Words(2)) + "}}}");
      lines.push_back(t + R"("type":"context.append_loop_event","event":{"type":"tool.result","toolCallId":")" + call +
                      R"(","result":{"isError":)" + (Below(4) ? "false" : "true") + R"(,"output":)" + Q(Words(4)) + "}}}");
    }
    lines.push_back(t + R"("type":"context.append_loop_event","event":{"type":"content.part","turnId":")" + turn +
                    R"(","stepUuid":"end","part":{"type":"text","text":)" + Q(Words(5)) + "}}}");
  }

  void Claude(std::vector<std::string>& lines, const std::string& prompt) {
    auto head = [&](const std::string& type) {
      const std::string id = "r" + Id();
      std::string s = R"({"type":")" + type + R"(","uuid":")" + id + R"(","parentUuid":)" +
                      (parent_.empty() ? "null" : "\"" + parent_ + "\"") + R"(,"timestamp":)" + At();
      parent_ = id;
      return s;
    };
    lines.push_back(head("user") + R"(,"message":{"role":"user","content":)" + Q(prompt) + "}}");
    const std::string call = "toolu_" + Id();
    lines.push_back(head("assistant") + R"(,"message":{"role":"assistant","model":"model-4","content":[{"type":"tool_use","id":")" +
                    call + R"(","name":"Bash","input":{"command":)" + Q(Words(2)) + "}}]}}");
    lines.push_back(head("user") + R"(,"message":{"role":"user","content":[{"tool_use_id":")" + call +
                    R"(","type":"tool_result","content":)" + Q(Words(4)) + "}]}}");
    lines.push_back(head("assistant") + R"(,"message":{"role":"assistant","content":[{"type":"text","text":)" + Q(Words(5)) + "}]}}");
  }

  std::mt19937 rng_;
  size_t n_ = 0;
  std::string parent_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Two engines of a family, one given decoded trees and one the same lines
// packed, compared after every step.
class Pair {
 public:
  explicit Pair(const std::string& family)
      : family_(family), trees_(CreateTranscriptEngine(family)), packed_(CreateTranscriptEngine(family)) {}

  void Reduce(const std::vector<TranscriptEntry>& t, const std::vector<PackedTranscriptEntry>& p, bool prepend,
              const std::string& step) {
    const char* mode = prepend ? "prepend" : "append";
    const bool a = trees_->Reduce(t, mode);
    const bool b = packed_->ReducePacked(p, mode);
    EXPECT_EQ(b, a) << step;
    Compare(step);
  }
  void Echo(const std::string& text, const std::string& step) {
    trees_->AppendLocalEcho(text);
    packed_->AppendLocalEcho(text);
    Compare(step);
  }
  const TranscriptEngine& Packed() const { return *packed_; }

 private:
  void Compare(const std::string& step) {
    const TranscriptReducerStateBase& a = trees_->State();
    const TranscriptReducerStateBase& b = packed_->State();
    EXPECT_EQ(RowsJSON(b), RowsJSON(a)) << family_ << " " << step;
    EXPECT_EQ(b.Generation, a.Generation) << step;
    EXPECT_EQ(b.ModelName, a.ModelName) << step;
    EXPECT_EQ(b.SeenIDs, a.SeenIDs) << step;
  }

  std::string family_;
  std::unique_ptr<TranscriptEngine> trees_, packed_;
};

template <class E>
std::vector<E> Pick(const std::vector<E>& all, const std::vector<size_t>& at) {
  std::vector<E> out;
  for (size_t i : at) out.push_back(all[i]);
  return out;
}

// Sessions of every family in random batches: in order (each batch added
// to the rows shown), the later part first and the earlier part as prepend
// batches (rebuilds), batches delivered again, lines written again with
// new content, and echoes of prompts still to come or never sent.
TEST(PackedEntries, SameRowsAsDecodedEntries) {
  Clock clock(1748772000000);
  for (const char* family : {"cursor", "grok", "hermes", "kimi", "claude"}) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE(std::string(family) + " seed " + std::to_string(seed));
      SessionMaker maker(seed);
      const Session s = maker.Make(family, 2 + maker.Below(6));
      const std::string text = Joined(s.lines);
      feed::LineFeed tf, pf;
      const std::vector<TranscriptEntry> trees = tf.Push(text);
      const std::vector<PackedTranscriptEntry> packed = pf.PushPacked(text);
      ASSERT_EQ(packed.size(), trees.size());
      ASSERT_EQ(packed.size(), s.lines.size());

      Pair pair(family);
      const size_t n = trees.size();
      std::vector<size_t> order(n);
      for (size_t i = 0; i < n; ++i) order[i] = i;
      // Where the later part starts: 0 gives every line in order.
      const size_t cut = maker.Below(3) == 0 ? 0 : maker.Below(n);
      std::rotate(order.begin(), order.begin() + static_cast<ptrdiff_t>(cut), order.end());
      std::vector<std::vector<size_t>> done;
      for (size_t i = 0, step = 0; i < n; ++step) {
        const std::string name = "step " + std::to_string(step);
        if (maker.Below(4) == 0) {
          const std::string& p = s.prompts[maker.Below(s.prompts.size())];
          pair.Echo(maker.Below(3) ? p : "never sent", name + " echo");
        }
        const size_t k = std::min(n - i, 1 + maker.Below(5));
        std::vector<size_t> batch(order.begin() + static_cast<ptrdiff_t>(i), order.begin() + static_cast<ptrdiff_t>(i + k));
        // A batch of the earlier part, after the later part: older lines.
        const bool prepend = cut > 0 && i >= n - cut;
        if (prepend) std::reverse(batch.begin(), batch.end());
        pair.Reduce(Pick(trees, batch), Pick(packed, batch), prepend, name);
        done.push_back(batch);
        i += k;
        if (maker.Below(5) == 0) {
          const std::vector<size_t>& again = done[maker.Below(done.size())];
          pair.Reduce(Pick(trees, again), Pick(packed, again), false, name + " again");
        }
        if (maker.Below(6) == 0) {
          // A kept line written again with other content.
          const size_t at = batch[0];
          const std::string line = s.lines[(at + 1) % n];
          feed::LineFeed t2, p2;
          std::vector<TranscriptEntry> t = t2.Push(line + "\n");
          std::vector<PackedTranscriptEntry> p = p2.PushPacked(line + "\n");
          t[0].Line = p[0].Line = trees[at].Line;
          pair.Reduce(t, p, false, name + " rewritten");
        }
      }
    }
  }
}

// The whole session as one batch, with echoes waiting for its prompts.
TEST(PackedEntries, OneBatchWithEchoes) {
  Clock clock(1748772000000);
  for (const char* family : {"cursor", "grok", "hermes", "kimi", "claude"}) {
    SCOPED_TRACE(family);
    SessionMaker maker(7);
    const Session s = maker.Make(family, 6);
    const std::string text = Joined(s.lines);
    feed::LineFeed tf, pf;
    Pair pair(family);
    pair.Echo(s.prompts[2], "echo");
    pair.Echo("never sent", "echo");
    pair.Reduce(tf.Push(text), pf.PushPacked(text), false, "one batch");
  }
}

// The readers that keep every record keep the packed entries' own bytes,
// not copies of them: a one-batch file costs its packed lines once.
TEST(PackedEntries, RecordsShareTheBatchBytes) {
  SessionMaker maker(3);
  for (const char* family : {"cursor", "grok", "hermes", "kimi"}) {
    SCOPED_TRACE(family);
    const Session s = maker.Make(family, 4);
    feed::LineFeed f;
    const std::vector<PackedTranscriptEntry> batch = f.PushPacked(Joined(s.lines));
    auto e = CreateTranscriptEngine(family);
    ASSERT_TRUE(e->ReducePacked(batch, "append"));
    // Each kept record by its line, and how many the reader keeps.
    std::map<int64_t, const PackedValue*> kept;
    if (auto* c = dynamic_cast<const cursorTranscriptEngine*>(e.get()))
      for (const auto& [line, r] : c->ReducerState().EntriesByLine) kept[line] = &r.Raw;
    if (auto* g = dynamic_cast<const grokTranscriptEngine*>(e.get()))
      for (const auto& [line, r] : g->ReducerState().EntriesByLine) kept[line] = &r;
    if (auto* h = dynamic_cast<const hermesTranscriptEngine*>(e.get()))
      h->ReducerState().EntriesByRowID.Values([&](const HermesRecord& r) {
        kept[r.Line] = &r.Raw;
        return true;
      });
    if (auto* k = dynamic_cast<const kimiTranscriptEngine*>(e.get()))
      for (const auto& [line, r] : k->ReducerState().EntriesByLine) kept[line] = &r;
    ASSERT_FALSE(kept.empty());
    for (const PackedTranscriptEntry& en : batch) {
      auto it = kept.find(en.Line);
      // Hermes keeps the first record of an id only.
      if (it == kept.end()) continue;
      EXPECT_TRUE(it->second->SharesWith(en.Raw)) << "line " << en.Line;
    }
  }
}

// An engine that records the batches it is given, as (line, JSON) pairs:
// one Reduce over every entry when it gathers the slices (the default), or
// the packed batch its slices packed into.
class RecordingEngine final : public TranscriptEngine {
 public:
  explicit RecordingEngine(bool packs) : packs_(packs) {}
  void AppendLocalEcho(std::string_view) override {}
  bool Reduce(const std::vector<TranscriptEntry>& entries, const TranscriptReduceMode&) override {
    std::vector<std::pair<int64_t, std::string>> batch;
    for (const TranscriptEntry& e : entries) batch.emplace_back(e.Line, jsonx::Stringify(e.Raw).value());
    batches.push_back(std::move(batch));
    return true;
  }
  bool ReduceSlices(const TranscriptSliceSource& next, const TranscriptReduceMode& mode) override {
    if (!packs_) return TranscriptEngine::ReduceSlices(next, mode);
    std::vector<std::pair<int64_t, std::string>> batch;
    for (const PackedTranscriptEntry& e : PackSlices(next))
      batch.emplace_back(e.Line, jsonx::Stringify(e.Raw.Unpack()).value());
    batches.push_back(std::move(batch));
    return true;
  }
  const TranscriptReducerStateBase& State() const override { return state_; }

  std::vector<std::vector<std::pair<int64_t, std::string>>> batches;

 private:
  bool packs_;
  TranscriptReducerStateBase state_;
};

// A batch handed over in slices of any size, cut inside lines or between
// them, is every line of the batch once, in order, numbered as when it is
// decoded whole, in one batch; blank and bad lines are counted alike and a
// torn last line is held back.
TEST(SlicedBatches, EveryLineOnceInOneBatch) {
  SessionMaker maker(11);
  std::string text;
  for (const char* family : {"cursor", "grok", "hermes", "kimi", "claude"}) text += Joined(maker.Make(family, 3).lines);
  text += "\n  \r\n{\"bad\":\r\n" + std::string(5000, ' ') + "{\"long\":\"" + std::string(5000, 'y') + "\"}\r\n";
  text += "{\"torn\":";
  feed::LineFeed whole;
  RecordingEngine want(false);
  want.Reduce(whole.Push(text), "append");
  ASSERT_EQ(want.batches.size(), 1u);
  ASSERT_GT(want.batches[0].size(), 40u);
  std::vector<size_t> sizes = {1, 2, 3, 5, 64, 1000, 4999, text.size() - 1, text.size(), text.size() + 7};
  for (int i = 0; i < 10; ++i) sizes.push_back(1 + maker.Below(text.size()));
  for (const bool packs : {false, true}) {
    for (const size_t slice : sizes) {
      SCOPED_TRACE((packs ? "packed, slices of " : "slices of ") + std::to_string(slice));
      feed::LineFeed f;
      RecordingEngine e(packs);
      EXPECT_TRUE(f.PushInto(e, text, "append", slice));
      ASSERT_EQ(e.batches.size(), 1u);
      EXPECT_EQ(e.batches[0], want.batches[0]);
      EXPECT_EQ(f.Skipped(), whole.Skipped());
      EXPECT_EQ(f.Held(), whole.Held());
    }
  }
}

// Every engine's state after one batch given as decoded trees, compared
// with another's.
void ExpectSameState(const TranscriptEngine& got, const TranscriptEngine& want, bool compare_generation) {
  EXPECT_EQ(RowsJSON(got.State()), RowsJSON(want.State()));
  if (compare_generation) { EXPECT_EQ(got.State().Generation, want.State().Generation); }
  EXPECT_EQ(got.State().ModelName, want.State().ModelName);
  EXPECT_EQ(got.State().SeenIDs, want.State().SeenIDs);
}

// Generated sessions of every family handed over whole in slices (of one
// byte, a few bytes, random sizes and the whole text; as the file's
// first batch and as the older part prepended to the newer) show the
// rows, the model, the seen ids and the generation of the same lines
// decoded and reduced as one batch, and the rows of the file read in
// pieces cut at random points.
TEST(SlicedBatches, SameRowsAsOneBatchAndAsPieces) {
  Clock clock(1748772000000);
  for (const char* family : {"cursor", "grok", "hermes", "kimi", "claude"}) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::string(family) + " seed " + std::to_string(seed));
      SessionMaker maker(seed);
      const Session s = maker.Make(family, 2 + maker.Below(8));
      const std::string text = Joined(s.lines);
      const std::string echo = maker.Below(2) ? s.prompts.back() : "never sent";
      feed::LineFeed tf;
      const std::vector<TranscriptEntry> all = tf.Push(text);
      auto want = CreateTranscriptEngine(family);
      want->AppendLocalEcho(echo);
      const bool changed = want->Reduce(all, "append");

      const std::vector<size_t> sizes = {1, 3, 17, 1 + maker.Below(text.size()), 1 + maker.Below(text.size()), text.size()};
      for (const size_t slice : sizes) {
        SCOPED_TRACE("slices of " + std::to_string(slice));
        auto e = CreateTranscriptEngine(family);
        e->AppendLocalEcho(echo);
        feed::LineFeed f;
        EXPECT_EQ(f.PushInto(*e, text, "append", slice), changed);
        ExpectSameState(*e, *want, true);
      }

      // The newer part first, then the older part prepended.
      const size_t cut = 1 + maker.Below(s.lines.size());
      std::string older;
      for (size_t i = 0; i < cut; ++i) older += s.lines[i] + "\n";
      const std::vector<TranscriptEntry> newer(all.begin() + static_cast<ptrdiff_t>(cut), all.end());
      auto want_prepended = CreateTranscriptEngine(family);
      want_prepended->Reduce(newer, "append");
      const bool changed_prepended =
          want_prepended->Reduce(std::vector<TranscriptEntry>(all.begin(), all.begin() + static_cast<ptrdiff_t>(cut)), "prepend");
      for (const size_t slice : {size_t{1}, 1 + maker.Below(older.size()), older.size()}) {
        SCOPED_TRACE("prepended in slices of " + std::to_string(slice));
        auto e = CreateTranscriptEngine(family);
        e->Reduce(newer, "append");
        feed::LineFeed f;
        EXPECT_EQ(f.PushInto(*e, older, "prepend", slice), changed_prepended);
        ExpectSameState(*e, *want_prepended, true);
      }

      // Pieces cut at random points, each piece's lines one batch.
      for (int round = 0; round < 3; ++round) {
        std::vector<size_t> cuts = {0, text.size()};
        for (size_t i = maker.Below(6); i > 0; --i) cuts.push_back(maker.Below(text.size()));
        std::sort(cuts.begin(), cuts.end());
        SCOPED_TRACE("pieces, round " + std::to_string(round));
        auto e = CreateTranscriptEngine(family);
        e->AppendLocalEcho(echo);
        feed::LineFeed f;
        for (size_t i = 0; i + 1 < cuts.size(); ++i) e->Reduce(f.Push(std::string_view(text).substr(cuts[i], cuts[i + 1] - cuts[i])), "append");
        ExpectSameState(*e, *want, false);
      }
    }
  }
}

}  // namespace
}  // namespace hook::transcript
