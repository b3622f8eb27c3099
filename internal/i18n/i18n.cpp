/*
 * Resolves the app's language and turns message keys into text, with placeholders filled and
 * markup split into segments. One process-wide State, guarded by its mutex, holds the store, the
 * locale source, the preference and the resolved language. A change runs in a fixed order: the
 * preference is kept under the lock, applyResolved derives the language from it, and subscribers,
 * where they are told, come last and so see the new value. Locale sources and subscribers are
 * called with the lock released, but the store is called with it held, so a store must not call
 * back in here.
 */
#include "internal/i18n/i18n.h"

#include <cmath>
#include <mutex>

#include "base/ascii.h"
#include "internal/i18n/catalog.h"
#include "internal/i18n/path.h"

namespace nadro::i18n {

// Defined here because Vars is a map of Var, which is still incomplete inside its own class.
// Copies of the Var share this one immutable map.
Var::Var(Vars m) : kind_(Kind::kMap), map_(std::make_shared<const Vars>(std::move(m))) {}
Var::Var(List l) : kind_(Kind::kList), list_(std::make_shared<const List>(std::move(l))) {}

namespace {

struct State {
  std::mutex mu;
  // Not owned: it must stay alive until another Init replaces it.
  Prefs* prefs = nullptr;
  LocaleSource source = FrameworkLocaleSource;
  // May hold an unsupported code, since SetLanguagePref keeps what it is given; lang holds what it
  // resolved to.
  std::string pref = "auto";
  std::string lang = "en";
  std::map<int64_t, std::function<void()>> subscribers;
  // Ids are not reused, so a late unsubscribe cannot remove another callback.
  int64_t next = 1;
};

State& state() {
  static State s;
  return s;
}

// The stored preference when it is "auto" or a supported code, else "auto".
std::string readStoredPref(Prefs* prefs) {
  if (!prefs) return "auto";
  auto [v, ok] = prefs->Get(kLanguageKey);
  // A stored "DE" or "xx" reads as "auto", although SetLanguagePref would keep such a code.
  if (ok && (v == "auto" || IsSupportedLocale(v))) return v;
  return "auto";
}

// Resolves the kept preference outside the lock: detection may call into
// the framework.
void applyResolved() {
  State& s = state();
  std::string pref;
  {
    std::lock_guard lock(s.mu);
    pref = s.pref;
  }
  std::string lang = ResolveLanguagePreference(pref);
  std::lock_guard lock(s.mu);
  s.lang = std::move(lang);
}

// Runs the subscribers outside the lock, so they may call back in.
void notify() {
  State& s = state();
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(s.mu);
    // The copy fixes this round in id order: a callback added meanwhile waits for the next change,
    // and one removed meanwhile still runs.
    for (const auto& [id, f] : s.subscribers) fns.push_back(f);
  }
  for (const auto& f : fns)
    if (f) f();
}



}  // namespace

void Init(Prefs* prefs, LocaleSource source) {
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    s.prefs = prefs;
    // An empty source keeps the earlier one, so Init(nullptr) drops the store but not the source.
    if (source) s.source = std::move(source);
    s.pref = readStoredPref(prefs);
  }
  applyResolved();
}

void SetLanguagePref(std::string_view pref) {
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    s.pref = std::string(pref);
    if (s.prefs) {
      // "auto" is stored as an absent key, which readStoredPref turns back into "auto".
      if (pref == "auto")
        s.prefs->Delete(kLanguageKey);
      else
        s.prefs->Set(kLanguageKey, pref);
    }
  }
  applyResolved();
  // Runs even when the language stayed the same, unlike in Refresh.
  notify();
}

std::string LanguagePref() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.pref;
}

void Refresh() {
  std::string before = Language();
  applyResolved();
  if (Language() != before) notify();
}

std::string Language() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.lang;
}

std::function<void()> Subscribe(std::function<void()> callback) {
  State& s = state();
  int64_t id;
  {
    std::lock_guard lock(s.mu);
    id = s.next++;
    s.subscribers[id] = std::move(callback);
  }
  // Holds the id alone: dropping this function leaves the callback subscribed, and a second call
  // finds nothing to erase.
  return [id] {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.subscribers.erase(id);
  };
}

std::string DetectSystemLocale() {
  State& s = state();
  LocaleSource source;
  {
    std::lock_guard lock(s.mu);
    source = s.source;
  }
  if (!source) return "en";
  auto tags = source();
  // A failing source gives English until a later Refresh asks it again.
  if (!tags.ok()) return "en";
  return ResolveSupportedLocale(*tags);
}

std::string ResolveLanguagePreference(std::string_view pref) {
  if (pref == "auto") return DetectSystemLocale();
  if (IsSupportedLocale(pref)) return std::string(pref);
  return "en";
}

std::string T(std::string_view key) {
  std::string lang = Language();
  return translateIn(Embedded(), lang, key, nullptr, lang);
}

std::string T(std::string_view key, const Vars& vars) {
  std::string lang = Language();
  return translateIn(Embedded(), lang, key, &vars, lang);
}

std::string Translate(std::string_view language, std::string_view key, const Vars* vars) {
  // The last argument is the language named in the message for a key that is a section: the
  // current one, not the one looked up.
  return translateIn(Embedded(), language, key, vars, Language());
}

bool Exists(std::string_view key) {
  std::string lang = Language(), text;
  return resolveIn(Embedded(), lang, key, nullptr, lang, text);
}

std::string makeString(const Var& v) {
  switch (v.kind()) {
    case Var::Kind::kNone: return "";
    case Var::Kind::kBool: return v.boolean() ? "true" : "false";
    case Var::Kind::kMap: return "[object Object]";
    case Var::Kind::kText:
    case Var::Kind::kNumber: return v.text();
    case Var::Kind::kList: {
      std::string out;
      bool first = true;
      for (const Var& e : *v.list()) {
        if (!first) out += ',';
        first = false;
        // Nested lists come out flat, since no brackets are added: a list of 1 and the list 2, 3
        // gives "1,2,3".
        out += makeString(e);
      }
      return out;
    }
    case Var::Kind::kInt: return jsNumber(double(v.integer()));
    case Var::Kind::kUint: return jsNumber(double(v.unsignedInteger()));
    case Var::Kind::kFloat: {
      double d = v.floating();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      return jsNumber(d);
    }
  }
  return "";
}

std::string interpolate(std::string_view text, const Vars* vars) {
  size_t open = text.find("{{");
  if (open == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t done = 0;  // text before this offset is in out
  while (open != std::string_view::npos) {
    // The shortest inner text of one or more characters, no line break,
    // followed by "}}".
    const size_t inner = open + 2;
    size_t close = std::string_view::npos;
    for (size_t q = inner; q + 1 < text.size(); ++q) {
      // q > inner demands at least one character, so "{{}}" does not end at its own braces.
      if (q > inner && text[q] == '}' && text[q + 1] == '}') {
        close = q;
        break;
      }
      if (text[q] == '\n') break;
    }
    if (close == std::string_view::npos) {
      // Moves on by one character, not two, so that an opening pair overlapping this one is still
      // tried.
      open = text.find("{{", open + 1);
      continue;
    }
    std::string_view name = base::TrimAsciiSpaceView(text.substr(open + 2, close - open - 2));
    if (!name.empty() && name.front() == '-') name = base::TrimAsciiSpaceView(name.substr(1));
    const Var* v = vars ? findPath<Vars, Var>(*vars, name) : nullptr;
    // done moves only when a value goes in. In "{{x}} {{host}}" with only host known, done stays 0
    // at x, and the append at host copies "{{x}} " unchanged.
    if (v) {
      out.append(text.substr(done, open - done));
      out += makeString(*v);
      done = close + 2;
    }
    open = text.find("{{", close + 2);
  }
  out.append(text.substr(done));
  return out;
}

std::vector<Segment> Segments(std::string_view text) {
  std::vector<Segment> out;
  // The tags open at this point, innermost last, as views into text.
  std::vector<std::string_view> open;
  auto top = [&]() { return open.empty() ? std::string_view() : open.back(); };
  auto emit = [&](std::string_view t, std::string_view tag) {
    if (t.empty()) return;
    // Joins plain text parted by an empty tag pair: "a<b></b>c" gives one segment "ac". Tagged
    // neighbours stay apart, so "<b>a</b><b>c</b>" gives two.
    if (tag.empty() && !out.empty() && out.back().Tag.empty())
      out.back().Text += t;
    else
      out.push_back({std::string(t), std::string(tag)});
  };
  auto nameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  const size_t n = text.size();
  size_t last = 0;  // just after the last consumed tag
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    size_t p = i + 1;
    bool closing = p < n && text[p] == '/';
    if (closing) ++p;
    size_t nameAt = p;
    while (p < n && nameChar(text[p])) ++p;
    if (p == nameAt) {
      // Not a tag: last stays put, so the "<" goes out with the text around it.
      ++i;
      continue;
    }
    std::string_view name = text.substr(nameAt, p - nameAt);
    while (p < n && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\f' ||
                     text[p] == '\r'))
      ++p;
    bool selfClosing = p < n && text[p] == '/';
    if (selfClosing) ++p;
    if (p >= n || text[p] != '>') {
      ++i;
      continue;
    }
    const size_t end = p + 1;
    // Tested before selfClosing, so "</i/>" closes an open i just as "</i>" does.
    if (closing) {
      // A closing tag that closes nothing open stays part of the text.
      if (!open.empty() && open.back() == name) {
        // The text goes out before the pop, while top() still names the tag it stood in.
        emit(text.substr(last, i - last), top());
        open.pop_back();
        last = end;
      }
    } else if (selfClosing) {
      emit(text.substr(last, i - last), top());
      // Bypasses emit, which would drop the empty text; this segment marks where the tag stood.
      out.push_back({"", std::string(name)});
      last = end;
    } else {
      emit(text.substr(last, i - last), top());
      open.push_back(name);
      last = end;
    }
    i = end;
  }
  // A tag left open holds to the end: "<b>open" gives "open" tagged b.
  emit(text.substr(last), top());
  return out;
}

std::vector<Segment> TransSegments(std::string_view key, const Vars* vars) {
  std::string lang = Language();
  return transSegmentsIn(Embedded(), lang, key, vars, lang);
}

ruvo::ui::Element transFrom(ruvo::ui::Context& c, const std::vector<Segment>& segments,
                            const std::map<std::string, Component, std::less<>>& components) {
  return ruvo::ui::RichText(c, {}).Children([&] {
    for (const Segment& s : segments) {
      // Plain text looks up "". An empty segment, as from "<br/>", still reaches its component and
      // is dropped only when there is none.
      auto it = components.find(s.Tag);
      if (it != components.end() && it->second)
        it->second(c, s.Text);
      else if (!s.Text.empty())
        ruvo::ui::Text(c, s.Text);
    }
  });
}

ruvo::ui::Element Trans(ruvo::ui::Context& c, std::string_view key, const Vars* vars,
                        const std::map<std::string, Component, std::less<>>& components) {
  return transFrom(c, TransSegments(key, vars), components);
}

}  // namespace nadro::i18n
