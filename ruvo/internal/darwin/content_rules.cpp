// Content-blocking rule lists: compiled by WebKit's rule list store and
// applied to a page through its user content controller.
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {

namespace {

// A compiled rule list: the retained WKContentRuleList.
struct ruleList {
  // Retained on construction and released on destruction, so the list lives as long as the last
  // shared_ptr to it. Copying is deleted because a second copy would release the same list again.
  id list = nullptr;
  explicit ruleList(id l) : list(retain(l)) {}
  ~ruleList() { release(list); }
  ruleList(const ruleList&) = delete;
  ruleList& operator=(const ruleList&) = delete;
};

}  // namespace

// The unnamed third parameter is ignored. Without the store class, done runs before this method
// returns; otherwise it is queued with runOnMain from the completion block.
void appController::CompileContentRules(const std::string& ident, const std::string& json, const std::string&,
                                        std::function<void(std::shared_ptr<void>, base::Error)> done) {
  id cls = reinterpret_cast<id>(objcClass("WKContentRuleListStore"));
  if (!cls) {
    done(nullptr, platform::Unsupported());
    return;
  }
  // A local copy, so the block captures the backend by value and needs neither this object nor the
  // stack frame when it runs later.
  Backend* back = b;
  withPool([&] {
    id store = sendID(cls, "defaultStore");
    Block blk = newBlock<void, id, id>([back, done](Block, id list, id error) {
      if (!list) {
        std::string msg;
        withPool([&] { msg = error ? stringFromNS(sendID(error, "localizedDescription")) : "no rule list"; });
        back->runOnMain([done, msg] { done(nullptr, base::Error::New("ruvo: content rules: " + msg)); });
        return;
      }
      // Takes its own retain inside the block, which keeps the list alive until the main-thread
      // callback runs.
      auto made = std::make_shared<ruleList>(list);
      back->runOnMain([done, made] { done(made, {}); });
    });
    send(store, "compileContentRuleListForIdentifier:encodedContentRuleList:completionHandler:", nsString(ident),
         nsString(json), blk);
    blockRelease(blk);
  });
}

// Replaces the whole set: an empty vector just removes all lists, and null entries are skipped.
// Other entries must come from CompileContentRules, since the cast from void is unchecked.
void window::SetContentRules(const std::vector<std::shared_ptr<void>>& rules) {
  if (!ucc || closed) return;
  withPool([&] {
    send(ucc, "removeAllContentRuleLists");
    for (const auto& r : rules)
      if (r) send(ucc, "addContentRuleList:", static_cast<ruleList*>(r.get())->list);
  });
}

}  // namespace ruvo::darwin
