// Page services over the recording back end: binding rules, how a call's
// arguments are decoded and its outcome answered, the calls in flight of
// one document, and channels (flow control, closing from either side).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/service.h"
#include "ruvo/window_test_fixture.h"

namespace ruvo {
namespace {

struct Pair {
  std::string Name;
  int64_t N = 0;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Pair", json::Field("name", &Pair::Name), json::Field("n", &Pair::N));
  }
};

// The service the tests' pages call.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> waiting{0};
  std::string lastError;

  int64_t Add(int64_t a, int64_t b) { return a + b; }
  std::string Join(std::string sep, Variadic<std::string> rest) {
    std::string out;
    for (size_t i = 0; i < rest.Values.size(); ++i) out += (i ? sep : "") + rest.Values[i];
    return out;
  }
  Pair Echo(Pair p) { return p; }
  base::Result<int64_t> Fail(bool fail) {
    if (fail) return base::Error::New("failed on purpose");
    return 7;
  }
  base::Error Check(int64_t v) { return v < 0 ? base::Error::New("negative") : base::Error(); }
  int64_t Boom() { throw std::runtime_error("kaboom"); }
  void Nothing() {}
  std::optional<Pair> Missing() { return std::nullopt; }
  // Waits until released or until the call's context ends.
  base::Error Hold(CallContext c) {
    ++waiting;
    auto stop = c.Context.AfterDone([this] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    bool released = cv.wait_for(lock, std::chrono::seconds(30), [&] { return release || c.Context.Done(); });
    lock.unlock();
    stop();
    // The error is set before the count drops, both under the lock, so a
    // reader that saw the count fall and takes the lock reads it whole.
    lock.lock();
    const bool done = c.Context.Done();
    if (done) lastError = c.Context.Err().Message();
    --waiting;
    if (done) return c.Context.Err();
    return released ? base::Error() : base::Error::New("never released");
  }
  int64_t Stream(CallContext c, Channel<int64_t> ch, int64_t n) {
    int64_t sent = 0;
    for (int64_t i = 1; i <= n; ++i) {
      if (ch.Send(i)) break;
      ++sent;
    }
    (void)c;
    return sent;
  }
  // Sends until the channel fails; answers the failure.
  base::Error Flood(Channel<int64_t> ch) {
    for (int64_t i = 1;; ++i)
      if (auto err = ch.Send(i)) return err;
  }
  bool StartsClosed(Channel<int64_t> ch) { return ch.Closed(); }
};

std::vector<MethodOf<Probe>> probeMethods() {
  return {Method("Add", &Probe::Add),       Method("Join", &Probe::Join),
          Method("Echo", &Probe::Echo),     Method("Fail", &Probe::Fail),
          Method("Check", &Probe::Check),   Method("Boom", &Probe::Boom),
          Method("Nothing", &Probe::Nothing), Method("Missing", &Probe::Missing),
          Method("Hold", &Probe::Hold),     Method("Stream", &Probe::Stream),
          Method("Flood", &Probe::Flood),   Method("StartsClosed", &Probe::StartsClosed)};
}

struct Empty {};
struct Leaky {
  std::vector<Channel<int64_t>> Out() { return {}; }
  void In(std::optional<Channel<int64_t>>) {}
  void Early(Variadic<int64_t>, int64_t) {}
};

TEST(Services, BindingRules) {
  resetServicesForTest();
  auto probe = std::make_shared<Probe>();
  struct Case {
    const char* name;
    std::function<base::Error()> bind;
    const char* want;  // "" binds
  };
  const Case cases[] = {
      {"nil", [] { return Bind<Probe>("Nil", nullptr, probeMethods()); }, "ruvo: cannot bind nil"},
      {"digit first", [&] { return Bind("1Probe", probe, probeMethods()); },
       R"(ruvo: service name "1Probe" is not a valid identifier)"},
      {"hyphen", [&] { return Bind("pro-be", probe, probeMethods()); },
       R"(ruvo: service name "pro-be" is not a valid identifier)"},
      {"non-ASCII letter", [&] { return Bind("Prob\xC3\xA9", probe, probeMethods()); },
       R"(ruvo: service name "Probé" is not a valid identifier)"},
      {"dollar, underscore, digits", [&] { return Bind("$_probe2", probe, probeMethods()); }, ""},
      {"the type's name", [&] { return Bind("", probe, probeMethods()); }, ""},
      {"twice", [&] { return Bind("Probe", probe, probeMethods()); }, "ruvo: a service named Probe is already bound"},
      {"no methods", [] { return Bind("Empty", std::make_shared<Empty>(), {}); },
       "ruvo: Empty has no exported methods to bind"},
      {"channel in a result",
       [] { return Bind("Leaky", std::make_shared<Leaky>(), {Method("Out", &Leaky::Out)}); },
       "ruvo: Leaky.Out: result: type []Channel[int64] holds a Channel, which can only be a parameter"},
      {"channel inside a parameter",
       [] { return Bind("Leaky", std::make_shared<Leaky>(), {Method("In", &Leaky::In)}); },
       "ruvo: Leaky.In: parameter 1: type Channel[int64] holds a Channel, which can only be a parameter"},
      {"variadic not last",
       [] { return Bind("Leaky", std::make_shared<Leaky>(), {Method("Early", &Leaky::Early)}); },
       "ruvo: Leaky.Early: parameter 1: only the last parameter may be variadic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = c.bind();
    EXPECT_EQ(err ? err.Message() : "", c.want);
  }
  // Methods are entered by full name, in name order, with their shapes.
  auto m = lookupMethod("Probe.Stream");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->ctx);
  EXPECT_TRUE(m->streams);
  EXPECT_EQ(m->params, (std::vector<std::string>{"Channel[int64]", "int64"}));
  EXPECT_EQ(m->chans, (std::vector<bool>{true, false}));
  EXPECT_TRUE(lookupMethod("$_probe2.Join")->variadic);
  EXPECT_TRUE(lookupMethod("Probe.Fail")->hasErr);
  EXPECT_EQ(lookupMethod("Probe.Fail")->result, "int64");
  EXPECT_FALSE(lookupMethod("Probe.Nope"));
  auto services = boundServices();
  ASSERT_GE(services.size(), 3u);
  EXPECT_EQ(services[0]->name, "ruvo:window");
  std::vector<std::string> names;
  for (const auto& x : services.back()->methods) names.push_back(x->name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  resetServicesForTest();
  EXPECT_FALSE(lookupMethod("Probe.Add"));
  EXPECT_TRUE(lookupMethod("ruvo:window.SetTitle"));
}

TEST(Services, ReplyEnvelopes) {
  auto text = [](const pageMessage& m) { return m.head + m.value + m.tail; };
  EXPECT_EQ(text(encodeReply(4, "k\"1", {{}, R"({"a":1})"})), R"({"t":"reply","id":4,"k":"k\"1","ok":true,"v":{"a":1}})");
  EXPECT_EQ(text(encodeReply(5, "K", {})), R"({"t":"reply","id":5,"k":"K","ok":true,"v":null})");
  EXPECT_EQ(text(encodeReply(6, "K", {base::Error::New("bad \"x\""), "1"})),
            R"({"t":"reply","id":6,"k":"K","ok":false,"e":"bad \"x\""})");
}

class CallTest : public WindowFixture {
 protected:
  CallTest() {
    app->OnWindowAllClosed([] {});
    resetServicesForTest();
    EXPECT_FALSE(Bind("Probe", probe, probeMethods()));
  }
  ~CallTest() override {
    {
      std::lock_guard lock(probe->mu);
      probe->release = true;
    }
    probe->cv.notify_all();
    resetServicesForTest();
  }

  // A trusted page window whose document bound key K1.
  WindowPtr page(size_t& index, const char* url = "ruvo://localhost/") {
    WindowOptions o;
    o.Hidden = true;
    WindowPtr w = NewWindow(o);
    index = be.windows.size() - 1;
    rec(index).handler->NavigationCommitted(url);
    post(w, index, R"({"t":"hello","k":"K1"})");
    return w;
  }
  void post(const WindowPtr& w, size_t i, const std::string& json) { rec(i).handler->Message(w->secret() + json); }
  void call(const WindowPtr& w, size_t i, int id, const std::string& method, const std::string& args,
            const char* key = "K1") {
    post(w, i,
         std::string(R"({"t":"call","id":)") + std::to_string(id) + R"(,"k":")" + key + R"(","m":")" + method +
             R"(","a":)" + args + "}");
  }
  std::string sent(size_t i) {
    auto& r = rec(i);
    std::lock_guard lock(r.mu);
    std::string all;
    for (const auto& s : r.evals) all += s + "\n";
    return all;
  }
  static int count(const std::string& all, const std::string& needle) {
    int n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
  // Turns the main loop until the page was sent the text.
  bool until(std::function<bool()> done, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool reaches(size_t i, const std::string& needle) {
    return until([&] { return sent(i).find(needle) != std::string::npos; });
  }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
};

// One reply per call, by how the arguments decode and how the method ends.
TEST_F(CallTest, ArgumentsAndOutcomes) {
  struct Case {
    const char* method;
    const char* args;
    const char* reply;  // after "id":N,"k":"K1",
  };
  const Case cases[] = {
      {"Probe.Add", "[2,3]", R"("ok":true,"v":5})"},
      {"Probe.Add", "[2]", R"("ok":true,"v":2})"},
      {"Probe.Add", "[]", R"("ok":true,"v":0})"},
      {"Probe.Add", "[2,3,99,\"x\"]", R"("ok":true,"v":5})"},
      {"Probe.Add", "[2,\"x\"]", R"("ok":false,"e":"invalid argument 2: )"},
      {"Probe.Join", R"(["-","a","b","c"])", R"("ok":true,"v":"a-b-c"})"},
      {"Probe.Join", R"(["-"])", R"("ok":true,"v":""})"},
      {"Probe.Join", R"(["-","a",3])", R"("ok":false,"e":"invalid argument 3: )"},
      {"Probe.Echo", R"([{"NAME":"x","n":4,"other":1}])", R"("ok":true,"v":{"name":"x","n":4}})"},
      {"Probe.Fail", "[true]", R"("ok":false,"e":"failed on purpose"})"},
      {"Probe.Fail", "[false]", R"("ok":true,"v":7})"},
      {"Probe.Check", "[-1]", R"("ok":false,"e":"negative"})"},
      {"Probe.Check", "[1]", R"("ok":true,"v":null})"},
      {"Probe.Nothing", "[]", R"("ok":true,"v":null})"},
      {"Probe.Missing", "[]", R"("ok":true,"v":null})"},
      {"Probe.Boom", "[]", R"("ok":false,"e":"panic: kaboom"})"},
      {"Probe.Nope", "[]", R"("ok":false,"e":"method Probe.Nope is not bound"})"},
      {"plugin:sqlite.query", "[]", R"("ok":false,"e":"the sqlite plugin is not used: call ruvo.Use with it before App.Run"})"},
      {"Probe.Stream", "[0,3]", R"("ok":false,"e":"invalid argument 1: not a Channel"})"},
      {"Probe.Stream", "[\"a\",3]", R"("ok":false,"e":"invalid argument 1: not a Channel"})"},
  };
  runReady([&] {
    size_t i = 0;
    WindowPtr w = page(i);
    int id = 0;
    for (const Case& c : cases) {
      ++id;
      SCOPED_TRACE(std::string(c.method) + " " + c.args);
      call(w, i, id, c.method, c.args);
      std::string head = R"({"t":"reply","id":)" + std::to_string(id) + R"(,"k":"K1",)";
      ASSERT_TRUE(reaches(i, head)) << sent(i);
      std::string all = sent(i);
      std::string got = all.substr(all.find(head) + head.size());
      EXPECT_EQ(got.rfind(c.reply, 0), 0u) << got;
    }
    // A message that is not JSON gets no reply, and the app goes on.
    size_t before = sent(i).size();
    post(w, i, R"({"t":"call",nonsense)");
    call(w, i, 99, "Probe.Add", "[40,2]");
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":99,"k":"K1","ok":true,"v":42})"));
    EXPECT_EQ(count(sent(i).substr(before), R"("t":"reply")"), 1);
    w->Destroy();
  });
}

// Calls run at the same time and answer in the order they finish; 256 of
// a document run at most, the next is refused at once; navigating ends
// the calls' context and their replies are dropped.
TEST_F(CallTest, CallsInFlight) {
  runReady([&] {
    size_t i = 0;
    WindowPtr w = page(i);
    for (int id = 1; id <= kCallsInFlight; ++id) call(w, i, id, "Probe.Hold", "[]");
    call(w, i, 1000, "Probe.Hold", "[]");
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":1000,"k":"K1","ok":false,"e":"ruvo: too many calls at once)"));
    // A quick call behind the held ones is refused too, then runs once
    // they are done; it answers before them when it runs alongside.
    {
      std::lock_guard lock(probe->mu);
      probe->release = true;
    }
    probe->cv.notify_all();
    ASSERT_TRUE(until([&] { return count(sent(i), R"("ok":true,"v":null})") == kCallsInFlight; }, 30000))
        << count(sent(i), R"("ok":true,"v":null})");
    {
      std::lock_guard lock(probe->mu);
      probe->release = false;
    }
    call(w, i, 2000, "Probe.Hold", "[]");
    ASSERT_TRUE(until([&] { return probe->waiting.load() == 1; }));
    call(w, i, 2001, "Probe.Add", "[1,1]");
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":2001,"k":"K1","ok":true,"v":2})"));
    EXPECT_EQ(sent(i).find(R"("id":2000,)"), std::string::npos) << "the held call answered first";

    // Navigation ends the held call's context; its reply is dropped.
    rec(i).handler->NavigationCommitted("ruvo://localhost/next");
    ASSERT_TRUE(until([&] { return probe->waiting.load() == 0; }));
    drain();
    {
      std::lock_guard lock(probe->mu);
      EXPECT_EQ(probe->lastError, "context canceled");
    }
    EXPECT_EQ(sent(i).find(R"("id":2000,)"), std::string::npos);
    w->Destroy();
  });
}

// Values stream as frames; every 16th asks for an acknowledgement and the
// sender waits while 64 are unacknowledged; the call's return sends the
// end frame before the reply.
TEST_F(CallTest, ChannelFlowControl) {
  runReady([&] {
    size_t i = 0;
    WindowPtr w = page(i);
    call(w, i, 1, "Probe.Stream", "[1,100]");
    const std::string frame = R"({"t":"chan","c":1,"k":"K1",)";
    ASSERT_TRUE(until([&] { return count(sent(i), frame) == 64; }));
    std::string all = sent(i);
    EXPECT_NE(all.find(R"({"t":"chan","c":1,"k":"K1","p":1})"), std::string::npos);
    EXPECT_NE(all.find(R"({"t":"chan","c":1,"k":"K1","a":1,"p":16})"), std::string::npos);
    EXPECT_EQ(count(all, R"("a":1)"), 4);
    // Acknowledgements of another key or channel change nothing.
    post(w, i, R"({"t":"chan-ack","c":1,"k":"K9","n":64})");
    post(w, i, R"({"t":"chan-ack","c":2,"k":"K1","n":64})");
    post(w, i, R"({"t":"chan-ack","c":1,"k":"K1","n":16})");
    ASSERT_TRUE(until([&] { return count(sent(i), frame) == 80; })) << count(sent(i), frame);
    post(w, i, R"({"t":"chan-ack","c":1,"k":"K1","n":80})");
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":1,"k":"K1","ok":true,"v":100})"));
    all = sent(i);
    size_t end = all.find(R"({"t":"chan","c":1,"k":"K1","end":true})");
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end, all.find(R"({"t":"reply","id":1,)"));
    EXPECT_EQ(count(all, frame), 101);
    w->Destroy();
  });
}

// The page closing a channel cancels the call (no end frame); a close with
// the wrong key is ignored; a close before the call arrives is remembered,
// 1024 of them at most.
TEST_F(CallTest, ChannelsClosedByThePage) {
  runReady([&] {
    size_t i = 0;
    WindowPtr w = page(i);
    call(w, i, 1, "Probe.Flood", "[7]");
    ASSERT_TRUE(until([&] { return count(sent(i), R"({"t":"chan","c":7,)") == 64; }));
    post(w, i, R"({"t":"chan-close","c":7,"k":"K2"})");
    drain();
    EXPECT_EQ(sent(i).find(R"("id":1,)"), std::string::npos) << "a wrong key closed the channel";
    post(w, i, R"({"t":"chan-close","c":7,"k":"K1"})");
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":1,"k":"K1","ok":false,"e":"context canceled"})"));
    EXPECT_EQ(sent(i).find(R"("end":true)"), std::string::npos);

    for (int c = 100; c < 100 + 1025; ++c)
      post(w, i, R"({"t":"chan-close","c":)" + std::to_string(c) + R"(,"k":"K1"})");
    call(w, i, 2, "Probe.StartsClosed", "[1123]");
    call(w, i, 3, "Probe.StartsClosed", "[1124]");
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":2,"k":"K1","ok":true,"v":true})"));
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":3,"k":"K1","ok":true,"v":false})"));
    // Only the call's own return ended channel 1124.
    EXPECT_EQ(count(sent(i), R"("end":true)"), 1);

    // A commit forgets early closes: the next document's channel 100 is open.
    rec(i).handler->NavigationCommitted("ruvo://localhost/next");
    post(w, i, R"({"t":"hello","k":"K1"})");
    call(w, i, 4, "Probe.StartsClosed", "[100]");
    ASSERT_TRUE(reaches(i, R"({"t":"reply","id":4,"k":"K1","ok":true,"v":false})"));
    w->Destroy();
  });
}

}  // namespace
}  // namespace ruvo
