// Host, origin and token checks of every request.
#include "request_guard.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace camweb {
namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A decimal port 0..65535 taking the whole text.
bool ParsePort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    port = value;
    return true;
}

// "host" or "host:port" / "[v6]" or "[v6]:port"; the port is -1 when absent.
bool SplitHostPort(const std::string& text, std::string& host, int& port)
{
    port = -1;
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (host.empty()) return false;
    if (rest.empty()) return true;
    return rest.front() == ':' && ParsePort(rest.substr(1), port);
}

// Constant time for equal lengths, so the token cannot be guessed byte by byte.
bool SameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& why)
{
    std::string host;
    int port = -1;
    if (!SplitHostPort(text, host, port) || port < 0) {
        why = "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8080 or [::1]:8080";
        return false;
    }
    ListenAddress parsed;
    parsed.port = port;
    if (Lower(host) == "localhost") {
        parsed.host = "127.0.0.1";
    } else if (host.front() == '[') {
        parsed.host = host.substr(1, host.size() - 2);
        parsed.ipv6 = true;
        in6_addr ignored{};
        if (inet_pton(AF_INET6, parsed.host.c_str(), &ignored) != 1) {
            why = "'" + host + "' is not an IPv6 address";
            return false;
        }
    } else {
        in_addr ignored{};
        if (inet_pton(AF_INET, host.c_str(), &ignored) != 1) {
            why = "'" + host + "' is not an IP address (camweb resolves no names)";
            return false;
        }
        parsed.host = host;
    }
    // A wildcard address has no name a browser could put in Host, so every request would be refused.
    if (parsed.host == "0.0.0.0" || parsed.host == "::" || parsed.host == "0:0:0:0:0:0:0:0") {
        why = "--listen needs the one address to serve on (one of this machine's), not " + host;
        return false;
    }
    address = parsed;
    return true;
}

RequestGuard::RequestGuard(const ListenAddress& address, int port, std::string token)
    : listenHost_(address.ipv6 ? "[" + address.host + "]" : address.host), port_(port), token_(std::move(token))
{}

bool RequestGuard::HostAllowed(const std::string& value) const
{
    std::string host;
    int port = -1;
    if (!SplitHostPort(value, host, port)) return false;
    if (port == -1 ? port_ != 80 : port != port_) return false;
    host = Lower(host);
    return host == Lower(listenHost_) || host == "localhost";
}

std::optional<Refusal> RequestGuard::Check(const std::string& method, const HeaderLookup& header) const
{
    const std::string host = header("Host");
    if (!HostAllowed(host))
        return Refusal{421, "camweb answers only requests for its own address (" + listenHost_ + ":" +
                                std::to_string(port_) + " or localhost)"};
    // A browser says where a request comes from; only camweb's own page (or the address bar) may ask.
    const std::string site = header("Sec-Fetch-Site");
    // Following a link to the page from elsewhere is a navigation: it shows camweb to the person,
    // and the other site can read nothing of it.
    const bool navigation = (method == "GET" || method == "HEAD") && header("Sec-Fetch-Mode") == "navigate" &&
                            header("Sec-Fetch-Dest") == "document";
    if (!site.empty() && site != "same-origin" && site != "none" && !navigation)
        return Refusal{403, "camweb serves only its own page (request from another site refused)"};
    const std::string origin = header("Origin");
    if (!origin.empty() && origin != "http://" + host)
        return Refusal{403, "camweb serves only its own page (request from " + origin + " refused)"};
    if (method == "GET" || method == "HEAD") return std::nullopt;
    if (method != "POST") return Refusal{405, "camweb takes GET and POST only"};
    if (!SameSecret(header(kTokenHeader), token_))
        return Refusal{403, "a change needs the token of camweb's page (reload the page)"};
    return std::nullopt;
}

std::string RequestGuard::NewToken()
{
    unsigned char bytes[32];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
    std::string hex;
    char digits[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

}  // namespace camweb
