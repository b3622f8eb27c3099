#include "hook/mux/hc/document.h"

#include <cstdio>
#include <cstdlib>

#include "base/os/random.h"
#include "hook/mux/hc/transport.h"

namespace hook::mux::hc {
namespace {

using base::json::Value;

const Value* Rec(const Value* v) { return v && v->is_object() ? v : nullptr; }
Value* Rec(Value* v) { return v && v->is_object() ? v : nullptr; }

// The member's list entries; an absent or non-list member is empty.
Value::Array* List(Value& rec, std::string_view key) {
  Value* v = rec.Find(key);
  return v && v->is_array() ? &v->array() : nullptr;
}
const Value::Array* List(const Value& rec, std::string_view key) {
  const Value* v = rec.Find(key);
  return v && v->is_array() ? &v->array() : nullptr;
}

std::string Terminal(const Value& node) {
  const Value* c = Rec(node.Find("content"));
  return c ? docString(*c, "terminal") : "";
}

struct docReply {
  std::optional<Value> value;
  uint64_t version = 0;
  static constexpr auto JsonMembers() {
    return base::json::Fields("doc", base::json::Field("value", &docReply::value),
                              base::json::Field("version", &docReply::version));
  }
};

}  // namespace

std::string docString(const Value& rec, std::string_view key) {
  const Value* v = rec.Find(key);
  return v && v->is_string() ? v->string() : "";
}

void docAppend(Value& container, const std::string& member, Value entry) {
  Value list = Value::MakeArray();
  if (const Value::Array* old = List(container, member)) list.array() = *old;
  list.Push(std::move(entry));
  container.Set(member, std::move(list));
}

std::vector<std::string> docTerminals(const Value& node, std::vector<std::string> list) {
  std::string t = Terminal(node);
  if (!t.empty()) list.push_back(t);
  if (const Value::Array* kids = List(node, "children"))
    for (const Value& k : *kids)
      if (k.is_object()) list = docTerminals(k, std::move(list));
  return list;
}

int docBlocks(const Value& node) {
  int n = docString(node, "type") == "block" ? 1 : 0;
  if (const Value::Array* kids = List(node, "children"))
    for (const Value& k : *kids)
      if (k.is_object()) n += docBlocks(k);
  return n;
}

bool docDropTerminal(Value& node, const std::string& terminal) {
  Value::Array* kids = List(node, "children");
  if (!kids) return false;
  for (size_t i = 0; i < kids->size(); i++) {
    Value& k = (*kids)[i];
    if (!k.is_object()) continue;
    if (Terminal(k) == terminal) {
      Value list = Value::MakeArray();
      for (size_t j = 0; j < kids->size(); j++)
        if (j != i) list.Push((*kids)[j]);
      node.Set("children", std::move(list));
      return true;
    }
    if (docDropTerminal(k, terminal)) return true;
  }
  return false;
}

DocTab docTab(Value& doc, const std::string& tabID, const std::string& terminal) {
  Value::Array* spaces = List(doc, "spaces");
  if (!spaces) return {};
  for (Value& sp : *spaces) {
    if (!sp.is_object()) continue;
    Value::Array* tabs = List(sp, "tabs");
    if (!tabs) continue;
    for (Value& tab : *tabs) {
      if (!tab.is_object()) continue;
      if (!tabID.empty() && docString(tab, "id") == tabID) return {&sp, &tab};
      const Value* root = Rec(tab.Find("root"));
      if (!terminal.empty() && root) {
        auto ts = docTerminals(*root, {});
        if (std::find(ts.begin(), ts.end(), terminal) != ts.end()) return {&sp, &tab};
      }
    }
  }
  return {};
}

bool docRemoveByID(Value& container, const std::string& member, const std::string& id) {
  Value::Array* list = List(container, member);
  if (!list) return false;
  for (size_t i = 0; i < list->size(); i++) {
    if (!(*list)[i].is_object() || docString((*list)[i], "id") != id) continue;
    Value out = Value::MakeArray();
    for (size_t j = 0; j < list->size(); j++)
      if (j != i) out.Push((*list)[j]);
    container.Set(member, std::move(out));
    return true;
  }
  return false;
}

std::string newID(std::string_view prefix) {
  unsigned char b[16];
  if (base::Error err = base::os::ReadRandom(b, sizeof b)) {
    // No secure randomness: nothing safe to do.
    std::fprintf(stderr, "hc: no random source for an id: %s\n", err.Message().c_str());
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out(prefix);
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

base::Error editDocument(const base::Context& ctx, const std::string& socket, const EditFunc& edit) {
  Value name = Value::MakeObject();
  name.Set("name", Value::String("herdr-app"));
  for (int attempt = 1;; attempt++) {
    auto got = Call(ctx, socket, "doc.get", name);
    if (!got.ok()) return got.error();
    docReply r;
    if (base::Error e = base::json::Unmarshal(*got, r)) return base::Wrap(e, "parse hc doc");
    if (r.value && !r.value->is_null() && !r.value->is_object())
      return base::Errorf("parse hc doc: value is not an object");
    Value doc = r.value && r.value->is_object() ? *r.value : Value::MakeObject();
    if (base::Error e = edit(doc)) {
      if (base::Is(e, errLayoutUnchanged)) return {};
      return e;
    }
    Value set = Value::MakeObject();
    set.Set("name", Value::String("herdr-app"));
    set.Set("value", std::move(doc));
    set.Set("version", Value::Uint(r.version));
    auto put = Call(ctx, socket, "doc.set", set);
    if (put.ok()) return {};
    const RPCError* re = base::As<RPCError>(put.error());
    if (attempt >= 3 || !re || re->Kind != "conflict") return put.error();
  }
}

}  // namespace hook::mux::hc
