// What a local server that can change a device accepts: its own address only (a rebound DNS
// name is refused), requests from its own page only (no cross-site reads or writes), and changes
// only by POST with the token this run gave its page.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace camweb {

// Where camweb listens: an IP address (IPv6 in brackets) and a port.
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 8080;
    bool ipv6 = false;
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080" (= 127.0.0.1); port 0 lets the system choose.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& why);

struct Refusal {
    int status = 403;
    std::string message;
};

// Immutable after construction, so any thread may use it.
class RequestGuard {
public:
    using HeaderLookup = std::function<std::string(const char* name)>;  // "" when absent

    // `port` is the port actually bound.
    RequestGuard(const ListenAddress& address, int port, std::string token);

    // Why a request is refused, or nothing when it may be served.
    std::optional<Refusal> Check(const std::string& method, const HeaderLookup& header) const;
    const std::string& token() const { return token_; }

    // 32 random bytes as hex, from the system's random source; empty when it fails.
    static std::string NewToken();
    static inline constexpr const char* kTokenHeader = "X-Camweb-Token";

private:
    bool HostAllowed(const std::string& host) const;

    std::string listenHost_;  // as it appears in a Host header (brackets for IPv6)
    int port_;
    std::string token_;
};

}  // namespace camweb
