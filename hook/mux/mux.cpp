#include "hook/mux/mux.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

namespace hook::mux {

PaneRef PaneRef::Merge(const PaneRef& o) const {
  auto pick = [](const std::string& a, const std::string& b) { return a.empty() ? b : a; };
  return {pick(o.MuxSession, MuxSession), pick(o.MuxWindow, MuxWindow), pick(o.MuxPane, MuxPane),
          pick(o.MuxSocket, MuxSocket)};
}

bool IsNamedKey(std::string_view name) {
  return std::find(std::begin(kNamedKeys), std::end(kNamedKeys), name) != std::end(kNamedKeys);
}

std::vector<KeyStep> SplitKeys(const std::vector<std::string>& args) {
  std::vector<KeyStep> out;
  out.reserve(args.size());
  for (const std::string& a : args) {
    if (a.empty()) continue;
    KeyStep st;
    if (IsNamedKey(a)) {
      st.K.Name = a;
    } else if (a.size() == 3 && a[0] == 'C' && a[1] == '-' && a[2] >= 'a' && a[2] <= 'z') {
      st.K.Ctrl = static_cast<uint8_t>(a[2]);
    } else if (a.size() == 1 && a[0] >= 0x21 && a[0] <= 0x7E) {
      st.K.Char = a;
    } else {
      st.Text = a;
      st.IsText = true;
    }
    out.push_back(std::move(st));
  }
  return out;
}

std::string KeyNames::Translate(const Key& k, std::string_view ctrl_format,
                                const std::map<std::string, std::string, std::less<>>& chars) const {
  if (!k.Name.empty()) {
    auto it = names.find(k.Name);
    return it != names.end() ? it->second : k.Name;
  }
  if (k.Ctrl != 0) {
    std::string out;
    for (size_t i = 0; i < ctrl_format.size(); i++) {
      if (ctrl_format[i] == '%' && i + 1 < ctrl_format.size() && ctrl_format[i + 1] == 'c') {
        out += static_cast<char>(k.Ctrl);
        i++;
      } else {
        out += ctrl_format[i];
      }
    }
    return out;
  }
  auto it = chars.find(k.Char);
  return it != chars.end() ? it->second : k.Char;
}

void Registry::Register(std::shared_ptr<Driver> d, int rank) {
  if (!d) return;
  std::string kind = d->Kind();
  if (kind.empty()) return;
  std::unique_lock lk(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.driver->Kind() == kind; });
  entries_.push_back({std::move(d), rank});
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
}

std::shared_ptr<Driver> Registry::Lookup(std::string_view kind) const {
  if (kind.empty()) return nullptr;
  std::shared_lock lk(mu_);
  for (const Entry& e : entries_)
    if (e.driver->Kind() == kind) return e.driver;
  return nullptr;
}

std::vector<std::shared_ptr<Driver>> Registry::Drivers() const {
  std::shared_lock lk(mu_);
  std::vector<std::shared_ptr<Driver>> out;
  for (const Entry& e : entries_) out.push_back(e.driver);
  return out;
}

std::vector<std::string> Registry::EnvKeys() const {
  std::set<std::string> keys;
  for (const auto& d : Drivers())
    for (auto& k : d->EnvKeys()) keys.insert(std::move(k));
  return {keys.begin(), keys.end()};
}

bool ValidServerSession(std::string_view name) {
  static const RE2 re("[A-Za-z0-9_@+][A-Za-z0-9._@+-]*");
  return name.size() <= 64 && RE2::FullMatch(re2::StringPiece(name.data(), name.size()), re);
}

namespace {
constexpr std::string_view kReset = "\x1b[?5522l";
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string KeepEnhancedPasteOff(std::string_view data) {
  std::string out;
  size_t copied = 0;  // data[0, copied) is in out
  bool inserted = false;
  size_t i = 0;
  while (i < data.size()) {
    if (data[i] == '\x1b' && i + 2 < data.size() && data[i + 1] == '[' && data[i + 2] == '?') {
      size_t j = i + 3;
      while (j < data.size() && (IsDigit(data[j]) || data[j] == ';')) j++;
      if (j < data.size() && data[j] == 'h') {
        std::string_view params = data.substr(i + 3, j - i - 3);
        bool has = false;
        size_t s = 0;
        while (s <= params.size()) {
          size_t e = params.find(';', s);
          if (e == std::string_view::npos) e = params.size();
          std::string_view part = params.substr(s, e - s);
          // A decimal 5522, leading zeros allowed; an empty part is not a number.
          size_t z = part.find_first_not_of('0');
          if (!part.empty() && z != std::string_view::npos && part.substr(z) == "5522") has = true;
          s = e + 1;
        }
        if (has) {
          out.append(data.substr(copied, j + 1 - copied));
          out.append(kReset);
          copied = j + 1;
          inserted = true;
        }
        i = j + 1;
        continue;
      }
    }
    i++;
  }
  if (!inserted) return std::string(data);
  out.append(data.substr(copied));
  return out;
}

size_t PartialModeSet(std::string_view data) {
  size_t esc = data.rfind('\x1b');
  if (esc == std::string_view::npos) return 0;
  std::string_view tail = data.substr(esc);
  size_t n = tail.size();
  if (n > 256) return 0;
  if (n >= 2 && tail[1] != '[') return 0;
  if (n >= 3 && tail[2] != '?') return 0;
  for (size_t k = 3; k < n; k++)
    if (!IsDigit(tail[k]) && tail[k] != ';') return 0;
  return n;
}

std::string EnhancedPasteFilter::Filter(std::string_view chunk) {
  std::string data = held_.empty() ? std::string(chunk) : held_ + std::string(chunk);
  size_t n = PartialModeSet(data);
  held_ = data.substr(data.size() - n);
  return KeepEnhancedPasteOff(std::string_view(data).substr(0, data.size() - n));
}

}  // namespace hook::mux
