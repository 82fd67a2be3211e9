// The request guard: listen addresses, and which requests a local server that can change a device
// serves (its own Host only, its own page only, changes only with the page's token).
#include <gtest/gtest.h>

#include <map>

#include "request_guard.h"

namespace camweb {
namespace {

TEST(ListenAddress, AddressesAreIpLiteralsWithAPort)
{
    // One parse case: the input text, whether it parses, and the host, port and IPv6 flag expected
    // when it does.
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool ipv6;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, false},
        {"localhost:9000", true, "127.0.0.1", 9000, false},
        {"[::1]:8080", true, "::1", 8080, true},
        {"192.168.1.5:0", true, "192.168.1.5", 0, false},
        {"0.0.0.0:8080", false, "", 0, false},  // a wildcard: no Host could name it
        {"[::]:8080", false, "", 0, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:80x", false, "", 0, false},
        {"camera.example:80", false, "", 0, false},  // no name is resolved
        {"[::1:80", false, "", 0, false},
        {"[nonsense]:80", false, "", 0, false},
        {":8080", false, "", 0, false},
    };
    // A failing case must also leave a non-empty reason in why; host, port and family are checked
    // only when parsing succeeds, so "localhost" must come back as the literal 127.0.0.1.
    for (const Case& c : cases) {
        ListenAddress address;
        std::string why;
        EXPECT_EQ(ParseListenAddress(c.text, address, why), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.ipv6, c.ipv6) << c.text;
    }
}

TEST(RequestGuard, OnlyOwnHostOwnPageAndTokenedPostsAreServed)
{
    // The same length and lowercase-hex alphabet as NewToken produces, so only the value can
    // differ in the token cases.
    const std::string token(64, 'a');
    ListenAddress v4;
    const RequestGuard guard(v4, 8123, token);
    // The IPv6 loopback guard accepts only the bracketed form [::1]:8123 and refuses the IPv4
    // literal.
    ListenAddress v6{"::1", 8123, true};
    const RequestGuard guard6(v6, 8123, token);

    struct Case {
        const RequestGuard* guard;
        const char* method;
        std::map<std::string, std::string> headers;
        // 421 for a Host that does not name this server, 403 for a refused fetch site, origin or
        // token, 405 for a method other than GET or POST.
        int status;  // 0: served
    };
    const std::string own = "127.0.0.1:8123";
    // Host is checked first: a wrong Host gives 421 whatever else is sent. A cross-site navigation
    // is served as a GET, but the same headers on a POST are refused even with the right token,
    // and a POST with any Origin header is refused, even one naming localhost.
    const Case cases[] = {
        {&guard, "GET", {{"Host", own}}, 0},
        {&guard, "GET", {{"Host", "localhost:8123"}}, 0},
        {&guard, "GET", {{"Host", "LocalHost:8123"}}, 0},
        {&guard, "GET", {{"Host", own}, {"Sec-Fetch-Site", "none"}}, 0},
        {&guard, "GET", {{"Host", own}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://" + own}}, 0},
        {&guard, "POST", {{"Host", own}, {"X-Camweb-Token", token}}, 0},
        {&guard6, "GET", {{"Host", "[::1]:8123"}}, 0},
        // A rebound DNS name, another port, no Host, a malformed one.
        {&guard, "GET", {{"Host", "attacker.example:8123"}}, 421},
        {&guard, "GET", {{"Host", "127.0.0.1:8124"}}, 421},
        {&guard, "GET", {{"Host", "127.0.0.1"}}, 421},
        {&guard, "GET", {}, 421},
        {&guard, "GET", {{"Host", "127.0.0.1:8123:1"}}, 421},
        {&guard6, "GET", {{"Host", "127.0.0.1:8123"}}, 421},
        // Another site's page, by what the browser says.
        {&guard, "GET", {{"Host", own}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {&guard, "GET", {{"Host", own}, {"Sec-Fetch-Site", "same-site"}}, 403},
        {&guard,
         "GET",
         {{"Host", own}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}},
         403},
        // A link followed from another site opens the page; it cannot change anything that way.
        {&guard,
         "GET",
         {{"Host", own},
          {"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Mode", "navigate"},
          {"Sec-Fetch-Dest", "document"}},
         0},
        {&guard,
         "POST",
         {{"Host", own},
          {"Sec-Fetch-Site", "cross-site"},
          {"Sec-Fetch-Mode", "navigate"},
          {"Sec-Fetch-Dest", "document"},
          {"X-Camweb-Token", token}},
         403},
        {&guard, "GET", {{"Host", own}, {"Origin", "http://attacker.example"}}, 403},
        {&guard, "GET", {{"Host", own}, {"Origin", "null"}}, 403},
        {&guard, "POST", {{"Host", own}, {"X-Camweb-Token", token}, {"Origin", "http://localhost:8123"}}, 403},
        // Changes without the token, with a wrong one, or by another method.
        {&guard, "POST", {{"Host", own}}, 403},
        {&guard, "POST", {{"Host", own}, {"X-Camweb-Token", std::string(64, 'b')}}, 403},
        {&guard, "POST", {{"Host", own}, {"X-Camweb-Token", token + "a"}}, 403},
        {&guard, "PUT", {{"Host", own}, {"X-Camweb-Token", token}}, 405},
        {&guard, "DELETE", {{"Host", own}, {"X-Camweb-Token", token}}, 405},
    };
    for (const Case& c : cases) {
        // Headers are looked up by exact name in the case's map; a missing one comes back as an
        // empty string, so the guard sees no Host and an empty Host alike.
        const auto refusal = c.guard->Check(c.method, [&](const char* name) {
            const auto found = c.headers.find(name);
            return found == c.headers.end() ? std::string() : found->second;
        });
        // A readable label of the method and every header, printed with any failed expectation.
        std::string described = c.method;
        for (const auto& [name, value] : c.headers) described += " " + name + "=" + value;
        // A null refusal means the request is served and compares as status 0.
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << described;
        if (refusal) {
            // Every refusal must carry a message to send back.
            EXPECT_FALSE(refusal->message.empty()) << described;
        }
    }
}

TEST(RequestGuard, TokensAreRandomPerRun)
{
    // Two calls in one run must give different tokens; with 64 hex characters a chance match is
    // not a concern.
    const std::string first = RequestGuard::NewToken(), second = RequestGuard::NewToken();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace camweb
