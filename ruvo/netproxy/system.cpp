// The system's proxy settings on this platform: GIO's proxy resolver (the
// desktop's settings, with PAC files evaluated by the resolver itself), so
// every answer is already a list of proxy texts.
#include <gio/gio.h>

#include "ruvo/netproxy/netproxy.h"

namespace ruvo::netproxy {

std::vector<std::string> GioLookup(const std::string& url) {
  std::vector<std::string> out;
  GProxyResolver* r = g_proxy_resolver_get_default();
  if (!r) return out;
  GError* err = nullptr;
  gchar** list = g_proxy_resolver_lookup(r, url.c_str(), nullptr, &err);
  if (err) g_error_free(err);
  if (!list) return out;
  for (gchar** p = list; *p; ++p) out.emplace_back(*p);
  g_strfreev(list);
  return out;
}

}  // namespace ruvo::netproxy
