// Test-side host for the simulated camera.
#include "camera_host.h"

#include <gtest/gtest.h>

namespace camera::test {

// Sends the code and its five parameters as one six-byte request; when the request yields no
// answer, the failure is recorded without stopping the test, and three zero bytes stand in for the
// result.
std::array<std::uint8_t, 3> CameraHost::command(std::uint8_t code, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                                                std::uint8_t p4, std::uint8_t p5)
{
    const auto results = request({code, p1, p2, p3, p4, p5});
    EXPECT_TRUE(results) << "command " << int(code) << " not answered with its echo";
    return results.value_or(std::array<std::uint8_t, 3>{});
}

void CameraHost::configure(std::uint8_t alternate)
{
    // ASSERT_TRUE in a void helper returns only from this helper, so the calling test keeps
    // running after the failure is recorded.
    ASSERT_TRUE(HostLink::configure(alternate));
}

void CameraHost::startVideo(std::uint8_t resolutionCode, std::uint8_t alternate, bool compressed)
{
    ASSERT_TRUE(HostLink::startVideo(resolutionCode, alternate, compressed));
}

std::optional<Mosaic> decode(std::span<const std::uint8_t> data, int width, int height, bool compressed)
{
    Mosaic out(width, height);
    // A decoder failure becomes an empty optional instead of a partly filled mosaic.
    if (!decodeFrame(data, compressed, out)) return std::nullopt;
    return out;
}

}  // namespace camera::test
