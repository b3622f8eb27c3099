#include "hook/mux/hc/hc.h"

#include "hook/binpath/binpath.h"

namespace hook::mux::hc {

std::vector<std::string> Driver::AttachEnv(const std::string& session) const {
  const char* ws = " \t\n\r\v\f";
  size_t a = session.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  std::string s = session.substr(a, session.find_last_not_of(ws) - a + 1);
  if (s == "default") return {};
  return {"HC_SESSION=" + s};
}

std::string Driver::Binary() const { return binpath::ResolveHC(); }

}  // namespace hook::mux::hc
