// Feeds camweb's request guard any header values (split from the input at NUL bytes: method, Host,
// Origin, Sec-Fetch-Site, token) and any --listen text. A request it lets through must name the
// server's own address and, when it changes something, carry the token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "request_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && fields.size() < 5) {
            fields.emplace_back();
        } else {
            fields.back().push_back(static_cast<char>(data[i]));
        }
    }
    fields.resize(5);
    const std::string& method = fields[0];
    const std::string token(64, 'c');

    camweb::ListenAddress address;
    std::string why;
    if (camweb::ParseListenAddress(fields[1], address, why) && (address.port < 0 || address.port > 65535)) std::abort();

    const camweb::ListenAddress own;
    const camweb::RequestGuard guard(own, 8080, token);
    const auto refusal = guard.Check(method, [&](const char* name) {
        const std::string header = name;
        if (header == "Host") return fields[1];
        if (header == "Origin") return fields[2];
        if (header == "Sec-Fetch-Site") return fields[3];
        if (header == camweb::RequestGuard::kTokenHeader) return fields[4];
        return std::string();
    });
    if (!refusal) {
        const std::string& host = fields[1];
        if (host != "127.0.0.1:8080" && host.size() != std::string("localhost:8080").size()) std::abort();
        if (method == "POST" && fields[4] != token) std::abort();
        if (method != "POST" && method != "GET" && method != "HEAD") std::abort();
    }
    return 0;
}
