// Find over a 2,000-row transcript (about 1.5 MB of row text, texts and
// folds cached): one more typed character, and a new generation after one
// changed row; references: ICU lower-casing and Horspool over the same texts.
// The chat's derivation over a 10,000-row transcript (half tool calls in
// runs, patches over two files, asynchronous questions): after a patch that
// grows the last reply with memos warm, and cold. Reference in the same run:
// the transcript session decoding and publishing the same snapshot.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"

namespace {

namespace chat = nadro::chat;
namespace logic = nadro::logic;

std::string Q(const std::string& s) {
  std::string out;
  hook::transcript::jsonx::AppendQuoted(out, s);
  return out;
}

std::string Tool(int i, const std::string& name, const std::string& input, const std::string& meta = "{}") {
  return fmt::format(
      R"({{"kind":"tool-call","id":"r{}","createdAt":1,"tool":{{"toolUseId":"t{}","name":"{}","input":{},"state":"completed","result":"ok","resultMeta":{},"children":[],"rev":1}}}})",
      i, i, name, input, meta);
}

// Row texts of the transcript; `last` is the final reply's text.
std::vector<std::string> RowTexts(int n, const std::string& last) {
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) {
    switch (i % 10) {
      case 0: rows.push_back(fmt::format(R"({{"kind":"user-text","id":"r{}","createdAt":1,"text":"prompt {}\nmore"}})", i, i)); break;
      case 1: case 2: rows.push_back(Tool(i, "Read", fmt::format(R"({{"file_path":"/src/f{}.c"}})", i))); break;
      case 3: rows.push_back(Tool(i, "Bash", R"({"command":"make test"})", R"({"stdout":"ok\n"})")); break;
      case 4: rows.push_back(Tool(i, "Bash", R"({"command":"git status"})")); break;
      case 5:
        rows.push_back(Tool(i, "apply_patch",
                            Q("*** Begin Patch\n*** Update File: a.c\n@@ -1 +1 @@\n-a\n+b\n*** Add File: b.c\n+c\n*** End Patch")));
        break;
      case 6:
        rows.push_back(i % 100 == 6 ? Tool(i, "request_user_input_async", R"({"questions":[{"question":"Go on?"}]})")
                                    : Tool(i, "Edit", R"({"file_path":"x.c","old_string":"a","new_string":"b"})"));
        break;
      default:
        rows.push_back(fmt::format(R"({{"kind":"agent-text","id":"r{}","createdAt":1,"text":"reply {} with **markdown**"}})", i, i));
    }
  }
  rows.push_back(fmt::format(R"({{"kind":"agent-text","id":"last","createdAt":1,"text":{}}})", Q(last)));
  return rows;
}

std::shared_ptr<const chat::Rows> Decode(const std::vector<std::string>& texts) {
  auto rows = std::make_shared<chat::Rows>();
  for (const std::string& t : texts) rows->push_back(logic::DecodeTranscriptMessage(t).value());
  return rows;
}

// Derive after the last reply grew, with every memo warm.
void BM_DeriveAfterGrowingReply(benchmark::State& state) {
  auto base = Decode(RowTexts(10000, "x"));
  auto c = chat::Chat::New({});
  c->SetMessages(base);
  for (const auto& it : c->Items())
    if (auto* tc = it.ToolCall()) c->tool(tc->ID, std::static_pointer_cast<const hook::transcript::TranscriptToolCallMessage>(it.Row()));
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto next = std::make_shared<chat::Rows>(*base);
    next->back() = logic::DecodeTranscriptMessage(
                       fmt::format(R"({{"kind":"agent-text","id":"last","createdAt":1,"text":"grown {}"}})", ++n))
                       .value();
    c->SetMessages(next);
    state.ResumeTiming();
    benchmark::DoNotOptimize(c->Items().size());
  }
}
BENCHMARK(BM_DeriveAfterGrowingReply)->Unit(benchmark::kMillisecond);

// The first derive of a fresh chat.
void BM_DeriveCold(benchmark::State& state) {
  auto rows = Decode(RowTexts(10000, "x"));
  for (auto _ : state) {
    auto c = chat::Chat::New({});
    c->SetMessages(rows);
    benchmark::DoNotOptimize(c->Items().size());
  }
}
BENCHMARK(BM_DeriveCold)->Unit(benchmark::kMillisecond);

struct Socket : logic::TranscriptSocket {
  logic::TranscriptSocketHandlers h;
  void Close() override {}
  bool Open() override { return true; }
  void Send(std::string_view) override {}
};

// Reference: the session decoding and publishing the same snapshot.
void BM_SessionSnapshot(benchmark::State& state) {
  std::vector<std::string> texts = RowTexts(10000, "x");
  std::string frame = R"({"type":"snapshot","rev":1,"messages":[)";
  std::string etags;
  for (size_t i = 0; i < texts.size(); ++i) {
    frame += (i ? "," : "") + texts[i];
    etags += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  }
  frame += R"(],"etags":[)" + etags + R"(],"hasMore":false})";
  base::FakeClock clock;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<Socket> sock;
    logic::TranscriptSessionDeps deps;
    deps.Dial = [&](const std::string&, logic::TranscriptSocketHandlers h) {
      sock = std::make_shared<Socket>();
      sock->h = std::move(h);
      return sock;
    };
    deps.Clock = &clock;
    auto session = logic::TranscriptSession::New("s", "claude", "t", "ws://127.0.0.1:1/v2/transcripts", deps);
    session->SetSupport(logic::TranscriptSupported);
    size_t rows = 0;
    auto unsubscribe = session->Subscribe([&] { rows = session->Snapshot().Messages->size(); });
    state.ResumeTiming();
    sock->h.OnMessage(frame);
    benchmark::DoNotOptimize(rows);
    state.PauseTiming();
    unsubscribe();
    session->Dispose();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SessionSnapshot)->Unit(benchmark::kMillisecond);

// ---- find ----

// A 2,000-row transcript of about 1.5 MB of row text: prompts and Markdown
// replies of some 750 bytes each, with a few accented words.
std::shared_ptr<const chat::Rows> FindRows(int n) {
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) {
    std::string body;
    while (body.size() < 740)
      body += fmt::format("Line {} of row {}: the café pipeline reads **sources** and writes `objects`. ", body.size(), i);
    const char* kind = i % 2 ? "agent-text" : "user-text";
    texts.push_back(fmt::format(R"({{"kind":"{}","id":"r{}","createdAt":1,"text":{}}})", kind, i, Q(body)));
  }
  return Decode(texts);
}

std::unique_ptr<chat::Chat> FindChat(const std::shared_ptr<const chat::Rows>& rows) {
  auto c = chat::Chat::New({});
  c->EnableSelection(nullptr);
  c->SetMessages(rows);
  c->OpenFind();
  // Texts and folds cached by a first search.
  c->SetFindQuery("pipe");
  c->updateFind();
  return c;
}

// One more typed character, then deleted again: the rows' kept
// occurrences of the shorter query are narrowed, and kept again.
void BM_FindTypedCharacter(benchmark::State& state) {
  auto rows = FindRows(2000);
  auto c = FindChat(rows);
  size_t bytes = 0;
  for (const auto& it : c->Items()) bytes += c->rowText(it)->rt.Text.size();
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    c->SetFindQuery(longer ? "pipel" : "pipe");
    c->updateFind();
    benchmark::ClobberMemory();
  }
  state.counters["row_bytes"] = double(bytes);
  state.counters["hits"] = double(c->FindHits().first.size());
}
BENCHMARK(BM_FindTypedCharacter)->Unit(benchmark::kMicrosecond);

// A query that neither extends nor shortens the last one: every row's
// folded text is scanned again (the cost of a first typed character).
void BM_FindNewQuery(benchmark::State& state) {
  auto rows = FindRows(2000);
  auto c = FindChat(rows);
  bool other = false;
  for (auto _ : state) {
    other = !other;
    c->SetFindQuery(other ? "reads" : "pipe");
    c->updateFind();
    benchmark::ClobberMemory();
  }
  state.counters["hits"] = double(c->FindHits().first.size());
}
BENCHMARK(BM_FindNewQuery)->Unit(benchmark::kMicrosecond);

// A new generation after one row changed: only that row is folded and
// searched again.
void BM_FindAfterOneChangedRow(benchmark::State& state) {
  auto rows = FindRows(2000);
  auto c = FindChat(rows);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto next = std::make_shared<chat::Rows>(*rows);
    (*next)[1000] = logic::DecodeTranscriptMessage(
                        fmt::format(R"({{"kind":"user-text","id":"r1000","createdAt":1,"text":"pipe {}"}})", ++n))
                        .value();
    c->SetMessages(next);
    c->Items();
    state.ResumeTiming();
    c->updateFind();
    benchmark::DoNotOptimize(c->FindHits().second);
  }
}
BENCHMARK(BM_FindAfterOneChangedRow)->Unit(benchmark::kMicrosecond);

// Reference: ICU's simple lower-case mapping over the same row texts.
void BM_ReferenceICULower(benchmark::State& state) {
  auto rows = FindRows(2000);
  auto c = FindChat(rows);
  std::vector<std::string> texts;
  for (const auto& it : c->Items()) texts.push_back(c->rowText(it)->rt.Text);
  for (auto _ : state) {
    size_t sum = 0;
    for (const std::string& t : texts) {
      for (size_t i = 0; i < t.size();) {
        UChar32 cp;
        U8_NEXT(t.data(), i, t.size(), cp);
        sum += size_t(u_tolower(cp));
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReferenceICULower)->Unit(benchmark::kMicrosecond);

// Reference: std::boyer_moore_horspool_searcher over the same folded texts.
void BM_ReferenceHorspool(benchmark::State& state) {
  auto rows = FindRows(2000);
  auto c = FindChat(rows);
  std::vector<std::string> texts;
  for (const auto& it : c->Items()) texts.push_back(nadro::selection::Fold(c->rowText(it)->rt.Text));
  const std::string needle = "pipel";
  std::boyer_moore_horspool_searcher search(needle.begin(), needle.end());
  for (auto _ : state) {
    size_t hits = 0;
    for (const std::string& t : texts)
      for (auto it = t.begin();;) {
        auto [from, to] = search(it, t.end());
        if (from == t.end()) break;
        ++hits;
        it = to;
      }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_ReferenceHorspool)->Unit(benchmark::kMicrosecond);

}  // namespace
