// Test fixture: the driver host with the simulated camera (and its stored pictures) in this
// process, serving its device sockets in a private runtime folder with a private registry store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "capture_client/embedded_host.h"
#include "device_server.h"
#include "instance.h"
#include "registry_test_support.h"

namespace apitest {

class CamdriverdTestHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        StartHost();
    }
    void TearDown() override
    {
        StopHost();
        unsetenv("CAMDRIVER_RUNTIME_DIR");
    }
    // As if the camera were unplugged and plugged in again: the driver host starts afresh.
    void RestartHost()
    {
        StopHost();
        StartHost();
    }
    // Starts the host again with a camera built from these options (stored pictures always on).
    void RestartHost(const camera::CameraOptions& camera)
    {
        camera_ = camera;
        RestartHost();
    }
    capture::EmbeddedHost& host() { return *host_; }
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    void StartHost()
    {
        const std::string run = (dir_.path() / "run").string();
        setenv("CAMDRIVER_RUNTIME_DIR", run.c_str(), 1);
        capture::HostOptions options;
        options.registryPath = (dir_.path() / "registry.db").string();
        options.camera = camera_;
        options.camera.storedPictures = true;
        std::string error;
        host_ = capture::EmbeddedHost::Start(options, error);
        ASSERT_TRUE(host_) << error;
        auto directory = camdriverd::OpenInstanceDirectory(run, devproto::kDefaultInstance, error);
        ASSERT_TRUE(directory) << error;
        server_ = camdriverd::DeviceServer::Start(*host_, std::move(directory), error);
        ASSERT_TRUE(server_) << error;
    }
    void StopHost()
    {
        server_.reset();
        host_.reset();
    }

    camdev::test::TempDirectory dir_;
    camera::CameraOptions camera_;
    std::unique_ptr<capture::EmbeddedHost> host_;
    std::unique_ptr<camdriverd::DeviceServer> server_;
};

}  // namespace apitest
