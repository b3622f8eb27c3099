// Proxy choice for outgoing HTTP requests: loopback goes direct, the
// environment decides when it names proxies, otherwise the system settings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/url/url.h"

namespace ruvo::netproxy {

class Client;

// "localhost", a name ending in ".localhost" (letter case ignored), or an IP
// literal in a loopback range (brackets allowed).
bool IsLoopback(std::string_view host);

// True when any of HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy,
// ALL_PROXY, all_proxy, NO_PROXY, no_proxy is non-empty.
bool EnvironmentNamesProxies();

// The usual environment convention for one request URL: the https value
// (HTTPS_PROXY before https_proxy) for https, the http value for http,
// direct for hosts matched by the no-proxy list ("*", names matching
// themselves and their subdomains, ".name" only subdomains, IPs, CIDR
// ranges, optional ":port"). A value without a scheme is taken as http.
// An unparsable value is an error.
base::Result<std::optional<base::url::URL>> FromEnvironment(const base::url::URL& req);

// The environment proxy for plain HTTP to "host:port", as "host:port" of
// an http proxy; "" for none. Loopback hosts never use one.
std::string EnvironmentProxyFor(const std::string& addr);

// The proxy for a request: loopback direct; the environment alone when it
// names proxies; else the system settings (cached 5 s per scheme and host).
base::Result<std::optional<base::url::URL>> Proxy(const base::url::URL& req);

// The system's proxy texts for a URL (in order; "direct://" for direct),
// as the platform's settings give them. Replaceable for tests (nullptr
// restores the platform's).
using SystemLookup = std::function<std::vector<std::string>(const std::string& url)>;
void SetSystemLookup(SystemLookup f);
// The platform's lookup: CFNetwork's proxies for the URL under the system
// settings, with PAC configuration evaluated (at most 5 s each).
std::vector<std::string> SystemProxies(const std::string& url);

// The first usable proxy text: nullopt for direct (also when none is usable).
std::optional<base::url::URL> FirstSupported(const std::vector<std::string>& proxies);

// Empties the cache of system answers.
void ResetCache();
// Entries held now (tests).
size_t CacheSize();

// The shared HTTP client whose proxy choice is Proxy.
std::shared_ptr<Client> Transport();

}  // namespace ruvo::netproxy
