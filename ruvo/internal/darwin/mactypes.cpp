#include "ruvo/internal/darwin/mactypes.h"

#include <map>
#include <mutex>

namespace ruvo::darwin {
namespace {

constexpr std::string_view kMimePrefix = "dev.ruvo.mime.";

std::mutex cacheLock;
std::map<std::string, std::string>& typeOfFormat() {
  static std::map<std::string, std::string> m;
  return m;
}
std::map<std::string, std::string>& formatOfType() {
  static std::map<std::string, std::string> m;
  return m;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded bytes, or empty when the text is not whole hexadecimal pairs.
std::string unhex(std::string_view s) {
  if (s.size() % 2 != 0) return {};
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

std::string macType(const std::string& format) {
  static const std::map<std::string, std::string> fixed = {
      {"image/png", "public.png"},
      {"text/html", "public.html"},
      {"text/plain", "public.utf8-plain-text"},
      {"text/uri-list", "dev.ruvo.uri-list"},
      {"application/x-ruvo-file-list", "public.file-url"},
  };
  if (auto it = fixed.find(format); it != fixed.end()) return it->second;
  {
    std::lock_guard lock(cacheLock);
    if (auto it = typeOfFormat().find(format); it != typeOfFormat().end()) return it->second;
  }
  std::string type;
  if (hasClass("UTType")) {
    withPool([&] {
      id t = sendID(reinterpret_cast<id>(objcClass("UTType")), "typeWithMIMEType:", nsString(format));
      if (t) type = stringFromNS(sendID(t, "identifier"));
    });
  }
  if (type.empty()) {
    static const char digits[] = "0123456789abcdef";
    type = kMimePrefix;
    for (unsigned char c : format) {
      type.push_back(digits[c >> 4]);
      type.push_back(digits[c & 15]);
    }
  }
  std::lock_guard lock(cacheLock);
  typeOfFormat().emplace(format, type);
  formatOfType().emplace(type, format);
  return type;
}

std::string macFormat(const std::string& type) {
  static const std::map<std::string, std::string> fixed = {
      {"public.png", "image/png"},
      {"public.url", "text/uri-list"},
      {"dev.ruvo.uri-list", "text/uri-list"},
      {"public.html", "text/html"},
      {"public.file-url", "application/x-ruvo-file-list"},
      {"public.plain-text", "text/plain"},
      {"NSStringPboardType", "text/plain"},
      {"public.utf8-plain-text", "text/plain"},
  };
  if (auto it = fixed.find(type); it != fixed.end()) return it->second;
  {
    std::lock_guard lock(cacheLock);
    if (auto it = formatOfType().find(type); it != formatOfType().end()) return it->second;
  }
  if (type.compare(0, kMimePrefix.size(), kMimePrefix) == 0) {
    std::string f = unhex(std::string_view(type).substr(kMimePrefix.size()));
    if (!f.empty()) return f;
  }
  std::string mime;
  if (hasClass("UTType")) {
    withPool([&] {
      id t = sendID(reinterpret_cast<id>(objcClass("UTType")), "typeWithIdentifier:", nsString(type));
      if (t) mime = stringFromNS(sendID(t, "preferredMIMEType"));
    });
  }
  return mime.empty() ? type : mime;
}

uint32_t eventMods(id event) {
  auto flags = static_cast<uint64_t>(sendInt(event, "modifierFlags"));
  return static_cast<uint32_t>(flags >> 17) & 0xF;
}

}  // namespace ruvo::darwin
