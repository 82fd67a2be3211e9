// A connection to the capture filter: the stream-class requests of one capture client, with at
// most one open stream that the session closes when the client goes away.
#pragma once

#include <memory>
#include <vector>

#include "capture_client/capture_stream.h"
#include "capture_client/driver_link.h"
#include "session.h"

namespace camdriverd {

// Largest property record and value buffer a client may send: far above every set's records.
inline constexpr std::uint32_t kMaxPropertyBytes = 4096;
inline constexpr std::uint32_t kMaxValueBytes = 64 * 1024;

class CaptureSession final : public Session {
public:
    explicit CaptureSession(capture::DriverLink& link) : link_(link) {}
    ~CaptureSession() override { End(); }

    Response Handle(const devproto::RequestHeader& header, std::span<const std::uint8_t> input,
                    const std::atomic<bool>& cancel) override;
    void End() override
    {
        Running(false);
        stream_.reset();
    }

private:
    Response Property(const devproto::RequestHeader& header, std::span<const std::uint8_t> input);
    Response Intersect(const devproto::RequestHeader& header, std::span<const std::uint8_t> input);
    Response Open(std::span<const std::uint8_t> input);
    Response ReadData(const devproto::RequestHeader& header, const std::atomic<bool>& cancel);
    // The service status counts this session's stream while it runs.
    void Running(bool running);

    capture::DriverLink& link_;
    std::unique_ptr<capture::CaptureStream> stream_;
    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> image_;
    bool running_ = false;
};

}  // namespace camdriverd
