// What --listen names: ADDRESS or ADDRESS:PORT, an IPv6 address in brackets when a port
// follows ("[::1]:8750"), and the URL a browser opens for it.
#pragma once

#include <optional>
#include <string>

namespace corvane::server {

struct ListenAddress {
  std::string address;      // an IP literal, without brackets ("::1", "127.0.0.1")
  std::optional<int> port;  // when the value named one
};

// nullopt for a value that is neither form, or a port outside 0 to 65535. "localhost" is read
// as 127.0.0.1.
std::optional<ListenAddress> ParseListen(const std::string& text);

// Whether the address is every address of the machine (0.0.0.0, ::).
bool IsWildcard(const std::string& address);

// The address as a URL or a Host header writes it: IPv6 in brackets.
std::string UrlHost(const std::string& address);

// "http://[::1]:8750/": what a browser on this machine opens (the loopback for a wildcard).
std::string BrowserUrl(const std::string& address, int port);

}  // namespace corvane::server
