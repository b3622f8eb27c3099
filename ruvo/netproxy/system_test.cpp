// The system lookup through CFNetwork, with the loader's CFNetwork functions
// replaced by scripted ones: proxy lists as the test sets them, and PAC
// evaluations that answer on the run loop or never answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/system/cfnetwork.h"
#include "ruvo/netproxy/netproxy.h"

namespace ruvo::netproxy {
namespace {

// Each entry: a resolver text for ProxyDictionary, or "pac:<script>" for a
// PAC-script entry. A script is "answer:<entry>,<entry>..." (answered on the
// run loop) or "never" (no answer).
std::mutex scriptMu;
// No value means the lookup passes through to the regular function, while an empty vector means
// the system reports an empty list.
std::optional<std::vector<std::string>> scripted;  // guarded by scriptMu
std::vector<std::string> targets;                  // PAC target URLs seen, guarded by scriptMu

// Relies on a CFString also being usable as an Objective-C string object, hence the cast to id.
std::string Text(CFStringRef s) {
  return compat::foundation::StringText(reinterpret_cast<id>(const_cast<__CFString*>(s)));
}

// Empty pieces are dropped, so "a,,b" gives a and b, and an empty text gives nothing. That is how
// "pac:answer:" becomes an answer with no proxies.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The caller owns the returned array and must release it.
CFArrayRef List(const std::vector<std::string>& entries) {
  std::vector<const void*> items;
  for (const std::string& e : entries) {
    // Only the outer prefix is removed, so PAC entries can nest: "pac:answer:pac:answer:x,y" holds
    // the script "answer:pac:answer:x,y", whose answer has the entries "pac:answer:x" and "y".
    if (e.rfind("pac:", 0) == 0) {
      CFStringRef script = CFStringCreateWithCString(nullptr, e.c_str() + 4, kCFStringEncodingUTF8);
      const void* k[] = {kCFProxyTypeKey, kCFProxyAutoConfigurationJavaScriptKey};
      const void* v[] = {kCFProxyTypeAutoConfigurationJavaScript, script};
      items.push_back(CFDictionaryCreate(nullptr, k, v, 2, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks));
      CFRelease(script);
    } else if (CFDictionaryRef d = compat::system::ProxyDictionary(e)) {
      items.push_back(d);
    }
  }
  CFArrayRef a = CFArrayCreate(nullptr, items.data(), CFIndex(items.size()), &kCFTypeArrayCallBacks);
  // The array retains its items through its callbacks, so the references made above are given up
  // here.
  for (const void* i : items) CFRelease(i);
  return a;
}

CFArrayRef CopyProxies(CFURLRef url, CFDictionaryRef settings) {
  std::unique_lock lk(scriptMu);
  if (!scripted) {
    // The lock guards only the script, so it is dropped before the regular function is called.
    // That call is bound at link time and does not go through the loader's replaced symbol, so it
    // does not come back here.
    lk.unlock();
    return CFNetworkCopyProxiesForURL(url, settings);
  }
  return List(*scripted);
}

// One pending PAC answer: the source's perform calls back with the list.
struct Answer {
  CFProxyAutoConfigurationResultCallback cb;
  void* client;
  std::vector<std::string> entries;
};

// Stands in for the PAC evaluation and, like it, returns a source that the caller owns, adds to
// its run loop and releases.
CFRunLoopSourceRef ExecuteScript(CFStringRef script, CFURLRef target, CFProxyAutoConfigurationResultCallback cb,
                                 CFStreamClientContext* client) {
  std::string s = Text(script);
  {
    std::lock_guard lk(scriptMu);
    // Records the target as text, so a test can check which parts of the request URL reach a PAC
    // script.
    targets.push_back(Text(reinterpret_cast<CFStringRef>(compat::foundation::send<id>(
        reinterpret_cast<id>(const_cast<__CFURL*>(target)), sel_registerName("absoluteString")))));
  }
  CFRunLoopSourceContext c{};
  // The Answer belongs to the source, whose release callback deletes it. This also covers an
  // evaluation that is abandoned before it performs.
  c.info = new Answer{cb, client->info, s.rfind("answer:", 0) == 0 ? Split(s.substr(7)) : std::vector<std::string>{}};
  c.release = [](const void* info) { delete static_cast<const Answer*>(info); };
  c.perform = [](void* info) {
    auto* a = static_cast<Answer*>(info);
    // The callback only borrows the list, so it is released here afterwards.
    CFArrayRef list = List(a->entries);
    a->cb(a->client, list, nullptr);
    CFRelease(list);
  };
  CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &c);
  // The signal stays pending until the source is on a running loop. A "never" source is not
  // signalled, yet it keeps the mode occupied, so the caller waits out its full time limit.
  if (s.rfind("answer:", 0) == 0) CFRunLoopSourceSignal(src);
  return src;
}

// Installed before any test asks the system, since the lookup binds its
// functions once per process; without a script they pass through.
class ScriptedCFNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    compat::system::Install();
    compat::objc::RegisterSymbol(compat::system::kCFNetworkPath, "CFNetworkCopyProxiesForURL",
                                 reinterpret_cast<void*>(&CopyProxies));
    compat::objc::RegisterSymbol(compat::system::kCFNetworkPath, "CFNetworkExecuteProxyAutoConfigurationScript",
                                 reinterpret_cast<void*>(&ExecuteScript));
  }
};
// Registered during static initialization; GoogleTest takes ownership and runs its SetUp before
// the first test.
[[maybe_unused]] ::testing::Environment* const kScripted = ::testing::AddGlobalTestEnvironment(new ScriptedCFNetwork);

class SystemLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One proxy variable in the environment would decide the request alone, and the scripted
    // lookup would not be reached.
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                          "NO_PROXY", "no_proxy"})
      unsetenv(v);
    ResetCache();
  }
  void TearDown() override {
    std::lock_guard lk(scriptMu);
    scripted.reset();
    targets.clear();
  }
  // The default URL has a port, a path and a query, so that the recorded PAC target shows which of
  // them are kept.
  std::string Choose(std::vector<std::string> entries, const std::string& url = "https://far.example:8443/x?y") {
    {
      std::lock_guard lk(scriptMu);
      scripted = std::move(entries);
    }
    // Cases reuse the same URL, so without this the answer cached for the previous script would be
    // returned.
    ResetCache();
    auto p = Proxy(*base::url::URL::Parse(url));
    if (!p.ok()) return "error: " + p.error().Message();
    return p->has_value() ? (*p)->String() : "direct";
  }
};

// Runs whole lists through the real conversion and selection code. In the nested PAC case the
// inner proxy must not appear, so the SOCKS entry after it is chosen.
TEST_F(SystemLookupTest, ListsBecomeTheFirstUsableProxy) {
  struct {
    const char* name;
    std::vector<std::string> entries;
    const char* want;
  } cases[] = {
      {"SOCKS on 1080", {"socks://s.example:1080"}, "socks5://s.example:1080"},
      {"an HTTPS proxy is reached with HTTP", {"https://p.example:3129"}, "http://p.example:3129"},
      {"none first wins over later proxies", {"direct://", "http://p.example:3128"}, "direct"},
      {"IPv6 host with a port", {"http://[fd00::1]:8080"}, "http://[fd00::1]:8080"},
      {"IPv6 host without a port", {"http://[fd00::1]"}, "http://[fd00::1]"},
      {"PAC answer: the proxy before its direct fallback",
       {"pac:answer:http://pac.example:8080,direct://"},
       "http://pac.example:8080"},
      {"PAC answer naming PAC again is skipped",
       {"pac:answer:pac:answer:http://inner.example:1,socks://s.example:1080"},
       "socks5://s.example:1080"},
      {"a PAC with no answer gives nothing; the next entry counts",
       {"pac:answer:", "http://after.example:3128"},
       "http://after.example:3128"},
      {"an empty list", {}, "direct"},
  };
  for (const auto& c : cases) EXPECT_EQ(Choose(c.entries), c.want) << c.name;
  std::lock_guard lk(scriptMu);
  // Without this check the loop below would pass even if no PAC script had run.
  ASSERT_FALSE(targets.empty());
  // The request for /x?y on port 8443 reaches the script with the port kept and the path and query
  // cut to "/".
  for (const std::string& t : targets) EXPECT_EQ(t, "https://far.example:8443/") << "the scheme, host and path /";
}

// Takes as long as the limit in runPAC, five seconds, since the source stays on the loop without
// firing.
TEST_F(SystemLookupTest, APACThatNeverAnswersGivesDirectAfterItsTimeLimit) {
  EXPECT_EQ(Choose({"pac:never"}), "direct");
  // The abandoned evaluation leaves nothing behind: the next one answers.
  EXPECT_EQ(Choose({"pac:answer:http://pac.example:8080"}), "http://pac.example:8080");
}

TEST_F(SystemLookupTest, PACEvaluationRunsOnTheCallingThreadsLoop) {
  std::string got;
  // A new thread has its own run loop, which nobody else runs, so the answer arrives only if the
  // evaluation uses the calling thread's loop. The join makes got ready to read.
  std::thread([&] { got = Choose({"pac:answer:http://pac.example:8080"}); }).join();
  EXPECT_EQ(got, "http://pac.example:8080");
}

}  // namespace
}  // namespace ruvo::netproxy
