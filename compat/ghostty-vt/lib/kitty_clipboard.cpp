// The kitty clipboard protocol (OSC 5522) and paste events (mode 5522).
//
// Every packet is OSC 5522 ; metadata [; payload] with metadata as
// key=value pairs joined by ":" and Base64 payloads:
// - read: "type=read[:id=I][:loc=primary]" and the Base64 of the wanted
//   types joined by spaces ("." asks for the list of available types). The
//   answer is "type=read:status=OK", "DATA" packets (":mime=" the Base64 of
//   the type, the payload a chunk of at most 4096 bytes, the list under
//   "."), then "DONE"; a refusal is "type=read:status=EPERM".
// - write: "type=write[:id=I][:loc=primary]" opens a write, each
//   "type=wdata:mime=M" packet appends its payload to that type, and a
//   "type=wdata" packet without a type ends it; the answer is
//   "type=write:status=DONE", or EPERM (refused), ENOSYS (no text offered)
//   or EINVAL (too large or malformed).
// - paste event: with mode 5522 set, a paste is announced as
//   "type=paste:status=OK" with the Base64 of the offered types; the program
//   then reads them, and a read asking only for offered types is granted.
#include <algorithm>

#include "base64.h"
#include "terminal.h"

namespace ghostty {
namespace {

constexpr size_t kChunk = 4096;
constexpr size_t kMaxWrite = 64u << 20;  // bytes of one write, over all its packets
constexpr size_t kMaxTypes = 64;

struct Meta {
  std::string type, id, mime, status;
  bool primary = false;
};

Meta ParseMeta(std::string_view m) {
  Meta out;
  while (!m.empty()) {
    size_t colon = m.find(':');
    std::string_view kv = m.substr(0, colon);
    m = colon == std::string_view::npos ? std::string_view() : m.substr(colon + 1);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = kv.substr(0, eq), v = kv.substr(eq + 1);
    if (k == "type") out.type = v;
    else if (k == "id") out.id = v;
    else if (k == "mime") out.mime = v;
    else if (k == "status") out.status = v;
    else if (k == "loc") out.primary = v == "primary";
  }
  return out;
}

// An id goes back into replies: only letters, digits and "-_." are kept.
bool SafeId(std::string_view id) {
  return id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
         });
}

std::vector<std::string> SplitTypes(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size() && out.size() < kMaxTypes) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

GhosttyString View(const std::string& s) {
  return {s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// What the read callback answered while it ran.
struct KittyReadAnswer {
  bool answered = false;
  bool granted = false;
  std::vector<std::pair<std::string, std::string>> contents;
  std::vector<std::string> available;
};

void OnKittyReadReply(const GhosttyClipboardRead* req, const GhosttyClipboardReadReply* rep) {
  auto* a = static_cast<KittyReadAnswer*>(req->ctx);
  if (!a || !rep) return;
  a->answered = true;
  a->granted = rep->result == 0;
  for (size_t i = 0; rep->contents && i < rep->contents_len; ++i) {
    const auto& c = rep->contents[i];
    a->contents.emplace_back(std::string(reinterpret_cast<const char*>(c.mime.ptr), c.mime.ptr ? c.mime.len : 0),
                             std::string(reinterpret_cast<const char*>(c.data.ptr), c.data.ptr ? c.data.len : 0));
  }
  for (size_t i = 0; rep->available && i < rep->available_len; ++i) {
    const auto& n = rep->available[i];
    a->available.emplace_back(reinterpret_cast<const char*>(n.ptr), n.ptr ? n.len : 0);
  }
}

struct KittyWriteAnswer {
  bool answered = false;
  int32_t result = 1;
};

void OnKittyWriteReply(const GhosttyClipboardWrite* req, const GhosttyClipboardWriteReply* rep) {
  auto* a = static_cast<KittyWriteAnswer*>(req->ctx);
  if (!a || !rep) return;
  a->answered = true;
  a->result = rep->result;
}

}  // namespace

void Terminal::Osc5522(const std::string& args, uint8_t term) {
  const std::string terminator = term == 0x07 ? "\x07" : "\x1b\\";
  size_t semi = args.find(';');
  std::string_view meta(args.data(), semi == std::string::npos ? args.size() : semi);
  std::string_view payload = semi == std::string::npos ? std::string_view() : std::string_view(args).substr(semi + 1);
  Meta m = ParseMeta(meta);
  if (!SafeId(m.id)) return;
  if (m.type == "read") {
    KittyRead(meta, payload, terminator);
  } else if (m.type == "write") {
    kittyWrite.emplace();
    kittyWrite->id = m.id;
    kittyWrite->location = m.primary ? 1 : 0;
  } else if (m.type == "wdata" && kittyWrite) {
    if (m.mime.empty()) {
      KittyWriteEnd(terminator);
      return;
    }
    std::string type, data;
    if (!Unbase64(m.mime, type) || !Unbase64(payload, data) || type.empty()) {
      kittyWrite->overflow = true;
      return;
    }
    kittyWrite->bytes += data.size();
    if (kittyWrite->bytes > kMaxWrite || kittyWrite->contents.size() >= kMaxTypes) {
      kittyWrite->overflow = true;
      kittyWrite->contents.clear();
      return;
    }
    auto it = std::find_if(kittyWrite->contents.begin(), kittyWrite->contents.end(),
                           [&](const auto& c) { return c.first == type; });
    if (it == kittyWrite->contents.end()) kittyWrite->contents.emplace_back(std::move(type), std::move(data));
    else it->second += data;
  }
}

void Terminal::KittyRead(std::string_view meta, std::string_view payload, const std::string& terminator) {
  Meta m = ParseMeta(meta);
  std::string idPart = m.id.empty() ? "" : ":id=" + m.id;
  const std::string head = "\x1b]5522;type=read:status=";
  auto refuse = [&] { Reply(head + "EPERM" + idPart + (m.primary ? ":loc=primary" : "") + terminator); };
  std::string typesText;
  if (!Unbase64(payload, typesText)) return refuse();
  std::vector<std::string> types;
  bool list = false;
  for (auto& t : SplitTypes(typesText)) {
    if (t == ".") list = true;
    else types.push_back(std::move(t));
  }
  if (!onClipRead) return refuse();
  // A read of offered types only is the answer to a paste event.
  bool granted = !pasteOffer.empty() && !types.empty() && !list &&
                 std::all_of(types.begin(), types.end(), [&](const std::string& t) {
                   return std::find(pasteOffer.begin(), pasteOffer.end(), t) != pasteOffer.end();
                 });
  if (granted) pasteOffer.clear();
  std::vector<GhosttyString> names;
  for (const auto& t : types) names.push_back(View(t));
  KittyReadAnswer answer;
  GhosttyClipboardRead req{};
  req.size = sizeof req;
  req.location = m.primary ? 1 : 0;
  req.mimes = names.empty() ? nullptr : names.data();
  req.mimes_len = names.size();
  req.list = list;
  req.granted = granted;
  req.ctx = &answer;
  req.reply = &OnKittyReadReply;
  onClipRead(reinterpret_cast<GhosttyTerminal>(this), userdata, &req);
  if (!answer.answered || !answer.granted) return refuse();
  std::string out = head + "OK" + (m.primary ? ":loc=primary" : "") + idPart + terminator;
  if (list) {
    out += head + "DATA" + idPart + ":mime=" + Base64(".");
    std::string joined;
    for (const auto& n : answer.available) {
      if (joined.size() + (joined.empty() ? 0 : 1) + n.size() + 1 > kChunk) break;
      if (!joined.empty()) joined += ' ';
      joined += n;
    }
    if (!joined.empty()) out += ";" + Base64(joined + "\n");
    out += terminator;
  }
  for (const auto& t : types) {
    auto it = std::find_if(answer.contents.begin(), answer.contents.end(), [&](const auto& c) { return c.first == t; });
    if (it == answer.contents.end() || it->second.empty()) continue;
    for (size_t at = 0; at < it->second.size(); at += kChunk)
      out += head + "DATA" + idPart + ":mime=" + Base64(t) + ";" +
             Base64(std::string_view(it->second).substr(at, kChunk)) + terminator;
  }
  Reply(out + head + "DONE" + idPart + terminator);
}

void Terminal::KittyWriteEnd(const std::string& terminator) {
  KittyWrite w = std::move(*kittyWrite);
  kittyWrite.reset();
  std::string idPart = w.id.empty() ? "" : ":id=" + w.id;
  auto answer = [&](const char* status) { Reply(std::string("\x1b]5522;type=write:status=") + status + idPart + terminator); };
  if (w.overflow) return answer("EINVAL");
  if (!onClipWrite) return answer("EPERM");
  std::vector<GhosttyClipboardContent> contents;
  for (const auto& [type, data] : w.contents) contents.push_back({View(type), View(data)});
  KittyWriteAnswer a;
  GhosttyClipboardWrite req{};
  req.size = sizeof req;
  req.location = w.location;
  req.contents = contents.empty() ? nullptr : contents.data();
  req.contents_len = contents.size();
  req.granted = true;
  req.ctx = &a;
  req.reply = &OnKittyWriteReply;
  onClipWrite(reinterpret_cast<GhosttyTerminal>(this), userdata, &req);
  answer(!a.answered ? "EPERM" : a.result == 0 ? "DONE" : a.result == 2 ? "ENOSYS" : "EPERM");
}

bool Terminal::PasteEvent(const std::vector<std::string>& mimes) {
  if (!Mode(5522)) return false;
  std::string joined;
  for (const auto& t : mimes) {
    if (t.empty() || t.find(' ') != std::string::npos) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  pasteOffer = SplitTypes(joined);
  Reply("\x1b]5522;type=paste:status=OK;" + Base64(joined) + "\x1b\\");
  return true;
}

}  // namespace ghostty
