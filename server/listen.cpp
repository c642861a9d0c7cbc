/*
 * Turns a typed listening address into a checked IP literal with an optional port, and turns such
 * an address back into URL text. ParseListen splits off the port and lets the Boost parser judge
 * what is left, so no host name is looked up. The functions keep no state, and a colon in an
 * address is what marks it as IPv6.
 */
#include "server/listen.h"

#include <boost/asio/ip/address.hpp>

namespace corvane::server {
namespace {

constexpr int kMaxPort = 65535;

bool IsIp(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(text, ec);
  return !ec;
}

std::optional<int> ReadPort(const std::string& text) {
  // Five digits at most keep stoi within an int: 99999 converts and then fails the range check.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int port = std::stoi(text);
  if (port > kMaxPort) return std::nullopt;
  return port;
}

}  // namespace

std::optional<ListenAddress> ParseListen(const std::string& text) {
  ListenAddress out;
  std::string host = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    // "[::1]:8750" leaves ":8750" here and "[::1]" leaves nothing; other text after the bracket is
    // refused.
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' || !(out.port = ReadPort(rest.substr(1)))) return std::nullopt;
    }
    if (host.find(':') == std::string::npos) return std::nullopt;  // brackets are for IPv6
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    // One colon: ADDRESS:PORT. More than one: an IPv6 address without a port.
    host = text.substr(0, colon);
    if (!(out.port = ReadPort(text.substr(colon + 1)))) return std::nullopt;
  }
  if (host == "localhost") host = "127.0.0.1";
  if (!IsIp(host)) return std::nullopt;
  out.address = host;
  return out;
}

bool IsWildcard(const std::string& address) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(address, ec);
  return !ec && ip.is_unspecified();
}

std::string UrlHost(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

std::string BrowserUrl(const std::string& address, int port) {
  std::string host = address;
  // A wildcard is for listening, not for connecting, so the loopback of the same family takes its
  // place.
  if (IsWildcard(address)) host = address.find(':') == std::string::npos ? "127.0.0.1" : "::1";
  return "http://" + UrlHost(host) + ":" + std::to_string(port) + "/";
}

}  // namespace corvane::server
