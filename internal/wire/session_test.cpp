/*
 * Drives the session screen's send path, chat handlers and cards through the real gateway adapter
 * against a loopback daemon, and compares the requests the daemon received with the exact targets
 * and bodies expected. A recording transcript stands for the conversation and shows echoes, resets
 * and resumes. The send tests call the screen's functions directly, some from a second thread
 * while the daemon holds or slows the request. The card tests build a whole session block, whose
 * results come back through a UI queue that the test thread has to run.
 */
#include "internal/wire/session.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/thread_pool.h"
#include "internal/screens/session/block.h"
#include "internal/screens/session/chatsurface.h"
#include "internal/screens/session/send.h"
#include "internal/screens/session/session_test.h"
#include "testing/daemon/daemon.h"

namespace nadro::wire {
namespace {

namespace ss = screens::session;
using DReply = testkit::daemon::Reply;

// A transcript that records what the send path does to it.
class recordingTranscript final : public ss::Transcript {
 public:
  logic::TranscriptResult Snapshot() override { return {}; }
  std::function<void()> Subscribe(std::function<void()>) override {
    // Gives back a function that does nothing, since calling an empty std::function would throw.
    return [] {};
  }
  void AppendEcho(const std::string& text) override {
    std::lock_guard l(mu);
    echoes.push_back(text);
  }
  // Claims success for any message and records nothing.
  bool RewindTo(const std::string&) override { return true; }
  void Reset() override { resets++; }
  void Resume() override { resumes++; }
  void LoadOlder() override {}
  void SetHostCapabilities(const std::vector<std::string>&, bool) override {}

  // Guards the echoes against a send on another thread. The tests read them unlocked once that
  // send has returned or its thread is joined.
  std::mutex mu;
  std::vector<std::string> echoes;
  std::atomic<int> resets{0}, resumes{0};
};

// The key of a send error: the screen's own or the gateway's.
std::string keyOf(const base::Error& err) {
  // No error gives an empty string, which matches the default of a case that expects none. An
  // error without a key gives its message, so an unexpected failure shows up readable in the
  // comparison.
  if (!err) return "";
  if (auto* t = base::As<ss::ErrText>(err)) return t->Key;
  if (auto* a = base::As<gateway::ActionError>(err)) return a->Key;
  return err.Message();
}

// The target keeps its query, so "/v1/prompt?mux=tmux" and "/v1/prompt" count as different.
struct sent {
  std::string target, body;
  bool operator==(const sent&) const = default;
};
void PrintTo(const sent& s, std::ostream* os) { *os << s.target << " " << s.body; }

// The two differ in their data, so the bodies show the order in which they were sent.
const ss::PromptImage kA{"QQ==", "image/png"}, kB{"Qg==", "image/png"};

// Each case sends one message and names the full list of requests, echoes and UI effects that must
// follow. Fields a case leaves out keep the defaults below, so an omitted err or ui means that
// none is expected.
TEST(SendPath, RequestsAtTheDaemon) {
  const std::string claudeTyped = R"({"source":"claude","sessionId":"s","text":"look","textMode":"typed","pastedText":[]})";
  const std::string pasteA = R"({"data":"QQ==","mimeType":"image/png","source":"claude","sessionId":"s"})";
  const std::string pasteB = R"({"data":"Qg==","mimeType":"image/png","source":"claude","sessionId":"s"})";
  struct Case {
    std::string name;
    // A case is a claude session unless it says otherwise; an empty session leaves the pane as the
    // only address.
    std::string source = "claude", session = "s";
    std::optional<ss::PaneTarget> pane;
    // When true the images travel inside the prompt's body; when false each one goes to /v1/paste
    // before the text.
    bool promptImages = false;
    // The reset command already pending when the message is sent. With "/clear" here, the next
    // message lifts it and the transcript resumes.
    std::string reset;
    std::string text;
    std::vector<ss::PromptImage> images;
    std::vector<std::string> pasted;
    std::string failPath;  // answered with 500
    std::vector<sent> want;
    std::vector<std::string> echoes;
    std::string err;
    std::string ui;  // UI effects, in order
  } cases[] = {
      {.name = "images inside one prompt",
       .promptImages = true,
       .text = "look",
       .images = {kA, kB},
       .want = {{"/v1/prompt",
                 R"({"source":"claude","sessionId":"s","text":"look","textMode":"typed","images":[{"data":"QQ==","mimeType":"image/png"},{"data":"Qg==","mimeType":"image/png"}],"pastedText":[]})"}},
       .echoes = {"look"}},
      {.name = "images pasted, then the prompt",
       .text = "look",
       .images = {kA, kB},
       .want = {{"/v1/paste", pasteA}, {"/v1/paste", pasteB}, {"/v1/prompt", claudeTyped}},
       .echoes = {"look"}},
      {.name = "images only: pasted, then Enter, no echo",
       .images = {kA, kB},
       .want = {{"/v1/paste", pasteA},
                {"/v1/paste", pasteB},
                {"/v1/keys", R"({"source":"claude","sessionId":"s","keys":["Enter"]})"}}},
      {.name = "a failed first paste stops everything",
       .text = "look",
       .images = {kA, kB},
       .failPath = "/v1/paste",
       .want = {{"/v1/paste", pasteA}},
       .err = "errors.pasteFailed"},
      {.name = "pasted blocks only echo joined by blank lines",
       .pasted = {"one", "two"},
       .want = {{"/v1/prompt",
                 R"({"source":"claude","sessionId":"s","text":"","textMode":"typed","pastedText":["one","two"]})"}},
       .echoes = {"one\n\ntwo"}},
      {.name = "codex /clear resets without echo",
       .source = "codex",
       .text = " /clear ",
       .want = {{"/v1/prompt",
                 R"({"source":"codex","sessionId":"s","text":" /clear ","textMode":"typed","pastedText":[]})"}},
       .ui = "reset s /clear;"},
      {.name = "codex /new resets and opens the terminal",
       .source = "codex",
       .text = "/new",
       .want = {{"/v1/prompt", R"({"source":"codex","sessionId":"s","text":"/new","textMode":"typed","pastedText":[]})"}},
       .ui = "reset s /new;terminal;"},
      {.name = "the message after /clear resumes",
       .source = "codex",
       .reset = "/clear",
       .text = "next",
       .want = {{"/v1/prompt", R"({"source":"codex","sessionId":"s","text":"next","textMode":"typed","pastedText":[]})"}},
       .ui = "resumed s;"},
      {.name = "claude /clear is echoed like any text",
       .text = "/clear",
       .want = {{"/v1/prompt", R"({"source":"claude","sessionId":"s","text":"/clear","textMode":"typed","pastedText":[]})"}},
       .echoes = {"/clear"}},
      {.name = "a command that runs in the terminal opens it",
       .text = "/login now",
       .want = {{"/v1/prompt",
                 R"({"source":"claude","sessionId":"s","text":"/login now","textMode":"typed","pastedText":[]})"}},
       .ui = "terminal;"},
      {.name = "a pane target with text",
       .session = "",
       .pane = ss::PaneTarget{"%3", "@1"},
       .text = "hi",
       .want = {{"/v1/prompt?mux=tmux",
                 R"({"source":"claude","pane":"%3","tab":"@1","text":"hi","textMode":"typed","pastedText":[]})"}},
       .echoes = {"hi"}},
      {.name = "a pane target with images and no text",
       .session = "",
       .pane = ss::PaneTarget{"%3", "@1"},
       .images = {kA},
       .want = {{"/v1/paste?mux=tmux",
                 R"({"data":"QQ==","mimeType":"image/png","source":"claude","pane":"%3","tab":"@1"})"}},
       .err = "composer.imagesNeedSession"},
      {.name = "neither session nor pane sends nothing", .session = "", .text = "hi"},
  };
  for (const auto& c : cases) {
    // A new daemon for each case, so its request list starts empty and a scripted failure does not
    // reach the next case.
    testkit::daemon::Daemon d;
    if (!c.failPath.empty()) d.Script(c.failPath, DReply::Error(500, "boom"));
    gateway::Client client;
    client.Addr = d.addr();
    auto ts = std::make_shared<recordingTranscript>();
    ss::chatTarget t;
    t.client = NewSessionGateway(client);
    t.source = c.source;
    t.sessionID = c.session;
    t.mux = "tmux";
    t.pane = c.pane;
    t.promptImages = c.promptImages;
    t.reset = c.reset;
    t.ts = ts;
    // The last member marks a command that runs in the terminal: "/login now" opens the terminal
    // and is not echoed, while "/clear" does not open it.
    t.commands = {{"login", "", "", true}, {"clear", "", "", false}};
    std::string ui;
    ss::sendHooks h;
    // Runs the update on the spot, so every effect is in `ui` by the time send returns.
    h.update = [](std::function<void()> fn) { fn(); };
    // The hooks write a log in call order; "/new" from codex gives "reset s /new;terminal;".
    h.setReset = [&](const std::string& s, const std::string& cmd) { ui += "reset " + s + " " + cmd + ";"; };
    h.clearReset = [&](const std::string& s) { ui += "resumed " + s + ";"; };
    h.openTerminal = [&] { ui += "terminal;"; };

    base::Error err = ss::send(base::Context::Background(), c.text, c.images, c.pasted, false, t, h);
    std::vector<sent> got;
    // The whole list is compared, so an extra request or a changed order fails as well as a
    // missing one.
    for (const auto& r : d.Requests()) got.push_back({r.target, r.body});
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(ts->echoes, c.echoes) << c.name;
    EXPECT_EQ(keyOf(err), c.err) << c.name;
    EXPECT_EQ(ui, c.ui) << c.name;
    // The expected counts come from the UI log: "reset s /clear;" means one reset. "resumed" does
    // not contain "reset", so the two checks do not mix.
    EXPECT_EQ(ts->resets.load(), c.ui.find("reset") != std::string::npos ? 1 : 0) << c.name;
    EXPECT_EQ(ts->resumes.load(), c.ui.find("resumed") != std::string::npos ? 1 : 0) << c.name;
  }
}

// A daemon that takes asynchronous answers in its own form says so; one
// that refuses the form (400, 404) reports false for the prompt fallback;
// other failures are errors.
TEST(SendPath, AsyncAnswersInTheDaemonsForm) {
  struct Case {
    const char* name;
    // Without a reply the daemon's built-in answer is used.
    std::optional<DReply> reply;
    bool want = false;
    bool err = false;
  } cases[] = {
      {"taken", std::nullopt, true, false},
      {"400", DReply::Error(400, "no"), false, false},
      {"404", DReply::Error(404, "no"), false, false},
      {"500", DReply::Error(500, "boom"), false, true},
  };
  for (const Case& c : cases) {
    testkit::daemon::Daemon d;
    if (c.reply) d.Script("/v1/questions/answer", *c.reply);
    gateway::Client client;
    client.Addr = d.addr();
    auto g = NewSessionGateway(client);
    // The answer picks option 1, counted from 0, which is B1; the body carries the index and not
    // the label.
    auto got = g->AnswerAsyncQuestions(base::Context::Background(), "codex", "s",
                                       {{"id-Q1", "", "Q1", {"A1", "B1"}}}, {{1, ""}});
    EXPECT_EQ(!got.ok(), c.err) << c.name;
    // The value may be read only when the result holds one.
    if (got.ok()) { EXPECT_EQ(*got, c.want) << c.name; }
    auto reqs = d.Requests("/v1/questions/answer");
    // One request even after a refusal: the gateway reports false and leaves the fallback to its
    // caller.
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].body,
              R"({"source":"codex","sessionId":"s","questions":[{"id":"id-Q1","header":"","question":"Q1","multiSelect":false,"options":["A1","B1"]}],"answers":[{"questionId":"id-Q1","optionIndexes":[1],"text":""}],"async":true})")
        << c.name;
  }
}

// Which handlers are set depends on what the target can address. A pane alone is enough to send
// and upload; the other five need a session. Without a client or a source none is set, even with
// both session and pane given.
TEST(SendPath, Handlers) {
  testkit::daemon::Daemon d;
  gateway::Client client;
  client.Addr = d.addr();
  struct Case {
    std::string name;
    bool client;
    std::string source, session;
    bool pane;
    std::string present;  // S send, U upload, G suggest, O options, A apply, T terminal, I interrupt
  } cases[] = {
      {"no client", false, "claude", "s", true, ""},
      {"no source", true, "", "s", true, ""},
      {"pane only", true, "claude", "", true, "SU"},
      {"session", true, "claude", "s", false, "SUGOATI"},
      {"nothing to address", true, "claude", "", false, ""},
  };
  for (const auto& c : cases) {
    ss::chatTarget t;
    if (c.client) t.client = NewSessionGateway(client);
    t.source = c.source;
    t.sessionID = c.session;
    if (c.pane) t.pane = ss::PaneTarget{"%1", "@1"};
    auto h = ss::handlers(t, {});
    // The letters are appended in a fixed order, the one the cases spell out in "SUGOATI".
    std::string present;
    if (h.Send) present += "S";
    if (h.Upload) present += "U";
    if (h.Suggest) present += "G";
    if (h.SessionOptions) present += "O";
    if (h.ApplyOption) present += "A";
    if (h.OpenTerminal) present += "T";
    if (h.Interrupt) present += "I";
    EXPECT_EQ(present, c.present) << c.name;
  }
}

// Both requests address the session, so mux does not appear in their targets. An option is applied
// by sending its command as a prompt, without the textMode and pastedText that a typed message
// carries.
TEST(SendPath, EscapeAndOptionsReachTheDaemon) {
  testkit::daemon::Daemon d;
  gateway::Client client;
  client.Addr = d.addr();
  ss::chatTarget t;
  t.client = NewSessionGateway(client);
  t.source = "claude";
  t.sessionID = "s";
  t.mux = "herdr";
  ASSERT_FALSE(ss::pressEscape(base::Context::Background(), t));
  auto h = ss::handlers(t, {});
  ASSERT_FALSE(h.ApplyOption(base::Context(), "/model opus"));
  auto reqs = d.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/keys");
  EXPECT_EQ(reqs[0].body, R"({"source":"claude","sessionId":"s","keys":["Escape"]})");
  EXPECT_EQ(reqs[1].target, "/v1/prompt");
  EXPECT_EQ(reqs[1].body, R"({"source":"claude","sessionId":"s","text":"/model opus"})");
}

// Shows that the send keeps the target it was made with: the daemon holds the reply while handlers
// for a second conversation are built, and the request and its echo still belong to the first.
TEST(SendPath, AHeldSendReachesTheConversationItWasMadeFor) {
  testkit::daemon::Daemon d;
  d.Script("/v1/prompt", DReply::Hold());
  gateway::Client client;
  client.Addr = d.addr();
  ss::chatTarget first;
  first.client = NewSessionGateway(client);
  first.source = "claude";
  first.sessionID = "first";
  auto firstTs = std::make_shared<recordingTranscript>();
  first.ts = firstTs;
  ss::sendHooks h;
  h.update = [](std::function<void()> fn) { fn(); };
  // Taken out of a temporary, so the handler must own whatever it uses later.
  auto send = ss::handlers(first, h).Send;
  base::Error err;
  // The send blocks until the daemon releases the reply, so it needs a thread of its own.
  std::thread sending([&] { err = send(base::Context(), screens::composer::Message{.Text = "hello"}); });
  // The user moves to another conversation while the prompt is held: the
  // handlers of the new target replace the old ones.
  ss::chatTarget second = first;
  second.sessionID = "second";
  second.ts = std::make_shared<recordingTranscript>();
  auto replaced = ss::handlers(second, h);
  ASSERT_TRUE(replaced.Send);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the request to arrive before releasing it. The 30 s limit keeps a send that never
  // gets there from hanging the test.
  while (d.Requests("/v1/prompt").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  d.Release();
  // After the join, err and the first transcript's echoes can be read without a lock.
  sending.join();
  EXPECT_FALSE(err);
  auto reqs = d.Requests("/v1/prompt");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"source":"claude","sessionId":"first","text":"hello","textMode":"typed","pastedText":[]})");
  EXPECT_EQ(firstTs->echoes, std::vector<std::string>{"hello"});
}

// Cancelling the send's context ends its request at once, whether the body
// is still being sent (a large picture to a daemon that reads slowly) or
// the reply is awaited; the request's connection closes unfinished and
// nothing of the message is echoed. The bound is half the requests' own
// time-outs (10 s for a text prompt, 20 s for a picture), which would end
// them too, only later.
TEST(SendPath, ACancelledContextEndsTheSendUnderWay) {
  struct Case {
    const char* name;
    bool largeImage;  // else text alone, whose reply is held
  } cases[] = {
      {"while the body is being sent", true},
      {"while the reply is awaited", false},
  };
  for (const auto& c : cases) {
    testkit::daemon::Daemon d;
    // The picture case meets the slow read and the text case the held reply; both are set up for
    // every case, since they concern different paths.
    d.ReadSlowly("/v1/paste", std::chrono::milliseconds(50));
    d.Script("/v1/prompt", DReply::Hold());
    gateway::Client client;
    client.Addr = d.addr();
    auto ts = std::make_shared<recordingTranscript>();
    ss::chatTarget t;
    t.client = NewSessionGateway(client);
    t.source = "claude";
    t.sessionID = "s";
    t.ts = ts;
    ss::sendHooks h;
    h.update = [](std::function<void()> fn) { fn(); };
    screens::composer::Message m{.Text = "look"};
    // 24 << 20 is 25,165,824 characters, enough that the body is still being written to the slow
    // reader when the cancel comes.
    if (c.largeImage) m.Images.push_back({std::string(24u << 20, 'A'), "image/png"});
    auto [ctx, cancel] = base::WithCancel(base::Context());
    auto send = ss::handlers(t, h).Send;
    std::atomic<bool> done{false};
    base::Error err;
    // The thread gets its own copy of the context; the rest is captured by reference and must
    // outlive the join.
    std::thread sending([&, ctx = ctx] {
      err = send(ctx, m);
      // Set after err, so a true value means that the send has returned.
      done = true;
    });
    // Polls every millisecond and asks once more at the end, so a condition that comes true just
    // at the deadline still counts.
    auto until = [](const std::function<bool()>& f, std::chrono::seconds limit) {
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (!f() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return f();
    };
    // Cancelling before the request is under way would test a send that never started, so the
    // daemon must first be seen reading the picture or holding the prompt.
    bool started = until(
        [&] { return c.largeImage ? d.ReadingSlowly() == 1 : !d.Requests("/v1/prompt").empty(); },
        std::chrono::seconds(30));
    EXPECT_TRUE(started) << c.name;
    cancel();
    EXPECT_TRUE(until([&] { return done.load(); }, std::chrono::seconds(5)))
        << c.name << ": the send went on after its context was cancelled";
    // Lets the held reply go even if the cancel had no effect, so that the join below can return.
    d.Release();
    sending.join();
    EXPECT_TRUE(err) << c.name;
    // The echo follows a successful prompt, so a cancelled one must leave none in the
    // conversation.
    EXPECT_TRUE(ts->echoes.empty()) << c.name;
    // The text prompt had arrived whole when it was cancelled, so only the picture leaves a
    // request cut short.
    if (c.largeImage) {
      // The daemon notices the closed connection some time after the client gave up, so this is
      // polled too.
      EXPECT_TRUE(until([&] { return !d.Unfinished().empty(); }, std::chrono::seconds(30))) << c.name;
      auto cut = d.Unfinished();
      ASSERT_EQ(cut.size(), 1u) << c.name;
      EXPECT_EQ(cut[0].path, "/v1/paste");
      // Fewer bytes arrived than the header announced, which shows that the body was cut while
      // being sent.
      EXPECT_LT(cut[0].body.size(), std::stoull(cut[0].Header("Content-Length"))) << c.name;
      // A request cut short is not listed among the received ones, and the prompt that would
      // follow the picture is never sent.
      EXPECT_TRUE(d.Requests("/v1/paste").empty()) << c.name;
      EXPECT_TRUE(d.Requests("/v1/prompt").empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace nadro::wire

namespace nadro::wire {
namespace {

// Returns the same transcript whatever is asked for, so every block built on the fixture shares
// it. Releasing and disposing do nothing, and it lives as long as this object.
class oneTranscript final : public ss::Transcripts {
 public:
  std::shared_ptr<ss::Transcript> For(const std::string&, const std::string&, const std::string&, const std::string&,
                                      const std::string&, const std::string&) override {
    return ts;
  }
  void ReleaseTab(const std::string&) override {}
  void DisposeAll() override {}
  std::shared_ptr<recordingTranscript> ts = std::make_shared<recordingTranscript>();
};

// A session block's surroundings with a real client: requests run on the pool's threads and their
// results are posted to `ui`, which the test thread runs. Nothing reports back until that queue is
// run.
class ChatAtTheDaemon : public ::testing::Test {
 protected:
  ChatAtTheDaemon() {
    client.Addr = d.addr();
    opts.Client = NewSessionGateway(client);
    opts.Transcripts = transcripts;
    opts.Tasks = &runner;
    opts.Update = [this](std::function<void()> fn) { ui.post(std::move(fn)); };
  }
  ~ChatAtTheDaemon() override {
    // Tasks post to this fixture's queue, so they have to be finished before its members are
    // destroyed.
    runner.Close();
    runner.Wait();
  }
  // The watched claude session s with a pending prompt of the kind, an
  // approval and a plan menu.
  static ss::Frame frame(const std::string& kind) {
    ss::Frame f;
    auto agent = std::make_shared<live::AgentView>();
    agent->Source = "claude";
    agent->SessionID = "s";
    agent->Status.Status = "idle";
    // The id comes back as actionId when the approval is answered.
    agent->Status.PendingApproval = hook::gatewayapi::AgentPendingApproval{.ActionID = "act1"};
    agent->Status.PlanMenu = hook::gatewayapi::AgentPlanMenu{.Title = "Proceed?", .Options = std::vector<std::string>{"Yes", "No"}};
    hook::gatewayapi::PendingPrompt p;
    p.Kind = kind;
    p.ToolUseID = "tu1";
    p.Plan = "the plan";
    hook::gatewayapi::PendingQuestion q1, q2;
    // The first question is answered by choosing an option; the second has no options and can only
    // be answered with text.
    q1.ID = "q1";
    q1.Question = "Which?";
    q1.Options = std::vector<hook::gatewayapi::PendingQuestionOption>{{.Label = "A"}, {.Label = "B"}};
    q2.ID = "q2";
    q2.Question = "Why?";
    p.Questions = {q1, q2};
    agent->Prompt = p;
    f.Live.Agent = agent;
    f.Live.Health = live::SocketHealth::Connected;
    return f;
  }
  // Runs the UI queue until the answer reports back.
  base::Error answer(const std::function<bool(std::function<void(base::Error)>)>& start) {
    // The callback writes to this local from the UI queue, so it must have run before the function
    // returns. If it never does, the substitute error makes the callers' EXPECT_FALSE fail too.
    std::optional<base::Error> got;
    // The start returns true when the card accepted the answer; the outcome itself comes later
    // through the callback.
    EXPECT_TRUE(start([&](base::Error e) { got = e; }));
    EXPECT_TRUE(ui.runUntil([&] { return got.has_value(); }));
    return got.value_or(base::Error::New("no answer"));
  }

  testkit::daemon::Daemon d;
  gateway::Client client;
  std::shared_ptr<oneTranscript> transcripts = std::make_shared<oneTranscript>();
  // Declared before the pool and the runner, which makes it outlive both; the runner's results are
  // posted here.
  ss::testtree::uiQueue ui;
  base::ThreadPool threads{2};
  base::Runner runner{threads, [this](std::function<void()> fn) {
                        ui.post(std::move(fn));
                        return true;
                      }};
  ss::Options opts;
};

// Each answer waits for its callback before the next one starts, so the order of the requests at
// the end is certain.
TEST_F(ChatAtTheDaemon, CardAnswersReachTheirEndpoints) {
  ss::Block b(opts);
  b.Show(ss::Target{.View = "chat", .Source = "claude", .SessionID = "s"});
  b.Step(frame("question"));
  auto& chat = b.Chat();
  // Option 1 of the first question is sent as optionIndexes [1] with no text; the second sends an
  // empty list and "typed".
  EXPECT_FALSE(answer([&](auto done) { return chat.answerQuestions({{{1}, ""}, {{}, "typed"}}, done); }));
  EXPECT_FALSE(answer([&](auto done) { return chat.answerApproval("approve", done); }));
  // Replaces the question with a plan prompt. The reference taken above is used again afterwards,
  // so the chat must stay the same object from frame to frame.
  b.Step(frame("plan"));
  b.Chat();
  // Index 1 picks "No"; the body repeats the title, plan and options next to it.
  EXPECT_FALSE(answer([&](auto done) { return chat.answerPlan(1, done); }));
  std::vector<sent> got;
  for (const auto& r : d.Requests()) got.push_back({r.target, r.body});
  EXPECT_EQ(got, (std::vector<sent>{
                     {"/v1/questions/answer",
                      R"({"source":"claude","sessionId":"s","toolUseId":"tu1","questions":[{"id":"q1","header":"","question":"Which?","multiSelect":false,"options":["A","B"]},{"id":"q2","header":"","question":"Why?","multiSelect":false,"options":[]}],"answers":[{"questionId":"q1","optionIndexes":[1]},{"questionId":"q2","optionIndexes":[],"text":"typed"}]})"},
                     {"/v1/approvals/answer", R"({"source":"claude","sessionId":"s","actionId":"act1","decision":"approve"})"},
                     {"/v1/plans/answer",
                      R"({"source":"claude","sessionId":"s","toolUseId":"tu1","prompt":{"title":"Proceed?","plan":"the plan","options":["Yes","No"],"optionIndex":1}})"},
                 }));
}

// The rewind succeeds in both cases, and `done` gets an empty string. The prompt goes back into
// the draft only if the daemon reports the terminal's input as cleared; otherwise the draft stays
// empty and the input shows an error.
TEST_F(ChatAtTheDaemon, RewindKeepsOrRestoresTheInput) {
  struct Case {
    std::string reply;
    std::string err, draft;
  } cases[] = {
      {R"({"ok":true,"inputCleared":false})", "Rewound, but Claude's input still holds the prompt", ""},
      {R"({"ok":true,"inputCleared":true})", "", "redo this"},
  };
  for (const auto& c : cases) {
    d.Script("/v1/rewind", DReply::Json(200, c.reply));
    // A new block for each reply, so neither the draft nor the error carries over from the case
    // before.
    ss::Block b(opts);
    b.Show(ss::Target{.View = "chat", .Source = "claude", .SessionID = "s"});
    b.Step(frame(""));
    auto& chat = b.Chat();
    std::optional<std::string> done;
    chat.rewind("m1", "redo this", 0, 2, "conversation", [&](std::string e) { done = e; });
    // The input is checked after the callback has run, as the draft and the error are not there
    // before the reply has come through the queue.
    ASSERT_TRUE(ui.runUntil([&] { return done.has_value(); }));
    EXPECT_EQ(*done, "");
    EXPECT_EQ(chat.input().Error(), c.err);
    EXPECT_EQ(chat.input().Draft(), c.draft);
  }
}

}  // namespace
}  // namespace nadro::wire
