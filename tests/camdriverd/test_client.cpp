// A capture client in a process of its own, for the driver host's process-level tests:
//   test_client probe RUNTIME_DIR   asks for the stream information; prints its status
//   test_client stream RUNTIME_DIR  opens 320x240, runs it, prints "streaming" at the first
//                                   picture and reads until a read fails or a picture breaks off;
//                                   prints "ended <status> <discontinuity>"
//   test_client hold RUNTIME_DIR    opens idle connections until the host refuses one, prints
//                                   "holding <served> refused <status>", knocks 200 more times,
//                                   prints "knocked", and keeps the served ones until killed
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_client/capture_stream.h"
#include "driver_host/status_text.h"
#include "user/host_directory.h"
#include "capture_client/format_list.h"
#include "capture_client/socket_link.h"

namespace {

int Probe(capture::SocketLink& link)
{
    capture::DeviceDescription device;
    const NTSTATUS status = capture::DescribeDevice(link, device);
    std::printf("status %s\n", driverhost::StatusText(status).c_str());
    return NT_SUCCESS(status) ? 0 : 1;
}

int Stream(capture::SocketLink& link)
{
    capture::DeviceDescription device;
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    const capture::VideoFormat* offered = nullptr;
    if (capture::DescribeDevice(link, device) != STATUS_SUCCESS ||
        (offered = capture::FindFormat(device, 320, 240)) == nullptr ||
        capture::NegotiateFormat(link, *offered, format) != STATUS_SUCCESS) {
        std::printf("no format\n");
        return 1;
    }
    std::string error;
    NTSTATUS status = STATUS_SUCCESS;
    auto stream = capture::CaptureStream::Open(link, format, offered->defaultFrameInterval, error, &status);
    if (!stream || stream->SetState(KSSTATE_RUN) != STATUS_SUCCESS) {
        std::printf("not opened %s\n", driverhost::StatusText(status).c_str());
        return 1;
    }
    std::vector<std::uint8_t> image;
    bool announced = false;
    while (true) {
        const capture::ReadResult read = stream->Read(image);
        if (!NT_SUCCESS(read.status) || read.Discontinuity()) {
            std::printf("ended %s %d\n", driverhost::StatusText(read.status).c_str(), read.Discontinuity() ? 1 : 0);
            std::fflush(stdout);
            return 0;
        }
        if (read.dataUsed > 0 && !announced) {
            announced = true;
            std::printf("streaming\n");
            std::fflush(stdout);
        }
    }
}

int Hold(const std::string& hostDir)
{
    std::vector<std::unique_ptr<capture::SocketLink>> held;
    NTSTATUS status = STATUS_SUCCESS;
    while (held.size() < 64) {
        std::string error;
        bool missing = false;
        auto link = capture::SocketLink::Connect(hostDir, error, missing);
        if (!link) return 1;
        capture::DeviceDescription device;
        status = capture::DescribeDevice(*link, device);
        if (!NT_SUCCESS(status)) break;
        held.push_back(std::move(link));
    }
    std::printf("holding %zu refused %s\n", held.size(), driverhost::StatusText(status).c_str());
    std::fflush(stdout);
    for (int knock = 0; knock < 200; ++knock) {
        std::string error;
        bool missing = false;
        if (auto link = capture::SocketLink::Connect(hostDir, error, missing)) {
            capture::DeviceDescription device;
            capture::DescribeDevice(*link, device);
        }
    }
    std::printf("knocked\n");
    std::fflush(stdout);
    pause();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: test_client probe|stream|hold RUNTIME_DIR\n");
        return 2;
    }
    std::string error;
    // The host's directory below the runtime root given, as every client finds it.
    const std::string host = devproto::HostDirectory(argv[2], {}, error);
    if (std::strcmp(argv[1], "hold") == 0) return host.empty() ? 1 : Hold(host);
    bool missing = false;
    auto link = host.empty() ? nullptr : capture::SocketLink::Connect(host, error, missing);
    if (!link) {
        std::printf("no host: %s\n", error.c_str());
        return 1;
    }
    const std::string mode = argv[1];
    const int result = mode == "probe" ? Probe(*link) : Stream(*link);
    std::fflush(stdout);
    return result;
}
