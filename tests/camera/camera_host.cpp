// Test-side host for the simulated camera.
#include "camera_host.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "camera/wire_format.h"
#include "imagelib/qtr415_decompress.h"

namespace camera::test {

TransferResult CameraHost::control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                   std::span<std::uint8_t> data)
{
    const auto length = static_cast<std::uint16_t>(data.size());
    const std::array<std::uint8_t, 8> setup = {type,
                                               request,
                                               static_cast<std::uint8_t>(value & 0xFF),
                                               static_cast<std::uint8_t>(value >> 8),
                                               static_cast<std::uint8_t>(index & 0xFF),
                                               static_cast<std::uint8_t>(index >> 8),
                                               static_cast<std::uint8_t>(length & 0xFF),
                                               static_cast<std::uint8_t>(length >> 8)};
    return camera_.control(setup, data);
}

bool CameraHost::writeRegisters(std::uint16_t address, std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    return control(0x41, 0x08, address, 0, copy).ok();
}

std::optional<std::uint8_t> CameraHost::readStatus()
{
    std::array<std::uint8_t, 1> value{};
    if (!control(0xC1, 0x00, command::kStatusSelector, 0, value).ok())
        return std::nullopt;
    return value[0];
}

std::optional<CommandResponse> CameraHost::readResponse()
{
    CommandResponse response{};
    if (!control(0xC1, 0x00, command::kResponseSelector, 0, response).ok())
        return std::nullopt;
    return response;
}

CameraHost::Exchange CameraHost::exchange(const CommandPacket& packet)
{
    Exchange result;
    for (;;) {
        auto status = readStatus();
        unsigned waits = 0;
        while (status && (*status & command::kBusy)) {
            if (++waits > 500)
                return result;
            ++result.busyPolls;
            clock_.advance(Micros{1000});
            status = readStatus();
        }
        if (!status)
            return result;
        std::array<std::uint8_t, 6> bytes = packet;
        control(0x41, 0x08, command::kCommandSelector, 0, bytes);
        result.sent = true;
        status = readStatus();
        waits = 0;
        while (status && !(*status & command::kResponseReady)) {
            if (++waits > 1000)
                return result;
            ++result.readyPolls;
            clock_.advance(Micros{1000});
            status = readStatus();
        }
        if (!status)
            return result;
        const auto response = readResponse();
        if (!response)
            return result;
        result.response = *response;
        if (response->at(0) != command::kSnapshotAnswer) {
            result.ok = true;
            return result;
        }
        ++result.snapshotAnswers;
    }
}

std::array<std::uint8_t, 3> CameraHost::command(std::uint8_t code, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                                                std::uint8_t p4, std::uint8_t p5)
{
    const Exchange e = exchange({code, p1, p2, p3, p4, p5});
    EXPECT_TRUE(e.ok) << "command " << int(code);
    EXPECT_EQ(e.response[0], code | command::kEchoBit) << "command " << int(code);
    return {e.response[1], e.response[2], e.response[3]};
}

bool CameraHost::post(const CommandPacket& packet)
{
    auto status = readStatus();
    for (int waits = 0; status && (*status & command::kBusy) && waits < 500; ++waits) {
        clock_.advance(Micros{1000});
        status = readStatus();
    }
    if (!status || (*status & command::kBusy))
        return false;
    std::array<std::uint8_t, 6> bytes = packet;
    return control(0x41, 0x08, command::kCommandSelector, 0, bytes).ok();
}

void CameraHost::configure(std::uint8_t alternate)
{
    ASSERT_TRUE(control(0x00, 0x09, 1, 0, {}).ok());
    ASSERT_TRUE(control(0x01, 0x0B, alternate, 0, {}).ok());
}

void CameraHost::startVideo(std::uint8_t resolutionCode, std::uint8_t alternate, bool compressed)
{
    configure(alternate);
    command(command::kDualModeSetting, 1);
    command(command::kSetResolution, resolutionCode);
    const std::uint8_t compress = compressed ? 0xA1 : 0xA0;
    ASSERT_TRUE(writeRegisters(0x134, std::span<const std::uint8_t>(&compress, 1)));
}

std::vector<std::uint8_t> CameraHost::readBulk(std::size_t size)
{
    std::vector<std::uint8_t> out(paddedSize(size));
    std::size_t got = 0;
    for (int reads = 0; got < out.size() && reads < 1000; ++reads) {
        const std::size_t ask = std::min<std::size_t>(out.size() - got, 4096);
        const TransferResult r = camera_.bulkIn(endpoint::kBulkIn, std::span(out).subspan(got, ask));
        if (!r.ok())
            break;
        got += r.length;
    }
    out.resize(got);
    return out;
}

std::optional<Mosaic> decode(std::span<const std::uint8_t> data, int width, int height, bool compressed)
{
    QTR415Decompress decompressor;
    decompressor.SetRes(static_cast<unsigned short>(width), static_cast<unsigned short>(height));
    if (!decompressor.SetCompressMode(compressed ? QTR415Decompress::kModeCompressed
                                                 : QTR415Decompress::kModeUncompressed))
        return std::nullopt;
    const int stride = width + 6;
    std::vector<unsigned char> raw(static_cast<std::size_t>(stride) * (height + 6));
    std::vector<unsigned char> input(data.begin(), data.end());
    decompressor.image_Decompress(input.data(), raw.data(), static_cast<unsigned long>(input.size()), false);
    if (decompressor.GetIsVLCError())
        return std::nullopt;
    Mosaic out(width, height);
    for (int y = 0; y < height; ++y)
        std::copy_n(&raw[static_cast<std::size_t>(y + 3) * stride + 3], width, &out.samples[static_cast<std::size_t>(y) * width]);
    return out;
}

void FrameCutter::feed(std::span<const std::uint8_t> bytes)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    for (;;) {
        const auto marker = std::search(pending_.begin(), pending_.end(), kFrameMarker.begin(), kFrameMarker.end());
        if (marker == pending_.end())
            return;
        const auto markerPos = static_cast<std::size_t>(marker - pending_.begin());
        if (pending_.size() < markerPos + 12)
            return;  // the header after this marker is not complete yet
        if (synced_ && markerPos >= 6) {
            Frame frame;
            std::copy_n(pending_.begin(), 6, frame.header.begin());
            frame.data.assign(pending_.begin() + 6, marker);
            std::copy_n(marker + 6, 6, frame.trailer.begin());
            frames_.push_back(std::move(frame));
        }
        synced_ = true;
        // Keep the next frame's header at the front of the buffer.
        pending_.erase(pending_.begin(), marker + 6);
    }
}

}  // namespace camera::test
