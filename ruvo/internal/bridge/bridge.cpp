// The page runtime, embedded at build time, and its configuration.
#include "ruvo/internal/bridge/bridge.h"

#include "base/json/json.h"

namespace ruvo::bridge {

namespace {
const unsigned char kRuntime[] = {
#include "runtime_js.inc"
};
}  // namespace

// The length comes from the array size, so no terminating zero is needed. The view stays valid for
// the program's life.
std::string_view Runtime() { return {reinterpret_cast<const char*>(kRuntime), sizeof kRuntime}; }

std::string ConfigJSON(const Config& c) {
  std::string out = R"({"platform":)";
  base::json::AppendString(out, c.platform);
  out += R"(,"windowId":)";
  base::json::AppendInt(out, c.windowId);
  out += R"(,"version":)";
  base::json::AppendString(out, c.version);
  out += R"(,"secret":)";
  base::json::AppendString(out, c.secret);
  out += R"(,"locale":)";
  base::json::AppendString(out, c.locale);
  out += R"(,"dir":)";
  base::json::AppendString(out, c.dir);
  out += "}";
  return out;
}

std::string Script(const Config& c) {
  std::string out = "(function(__RUVO_CONFIG__){\n";
  // The closing text follows the runtime's last byte directly, so a runtime ending in a line
  // comment needs its own final newline, or the call would be swallowed.
  out += Runtime();
  out += "})(";
  out += ConfigJSON(c);
  out += ");";
  return out;
}

}  // namespace ruvo::bridge
