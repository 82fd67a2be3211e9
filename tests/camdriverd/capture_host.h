// Test fixture: the driver and the simulated camera in this process, its capture filter reached
// either directly or through the driver host's capture socket in a private runtime directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "capture_client/capture_stream.h"
#include "capture_client/embedded_host.h"
#include "capture_client/format_list.h"
#include "capture_client/socket_link.h"
#include "device_server.h"
#include "instance.h"

namespace camdriverd::test {

enum class Route { Embedded, Socket };

inline std::string RouteName(const ::testing::TestParamInfo<Route>& info)
{
    return info.param == Route::Embedded ? "Embedded" : "Socket";
}

// A directory removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdriverd-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class CaptureHost {
public:
    explicit CaptureHost(const std::filesystem::path& folder) : folder_(folder)
    {
        options_.registryPath = (folder / "registry.db").string();
        options_.camera.storedPictures = false;
    }
    ~CaptureHost() { Stop(); }

    // Starts the host and its server; false (with a test failure) when either does not start.
    bool Start()
    {
        std::string error;
        host_ = capture::EmbeddedHost::Start(options_, error);
        EXPECT_TRUE(host_) << error;
        if (!host_) return false;
        auto directory = OpenInstanceDirectory(runtimeRoot(), devproto::kDefaultInstance, error);
        EXPECT_TRUE(directory) << error;
        if (!directory) return false;
        server_ = DeviceServer::Start(*host_, std::move(directory), error);
        EXPECT_TRUE(server_) << error;
        return server_ != nullptr;
    }
    void Stop()
    {
        server_.reset();
        host_.reset();
    }
    // A new client of the capture socket.
    std::unique_ptr<capture::SocketLink> Connect()
    {
        std::string error;
        bool missing = false;
        auto link = capture::SocketLink::Connect(runtimeDir(), error, missing);
        EXPECT_TRUE(link) << error;
        return link;
    }
    // The runtime root, and the host's own directory (instance "default") in it.
    std::string runtimeRoot() const { return (folder_ / "run").string(); }
    std::string runtimeDir() const { return runtimeRoot() + "/" + devproto::kDefaultInstance; }
    capture::EmbeddedHost& host() { return *host_; }
    DeviceServer& server() { return *server_; }
    capture::HostOptions& options() { return options_; }

private:
    std::filesystem::path folder_;
    capture::HostOptions options_;
    std::unique_ptr<capture::EmbeddedHost> host_;
    std::unique_ptr<DeviceServer> server_;
};

// Opens the format of this size, runs it; null (with a test failure) when any step fails.
inline std::unique_ptr<capture::CaptureStream> RunStream(capture::DriverLink& link, int width, int height)
{
    capture::DeviceDescription device;
    EXPECT_EQ(capture::DescribeDevice(link, device), STATUS_SUCCESS);
    const capture::VideoFormat* format = capture::FindFormat(device, width, height);
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    if (format == nullptr || capture::NegotiateFormat(link, *format, negotiated) != STATUS_SUCCESS) {
        ADD_FAILURE() << "no " << width << "x" << height << " format";
        return nullptr;
    }
    std::string error;
    auto stream = capture::CaptureStream::Open(link, negotiated, format->defaultFrameInterval, error);
    EXPECT_TRUE(stream) << error;
    if (stream && stream->SetState(KSSTATE_RUN) != STATUS_SUCCESS) {
        ADD_FAILURE() << "the stream did not run";
        return nullptr;
    }
    return stream;
}

}  // namespace camdriverd::test
