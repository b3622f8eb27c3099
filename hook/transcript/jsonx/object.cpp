/*
 * Keeps JSON objects as member lists in insertion order and provides the operations on them and on
 * values in general. Get, Set and Delete all go through Find, which scans a short list and turns
 * to a key index once Set has grown the list to kIndexFrom members. Entries gives the output
 * order, which differs from the stored one: array-index keys come first by number, then the rest
 * as stored, and Keys and Values build on it. Text goes in and out through Decode and Stringify.
 */
#include <algorithm>

#include "hook/transcript/jsonx/jsonx.h"

#include "base/strconv.h"

namespace hook::transcript::jsonx {

bool IsArrayIndex(std::string_view key) {
  if (key.empty() || key.size() > 10) return false;
  // Zero may only stand alone: "0" is an index but "01" is an ordinary key. With no leading zeros,
  // two different index keys never have the same number.
  if (key[0] == '0') return key.size() == 1;
  uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The largest index is 4294967294; "4294967295" is an ordinary key. The ten-character limit
  // above keeps v far below the 64-bit range.
  return v < 4294967295u;
}

namespace {

// Call this only for keys that IsArrayIndex accepts, since it checks neither the characters nor
// the length.
uint64_t IndexValue(std::string_view key) {
  uint64_t v = 0;
  for (char c : key) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value

bool Value::operator==(const Value& o) const {
  // Numbers of different kinds are unequal even when they stand for the same amount: a kInt 1 is
  // not equal to a kDouble 1.
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::kString: {
      const std::string* a = string_if();
      const std::string* b = o.string_if();
      return a == b || *a == *b;
    }
    case Kind::kList: {
      const ListPtr& a = std::get<ListPtr>(v_);
      const ListPtr& b = std::get<ListPtr>(o.v_);
      // A null pointer equals only another null pointer, so an absent list differs from an empty
      // one. Tables and objects below follow the same rule.
      if (!a || !b) return a == b;
      return *a == *b;
    }
    case Kind::kTable: {
      const TablePtr& a = std::get<TablePtr>(v_);
      const TablePtr& b = std::get<TablePtr>(o.v_);
      if (!a || !b) return a == b;
      return *a == *b;
    }
    case Kind::kObject: {
      const ObjectPtr& a = std::get<ObjectPtr>(v_);
      const ObjectPtr& b = std::get<ObjectPtr>(o.v_);
      if (!a || !b) return a == b;
      return *a == *b;
    }
    default:
      return v_ == o.v_;
  }
}

// ---------------------------------------------------------------------------
// Object

size_t Object::Find(std::string_view key) const {
  // The index is either empty or covers all members, so a miss in it is final. A missing key is
  // reported as members_.size(), which callers must test before using the position.
  if (!index_.empty()) {
    auto it = index_.find(key);
    return it == index_.end() ? members_.size() : it->second;
  }
  for (size_t i = 0; i < members_.size(); ++i)
    if (members_[i].Key == key) return i;
  return members_.size();
}

void Object::BuildIndex() {
  index_.clear();
  index_.reserve(members_.size() * 2);
  // emplace keeps the first position of a repeated key, the same one the linear scan would find.
  for (size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].Key, i);
}

// The pointer leads into the member list, so a later Set or Delete can leave it dangling.
const Value* Object::Get(std::string_view key) const {
  size_t i = Find(key);
  return i < members_.size() ? &members_[i].Value : nullptr;
}

void Object::Set(std::string key, Value v) {
  size_t i = Find(key);
  if (i < members_.size()) {
    members_[i].Value = std::move(v);
    return;
  }
  // This must come before the push_back, which moves the key away and changes the size used here
  // as the new member's position.
  if (!index_.empty()) index_.emplace(key, members_.size());
  members_.push_back(Member{std::move(key), std::move(v)});
  if (index_.empty() && members_.size() >= kIndexFrom) BuildIndex();
}

void Object::Delete(std::string_view key) {
  size_t i = Find(key);
  if (i >= members_.size()) return;
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
  if (index_.empty()) return;
  if (members_.size() < kIndexFrom) {
    index_.clear();
    return;
  }
  index_.erase(index_.find(key));
  // Members behind the gap have moved down by one. With a, b, c, d, deleting b leaves c at 1 and d
  // at 2, and their index entries have to follow.
  for (size_t j = i; j < members_.size(); ++j) index_[members_[j].Key] = j;
}

std::vector<Member> Object::Entries() const {
  std::vector<Member> out;
  out.reserve(members_.size());
  std::vector<const Member*> indexed;
  for (const Member& m : members_)
    if (IsArrayIndex(m.Key)) indexed.push_back(&m);
  // Without array-index keys the stored order is already the output order. Otherwise the keys b,
  // 10, a, 2 come out as 2, 10, b, a.
  if (indexed.empty()) return members_;
  std::stable_sort(indexed.begin(), indexed.end(), [](const Member* a, const Member* b) {
    return IndexValue(a->Key) < IndexValue(b->Key);
  });
  for (const Member* m : indexed) out.push_back(*m);
  for (const Member& m : members_)
    if (!IsArrayIndex(m.Key)) out.push_back(m);
  return out;
}

std::vector<std::string> Object::Keys() const {
  std::vector<std::string> out;
  for (Member& m : Entries()) out.push_back(std::move(m.Key));
  return out;
}

ObjectPtr Object::Clone() const { return std::make_shared<Object>(*this); }

ObjectPtr Clone(const ObjectPtr& o) { return o ? o->Clone() : std::make_shared<Object>(); }

// The pointer made here has no owner behind it, so dropping it does not free this object. It must
// not be kept beyond the call.
base::Result<std::string> Object::MarshalJSON() const {
  // Stringify shares the object: copying would cost the whole member list.
  std::shared_ptr<Object> self(std::shared_ptr<Object>(), const_cast<Object*>(this));
  return Stringify(Value(self));
}

base::Error Object::UnmarshalJSON(std::string_view data) {
  base::Result<Value> v = Decode(data);
  if (!v.ok()) return v.error();
  const ObjectPtr* o = v->object_ptr_if();
  if (!o || !*o) return base::Error::New("jsonx: not a JSON object");
  // List and index are taken over together because positions in one refer to the other. On both
  // error returns above, this object keeps its old members.
  members_ = std::move((*o)->members_);
  index_ = std::move((*o)->index_);
  return {};
}

// ---------------------------------------------------------------------------
// Package operations on values.

std::vector<Member> Entries(const Value& v) {
  if (const ObjectPtr* o = v.object_ptr_if()) return *o ? (*o)->Entries() : std::vector<Member>{};
  const Table* t = v.table();
  if (!t) return {};
  std::vector<Member> out;
  out.reserve(t->size());
  std::vector<const std::pair<const std::string, Value>*> indexed;
  for (const auto& kv : *t)
    if (IsArrayIndex(kv.first)) indexed.push_back(&kv);
  std::stable_sort(indexed.begin(), indexed.end(), [](const auto* a, const auto* b) {
    return IndexValue(a->first) < IndexValue(b->first);
  });
  for (const auto* kv : indexed) out.push_back(Member{kv->first, kv->second});
  for (const auto& kv : *t)
    if (!IsArrayIndex(kv.first)) out.push_back(Member{kv.first, kv.second});
  return out;
}

std::vector<Value> Values(const Value& v) {
  std::vector<Value> out;
  for (Member& m : Entries(v)) out.push_back(std::move(m.Value));
  return out;
}

// Objects turn into generic tables at each level reached through objects and lists, which loses
// their insertion order. A null object becomes a null value, while a null list and all other
// kinds, generic tables included, come back as they are.
Value Plain(const Value& v) {
  if (const ObjectPtr* o = v.object_ptr_if()) {
    if (!*o) return Value();
    auto t = std::make_shared<Table>();
    for (const Member& m : (*o)->Members()) t->insert_or_assign(m.Key, Plain(m.Value));
    return Value(std::move(t));
  }
  if (const ListPtr* l = v.list_ptr_if()) {
    if (!*l) return v;
    auto out = std::make_shared<List>();
    out->reserve((*l)->size());
    for (const Value& e : **l) out->push_back(Plain(e));
    return Value(std::move(out));
  }
  return v;
}

std::string FormatNumber(double x) { return base::FormatNumberJS(x); }

}  // namespace hook::transcript::jsonx
