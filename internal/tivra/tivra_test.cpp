/*
 * Checks what the binding passes to the library and how it handles what comes back, using a
 * recording library that logs calls as text. A test acts through the binding, then takes the log
 * from rec(), which also fires callbacks and sets failures and statuses. Log and settings belong
 * to the whole process, so tests empty the log before the step they check and undo the settings
 * they change. Loading happens once per process, so other load outcomes are tried in child
 * processes.
 */
#include "internal/tivra/tivra.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>

#include "base/os/file.h"
#include "base/path/path.h"
#include "internal/tivra/records.h"

namespace nadro::tivra {
namespace {

// This process binds the recording library; load scenarios run in children.
const bool kEnv = [] {
  setenv("NADRO_TIVRA_FFI", RECORDING_LIB, 1);
  return true;
}();

// Opens the same file as the binding, and the loader keeps one copy of it, so these controls act
// on the state the binding's calls change.
struct Rec {
  void* h = dlopen(RECORDING_LIB, RTLD_NOW | RTLD_LOCAL);
  // F isn't checked against the symbol: it must match the function's real signature, and an
  // unknown name yields a null pointer that crashes when called.
  template <typename F>
  F fn(const char* n) {
    return reinterpret_cast<F>(dlsym(h, n));
  }
  std::string calls() { return fn<const char* (*)()>("rec_take_calls")(); }
  void fireState(uintptr_t h, int32_t s, const char* d) {
    fn<void (*)(uintptr_t, int32_t, const char*)>("rec_fire_state")(h, s, d);
  }
  void fireOutput(uintptr_t h, std::string_view d) {
    fn<void (*)(uintptr_t, const char*, size_t)>("rec_fire_output")(h, d.data(), d.size());
  }
  void setSendStatus(int32_t s) { fn<void (*)(int32_t)>("rec_set_send_status")(s); }
  void setFail(const char* t) { fn<void (*)(const char*)>("rec_set_fail")(t); }
};
Rec& rec() {
  static Rec r;
  return r;
}

// The library reads these records by fixed offset, so a moved or resized field would shift what
// follows. The numbers hold for 8-byte pointers; openOptions' own fields start at 56, the size of
// linkOptions.
TEST(Records, LayoutMatchesTheLibrary) {
  EXPECT_EQ(sizeof(linkOptions), 56u);
  EXPECT_EQ(offsetof(linkOptions, serverKey), 8u);
  EXPECT_EQ(offsetof(linkOptions, quicPort), 16u);
  EXPECT_EQ(offsetof(linkOptions, deviceKey), 24u);
  EXPECT_EQ(offsetof(linkOptions, deviceKeyLen), 32u);
  EXPECT_EQ(offsetof(linkOptions, clientID), 40u);
  EXPECT_EQ(offsetof(linkOptions, name), 48u);
  EXPECT_EQ(sizeof(openOptions), 112u);
  EXPECT_EQ(offsetof(openOptions, sessionID), 56u);
  EXPECT_EQ(offsetof(openOptions, argv), 64u);
  EXPECT_EQ(offsetof(openOptions, cwd), 72u);
  EXPECT_EQ(offsetof(openOptions, cols), 80u);
  EXPECT_EQ(offsetof(openOptions, rows), 82u);
  EXPECT_EQ(offsetof(openOptions, widthPx), 84u);
  EXPECT_EQ(offsetof(openOptions, heighPx), 88u);
  EXPECT_EQ(offsetof(openOptions, predict), 92u);
  EXPECT_EQ(offsetof(openOptions, appearance), 96u);
  EXPECT_EQ(offsetof(openOptions, tag), 104u);
  EXPECT_EQ(sizeof(callbacks), 40u);
  EXPECT_EQ(offsetof(callbacks, output), 8u);
  EXPECT_EQ(offsetof(callbacks, state), 16u);
  EXPECT_EQ(offsetof(callbacks, stats), 24u);
  EXPECT_EQ(offsetof(callbacks, event), 32u);
}

TEST(States, Names) {
  struct {
    int32_t v;
    const char* name;
  } cases[] = {{0, "connecting"}, {1, "connected"}, {2, "reconnecting"}, {3, "closed"}, {7, "connecting"},
               {-1, "connecting"}};
  for (auto& c : cases) EXPECT_EQ(String(static_cast<State>(c.v)), c.name) << c.v;
}

TEST(Link, OpenPassesTextsAndKeyAndRoutesStatesToItsOwner) {
  ASSERT_FALSE(Load());
  rec().calls();
  std::vector<std::string> seen;
  std::mutex mu;
  Events ev;
  ev.OnState = [&](State s, const std::string& d) {
    std::lock_guard<std::mutex> l(mu);
    seen.push_back(std::string(String(s)) + "|" + d);
  };
  auto r = OpenLink("h:1", "srv", 7, "DEV", "", "name", ev);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::string calls = rec().calls();
  EXPECT_NE(calls.find("link_open addr=\"h:1\" key=\"srv\" quic=7 device=DEV cid=NULL name=\"name\""),
            std::string::npos)
      << calls;
  auto link = *r;
  ASSERT_TRUE(link->Forward(0, "127.0.0.1", 24543).ok());
  calls = rec().calls();
  // The handle is private, so it is read from the log, which was emptied just before and so starts
  // with the forward's line. stoul stops at the first character that isn't a digit.
  uintptr_t h = std::stoul(calls.substr(std::string("link_forward ").size()));
  // A null detail becomes an empty string, and the unknown state 7 is reported as connecting.
  rec().fireState(h, 2, nullptr);
  rec().fireState(h, 7, "odd");
  rec().fireState(h, 1, "up");
  EXPECT_EQ(seen, (std::vector<std::string>{"reconnecting|", "connecting|odd", "connected|up"}));
  link->Close();
  rec().fireState(h, 3, "late");
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Link, FailuresCarryTheLibraryTextFreedOnce) {
  ASSERT_FALSE(Load());
  rec().calls();
  rec().setFail("no route to host");
  auto r = OpenLink("h:1", "srv", 0, "DEV", "c", "n", {});
  // Reset at once, before an assertion can leave the test, or later opens would fail too.
  rec().setFail("");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "no route to host");
  std::string calls = rec().calls();
  // The error text is the library's memory and the binding must release it exactly once; the
  // second search starts one past the first match to catch a double free.
  size_t first = calls.find("free no route to host");
  EXPECT_NE(first, std::string::npos) << calls;
  EXPECT_EQ(calls.find("free no route to host", first + 1), std::string::npos) << calls;

  // An empty device key is refused by the binding itself, so the log stays empty.
  auto noKey = OpenLink("h:1", "srv", 0, "", "c", "n", {});
  ASSERT_FALSE(noKey.ok());
  EXPECT_EQ(noKey.error().Message(), "tivra: no device key");
  EXPECT_EQ(rec().calls(), "");
}

// Opens a link and one session with values inside and outside their ranges. The log is emptied
// right before Open, so openLine holds that call alone.
struct WithSession : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(Load());
    auto l = OpenLink("h:1", "srv", 0, "DEV", "c", "n", {});
    ASSERT_TRUE(l.ok());
    link = *l;
    Events ev;
    ev.OnOutput = [this](std::span<const uint8_t> b) { out.append(b.begin(), b.end()); };
    ev.OnState = [this](State s, const std::string& d) { states.push_back(std::string(String(s)) + "|" + d); };
    SessionOptions o;
    o.SessionID = "s1";
    o.Argv = std::vector<std::string>{"sh", "-c", "echo \"hi\""};
    o.Cols = 70000;
    o.Rows = -3;
    o.WidthPx = 0;
    o.HeighPx = 1080;
    o.Predict = true;
    o.Appearance = Appearance{true, "#ffffff", "", "#00ff00", {"#000000", "#111111"}};
    rec().calls();
    auto s = link->Open(o, ev);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    session = *s;
    openLine = rec().calls();
  }
  void TearDown() override {
    if (link) link->Close();
  }
  std::shared_ptr<Link> link;
  std::shared_ptr<Session> session;
  std::string openLine, out;
  std::vector<std::string> states;
};

TEST_F(WithSession, OpenFillsTheOptions) {
  // Columns 70000 are clamped to 65535 and rows -3 to 0. The empty background is left out of the
  // JSON, the unset directory becomes NULL, and the quotes inside the argument are escaped.
  EXPECT_NE(openLine.find("sid=\"s1\" argv=\"[\"sh\",\"-c\",\"echo \\\"hi\\\"\"]\" cwd=NULL 65535x0 0x1080 predict=1 "
                          "appearance=\"{\"color_scheme\":\"dark\",\"fg\":\"#ffffff\",\"cursor\":\"#00ff00\","
                          "\"palette\":[\"#000000\",\"#111111\"]}\" addr=NULL tag=NULL"),
            std::string::npos)
      << openLine;
  // An absent argv and an empty one differ for the library: NULL against an empty JSON list.
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> argv;
    const char* want;
  } cases[] = {{"absent", std::nullopt, "argv=NULL"}, {"empty", std::vector<std::string>{}, "argv=\"[]\""}};
  for (auto& c : cases) {
    SessionOptions o;
    o.Argv = c.argv;
    auto s = link->Open(o, {});
    ASSERT_TRUE(s.ok());
    std::string calls = rec().calls();
    EXPECT_NE(calls.find(c.want), std::string::npos) << c.name << ": " << calls;
    EXPECT_NE(calls.find("appearance=NULL"), std::string::npos) << c.name;
  }
}

TEST_F(WithSession, SendAndPasteMapStatuses) {
  std::vector<uint8_t> none;
  EXPECT_FALSE(session->Send(none));
  EXPECT_FALSE(session->Paste(""));
  EXPECT_EQ(rec().calls(), "");
  struct {
    int32_t status;
    // Only -2 means a full queue; the other nonzero statuses tried, positive or negative, mean a
    // closed session.
    base::Error want;
  } cases[] = {{0, base::Error()}, {-2, ErrInputQueueFull()}, {5, ErrSessionClosed()}, {-1, ErrSessionClosed()}};
  std::string data = "ls\r";
  for (auto& c : cases) {
    rec().setSendStatus(c.status);
    EXPECT_EQ(session->Send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())),
              c.want)
        << c.status;
    EXPECT_EQ(session->Paste("p"), c.want) << c.status;
  }
  // With the status back at 0, the errors below can only come from the binding, which stops at its
  // own closed state; the empty log confirms it.
  rec().setSendStatus(0);
  session->Close();
  rec().calls();
  EXPECT_EQ(session->Send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), 1)),
            ErrSessionClosed());
  EXPECT_EQ(session->Paste("p"), ErrSessionClosed());
  EXPECT_EQ(rec().calls(), "");
}

TEST_F(WithSession, ResizeClamps) {
  session->Resize(70000, -3, -1, 1080);
  std::string calls = rec().calls();
  EXPECT_NE(calls.find(" 65535 0 0 1080\n"), std::string::npos) << calls;
}

TEST_F(WithSession, EndsReachTheLibraryOnce) {
  session->Close();
  session->Kill();
  std::string calls = rec().calls();
  EXPECT_NE(calls.find("close "), std::string::npos) << calls;
  EXPECT_EQ(calls.find("kill "), std::string::npos) << calls;
  link->Close();
  link->Close();
  calls = rec().calls();
  // Equal first and last positions mean at most one match; the next check rules out none, where
  // both would be npos.
  EXPECT_EQ(calls.find("link_close"), calls.rfind("link_close")) << calls;
  EXPECT_NE(calls.find("link_close"), std::string::npos) << calls;
  EXPECT_EQ(link->Forward(0, "h", 1).error(), ErrSessionClosed());
  EXPECT_EQ(link->Open({}, {}).error(), ErrSessionClosed());
}

TEST_F(WithSession, ClosingTheLinkEndsSessionsFirstAndSilencesThem) {
  rec().calls();
  link->Close();
  std::string calls = rec().calls();
  // This text also occurs inside "link_close ", 5 characters in. If the link closed first or
  // alone, the match would lie past linkClose and the order check would fail.
  size_t close = calls.find("close ");
  size_t linkClose = calls.find("link_close ");
  ASSERT_NE(close, std::string::npos) << calls;
  ASSERT_NE(linkClose, std::string::npos) << calls;
  EXPECT_LT(close, linkClose);
  EXPECT_EQ(session->Send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("x"), 1)), ErrSessionClosed());
}

TEST(Keys, GenerateAndPublicKey) {
  ASSERT_FALSE(Load());
  auto k = GenerateKey();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(*k, "KEYBYTES");
  rec().fn<void (*)(int)>("rec_set_key_mode")(1);
  auto longer = GenerateKey();
  rec().fn<void (*)(int)>("rec_set_key_mode")(0);
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error().Message(), "tivra: generate key failed");

  rec().calls();
  struct {
    std::string key, want;
    bool ok;
  } cases[] = {{"K1", "pub-K1", true}, {"", "tivra: no device key", false}, {"bad", "tivra: bad device key", false}};
  for (auto& c : cases) {
    auto p = PublicKey(c.key);
    ASSERT_EQ(p.ok(), c.ok) << c.key;
    EXPECT_EQ(c.ok ? *p : p.error().Message(), c.want);
  }
  // The one free is for the returned public key; the two refused keys free nothing.
  EXPECT_EQ(rec().calls(), "free pub-K1\n");
}

TEST(Build, DecodesAndToleratesAMissingName) {
  ASSERT_FALSE(Load());
  auto set = rec().fn<void (*)(const char*)>("rec_set_build");
  struct {
    const char* json;
    std::optional<Build> want;
  } cases[] = {
      {"{\"tivra\":\"rec\",\"version\":3,\"ghostty\":\"1.2\",\"snapshot_version\":4}", Build{"rec", 3, "1.2", 4}},
      {"{\"version\":2,\"ghostty\":\"g\",\"snapshot_version\":1}", Build{"", 2, "g", 1}},
      {"not json", std::nullopt},
  };
  for (auto& c : cases) {
    set(c.json);
    // BuildInfo must ask the library anew each time; a remembered answer would fail the second
    // case. A missing name decodes as empty, and text that isn't JSON gives no build.
    EXPECT_EQ(BuildInfo(), c.want) << c.json;
  }
  set("{\"tivra\":\"rec\",\"version\":3,\"ghostty\":\"1.2\",\"snapshot_version\":4}");
}

// Load scenarios, each in a process of its own (the load happens once).
class LoadOnce : public ::testing::Test {
 protected:
  // This style starts the test binary afresh for the child. A plain fork would inherit whatever
  // library this process had already bound.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoadOnce, Scenarios) {
  std::string dir = base::os::MkdirTemp(::testing::TempDir(), "tivra").value();
  std::string res = base::path::Join(dir, "res");
  ASSERT_FALSE(base::os::MkdirAll(base::path::Join(res, "lib")));
  ASSERT_EQ(symlink(TIVRA_LIB, base::path::Join(res, "lib", kLibraryName).c_str()), 0);
  // Never created. The resources folder does hold a library, so the failure shows that a path set
  // in the variable rules out that folder.
  std::string missing = base::path::Join(dir, "missing.so");
  struct Case {
    const char* name;
    const char* env;  // NADRO_TIVRA_FFI, nullptr to unset
    std::string want;  // the load error's text, "" for success
  } cases[] = {
      {"missing file, no fallback", missing.c_str(),
       "tivra is not built into this app\n" + missing + ": cannot open shared object file: No such file or directory"},
      {"a function missing", RECORDING_OLDER_LIB,
       "tivra is not built into this app\ntivra: tivra_network_changed missing (an older library)"},
      {"the resources folder", nullptr, ""},
  };
  for (const Case& c : cases) {
    // The child starts from main, so kEnv has set the variable again; the last case must remove it
    // for the resources folder to be used.
    EXPECT_EXIT(
        {
          if (c.env)
            setenv("NADRO_TIVRA_FFI", c.env, 1);
          else
            unsetenv("NADRO_TIVRA_FFI");
          SetResourcesDir(res);
          base::Error e = Load();
          bool ok = (c.want.empty() ? !e : e.Message() == c.want) && Load() == e && Available() == !e;
          if (!c.want.empty()) {
            // The calls that return a result carry the load error itself, and BuildInfo gives
            // nothing.
            ok = ok && base::Is(e, ErrNotBuilt()) && !BuildInfo() && GenerateKey().error() == e &&
                 OpenLink("a:1", "k", 0, "d", "", "", {}).error() == e;
          } else {
            auto b = BuildInfo();
            ok = ok && b && b->Tivra == "nadro-compat";
          }
          if (!ok) fprintf(stderr, "got %s\n", e.Message().c_str());
          // The child ran the test from its start: the folder is its own.
          base::os::RemoveAll(dir);
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
  base::os::RemoveAll(dir);
}

}  // namespace
}  // namespace nadro::tivra
