/*
 * Reads and writes named JSON documents over the herdr-core socket, and keeps the selected
 * terminal valid when terminals go away. writeDoc guards against other writers by sending back the
 * version it read. For a change of layout, docOrder gives the tabs as they were before and docKept
 * the terminals that remain after. reselect takes both, and successor picks the nearest survivor.
 */
#include <chrono>

#include "base/clock.h"
#include "hook/mux/hc/document.h"
#include "hook/mux/hc/transport.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;

Value Named(const std::string& name) {
  Value p = Value::MakeObject();
  p.Set("name", Value::String(name));
  return p;
}

}  // namespace

// A failed call, a reply that doesn't parse, a missing value and an empty terminal all give false,
// so callers can't tell "nothing selected" from "could not ask".
std::pair<std::string, bool> readSelection(const base::Context& ctx, const std::string& socket) {
  auto r = Call(ctx, socket, "doc.get", Named("nadro-hook.selection"));
  if (!r.ok()) return {"", false};
  struct sel {
    std::string terminal;
    static constexpr auto JsonMembers() { return base::json::Fields("sel", base::json::Field("terminal", &sel::terminal)); }
  };
  struct reply {
    std::optional<sel> value;
    static constexpr auto JsonMembers() { return base::json::Fields("reply", base::json::Field("value", &reply::value)); }
  } got;
  if (base::json::Unmarshal(*r, got) || !got.value || got.value->terminal.empty()) return {"", false};
  return {got.value->terminal, true};
}

// Replaces the whole document and merges nothing. A conflict means another write came in between,
// so the version is read afresh and the set repeated, up to three attempts; any other error
// returns at once. If the read fails, version 0 is sent.
base::Error writeDoc(const base::Context& ctx, const std::string& socket, const std::string& name, const Value& value) {
  for (int attempt = 1;; attempt++) {
    uint64_t version = 0;
    if (auto r = Call(ctx, socket, "doc.get", Named(name)); r.ok()) {
      struct ver {
        uint64_t version = 0;
        static constexpr auto JsonMembers() { return base::json::Fields("ver", base::json::Field("version", &ver::version)); }
      } v;
      if (!base::json::Unmarshal(*r, v)) version = v.version;
    }
    Value p = Named(name);
    p.Set("value", value);
    p.Set("version", Value::Uint(version));
    auto put = Call(ctx, socket, "doc.set", p);
    if (put.ok()) return {};
    const RPCError* re = base::As<RPCError>(put.error());
    if (attempt >= 3 || !re || re->Kind != "conflict") return put.error();
  }
}

void markAsked(const base::Context& ctx) {
  auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(1));
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      base::RealClock().WallNow().time_since_epoch());
  Value v = Value::MakeObject();
  v.Set("at_ms", Value::Int(now.count()));
  (void)writeDoc(c, SocketPath(""), "nadro-hook.asked", v);
  // The context is cancelled after the write because writeDoc runs on it; the write gets one
  // second at most and its failure is ignored.
  cancel();
}

// Parts of the wrong shape are skipped, not reported. A tab without a root still gets an entry,
// with no terminals. Tabs of one space end up next to each other, which successor relies on.
std::vector<docTabTerms> docOrder(const Value& doc) {
  std::vector<docTabTerms> out;
  const Value* spaces = doc.Find("spaces");
  if (!spaces || !spaces->is_array()) return out;
  for (const Value& sp : spaces->array()) {
    if (!sp.is_object()) continue;
    const Value* tabs = sp.Find("tabs");
    if (!tabs || !tabs->is_array()) continue;
    for (const Value& tab : tabs->array()) {
      if (!tab.is_object()) continue;
      docTabTerms t;
      t.space = docString(sp, "id");
      const Value* root = tab.Find("root");
      if (root && root->is_object()) t.terms = docTerminals(*root, {});
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::set<std::string> docKept(const Value& doc) {
  std::set<std::string> kept;
  for (const docTabTerms& t : docOrder(doc)) kept.insert(t.terms.begin(), t.terms.end());
  return kept;
}

// Looks in the lost terminal's own tab, then in later tabs of its space, then earlier ones from
// the nearest back, then in other spaces. With tabs 0, 1, 2 in one space, 3 in another and the
// loss in 1, the order is 1, 2, 0, 3.
std::string successor(const std::vector<docTabTerms>& before, const std::set<std::string>& kept,
                      const std::string& gone) {
  size_t i = 0;
  for (; i < before.size(); i++)
    if (std::find(before[i].terms.begin(), before[i].terms.end(), gone) != before[i].terms.end()) break;
  if (i == before.size()) return "";
  const std::string& space = before[i].space;
  std::vector<size_t> order = {i};
  for (size_t j = i + 1; j < before.size() && before[j].space == space; j++) order.push_back(j);
  // The test lowers j before the body uses it, so the walk starts at i - 1 and ends after 0
  // without an index below zero.
  for (size_t j = i; j-- > 0 && before[j].space == space;) order.push_back(j);
  for (size_t j = 0; j < before.size(); j++)
    if (before[j].space != space) order.push_back(j);
  for (size_t j : order)
    for (const std::string& t : before[j].terms)
      if (kept.contains(t)) {
        if (!t.empty()) return t;
        break;
      }
  return "";
}

void reselect(const base::Context& ctx, const std::string& socket, const std::vector<docTabTerms>& before,
              const std::set<std::string>& kept) {
  auto [sel, found] = readSelection(ctx, socket);
  // A selection that is still kept is left alone, as is the case where none can be read.
  if (!found || kept.contains(sel)) return;
  std::string next = successor(before, kept, sel);
  if (next.empty()) return;
  Value v = Value::MakeObject();
  v.Set("terminal", Value::String(next));
  (void)writeDoc(ctx, socket, "nadro-hook.selection", v);
}

}  // namespace hook::mux::hc
