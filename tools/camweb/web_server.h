// camweb's HTTP side: the page, the live view, settings, snapshot and gallery, each request
// checked by the request guard first.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "frame_hub.h"
#include "gallery.h"
#include "live_source.h"
#include "mjpeg_stream.h"
#include "property_panel.h"
#include "request_guard.h"

namespace httplib {
class Server;
}

namespace camweb {

struct ServerOptions {
    ListenAddress listen;
    int maxViewers = 4;
    int threads = 8;  // more than maxViewers: each viewer holds a worker while it watches
    std::chrono::milliseconds resendAfter{1000};
    // Called on a viewer's worker after each part went out (measurements; may be empty).
    MjpegViewer::Written partWritten;
};

// Bind and Serve on one thread; Stop from any thread (a signal handler's thread).
class WebServer {
public:
    WebServer(const ServerOptions& options, FrameHub& hub, LiveSource& live, PropertyPanel& settings, Gallery& gallery);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the listening socket; false with `why`.
    bool Bind(std::string& why);
    // The bound port (after Bind).
    int port() const { return port_; }
    // Serves until Stop; false when the server could not run.
    bool Serve();
    // Open live views end, the server stops accepting and Serve returns.
    void Stop();

private:
    void Routes();
    void LiveRoute();
    void SettingsRoutes();
    void GalleryRoutes();

    const ServerOptions options_;
    FrameHub& hub_;
    LiveSource& live_;
    PropertyPanel& settings_;
    Gallery& gallery_;
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<RequestGuard> guard_;  // made once the port is known
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace camweb
