// Routes of camweb's page and API.
#include "web_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "mjpeg_stream.h"
#include "page_files.h"
#include "picture_files.h"

namespace camweb {
namespace {

using nlohmann::json;

// Used twice per snapshot, once for Demand and once as the WaitNewer deadline, so one snapshot
// request can take up to about twice this long.
constexpr std::chrono::milliseconds kViewerWait{100};  // a viewer looks at the stop flag this often
constexpr std::chrono::seconds kSnapshotWait{10};
// Given to set_payload_max_length in Bind, so a body over 16 KiB is refused by the server before
// any route parses it.
constexpr std::size_t kMostBody = 16 * 1024;
// Width in pixels handed to ThumbnailJpeg for gallery thumbnails.
constexpr int kThumbnailWidth = 160;

// Every JSON answer goes through here with no-store, so the browser always asks again for status,
// settings and picture lists.
void Reply(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // Texts from the camera library's message file may be in any encoding: never an exception.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

// Errors always have the shape {"error": message}, with the given status.
void Error(httplib::Response& res, int status, const std::string& message)
{
    Reply(res, status, json{{"error", message}});
}

// The request's JSON object; null (after answering 400) when it is not one.
std::optional<json> Body(const httplib::Request& req, httplib::Response& res)
{
    // Parsing without exceptions gives a discarded value for malformed text instead of throwing.
    json body = json::parse(req.body, nullptr, false);
    // Valid JSON that is not an object (an array, a number) is refused too, because the routes
    // call value() and contains(), which need an object.
    if (body.is_discarded() || !body.is_object()) {
        Error(res, 400, "the request needs a JSON object");
        return std::nullopt;
    }
    return body;
}

// A 1-based number from a path part, within 1..count; 0 when it is not one.
int Number(const std::string& text, std::size_t count)
{
    // At most six digits keeps value * 10 + digit within int: the largest is 999999. Leading zeros
    // pass, so "007" gives 7.
    if (text.empty() || text.size() > 6) return 0;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    // For example "3" with count 2 gives 0, and "0" always gives 0, since numbers are 1-based.
    return value >= 1 && static_cast<std::size_t>(value) <= count ? value : 0;
}

// "frames" is the number of stored frames; number is what the /pictures/N routes take, used there
// as index number - 1.
json PictureListJson(const PictureList& pictures)
{
    json list = json::array();
    for (const StoredPicture& picture : pictures) {
        list.push_back({{"number", picture.number},
                        {"type", picture.clip ? "clip" : "picture"},
                        {"width", picture.width},
                        {"height", picture.height},
                        {"frames", picture.frames.size()}});
    }
    return json{{"pictures", list}};
}

// On an encoding failure the answer is a JSON error with 500 instead. Callers build fileName only
// from fixed text and numbers.
void SendPng(httplib::Response& res, std::span<const std::uint8_t> image, int width, int height,
             const std::string& fileName)
{
    std::string png;
    if (!PngBytes(image, width, height, png)) return Error(res, 500, "the picture could not be encoded as PNG");
    res.set_header("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(png), "image/png");
}

}  // namespace

// Only stores the references and makes an unbound server; Bind must succeed before Serve.
WebServer::WebServer(const ServerOptions& options, FrameHub& hub, LiveSource& live, PropertyPanel& settings,
                     Gallery& gallery)
    : options_(options), hub_(hub), live_(live), settings_(settings), gallery_(gallery),
      server_(std::make_unique<httplib::Server>())
{}

WebServer::~WebServer() = default;

// Order matters: the token is made first so a failing random source stops before any socket; the
// guard needs the bound port; routes come last because the pre-routing handler uses guard_.
bool WebServer::Bind(std::string& why)
{
    const std::string token = RequestGuard::NewToken();
    if (token.empty()) {
        why = "no random token for the page (the system's random source failed)";
        return false;
    }
    const int threads = options_.threads;
    // Each connection holds one worker from this pool while it is served, which is why a live
    // viewer ties up a thread.
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_->set_address_family(options_.listen.ipv6 ? AF_INET6 : AF_INET);
    server_->set_tcp_nodelay(true);
    // An idle kept-alive connection is closed after one second, so it frees its worker soon.
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(std::chrono::seconds(5));
    // A viewer that stops reading is dropped after this, so it holds no worker for long.
    server_->set_write_timeout(std::chrono::seconds(5));
    server_->set_payload_max_length(kMostBody);
    // bind_to_any_port returns the chosen port or a negative value; bind_to_port returns a bool
    // and leaves port_ at 0 on failure, so the check below catches both.
    if (options_.listen.port == 0) {
        port_ = server_->bind_to_any_port(options_.listen.host);
    } else if (server_->bind_to_port(options_.listen.host, options_.listen.port)) {
        port_ = options_.listen.port;
    }
    if (port_ <= 0) {
        why = "cannot listen on " + options_.listen.host + ":" + std::to_string(options_.listen.port) +
              " (in use, or not an address of this machine)";
        return false;
    }
    // The bound port, not options_.listen.port, so with port 0 requested a Host header naming the
    // chosen port is allowed.
    guard_ = std::make_unique<RequestGuard>(options_.listen, port_, token);
    Routes();
    return true;
}

bool WebServer::Serve()
{
    // A false return after Stop counts as success, so false means only a failure that Stop did not
    // cause.
    return server_->listen_after_bind() || stopping_;
}

void WebServer::Stop()
{
    // The flag is set before waking the hub, so viewers woken by Wake see it and end their
    // streams.
    stopping_ = true;
    hub_.Wake();
    server_->stop();
}

void WebServer::Routes()
{
    // Runs before any route, so every path, the page and its files included, passes the guard; a
    // refusal is plain text with the guard's status.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const auto refusal = guard_->Check(req.method, [&](const char* name) { return req.get_header_value(name); });
        if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
        res.status = refusal->status;
        res.set_content(refusal->message + "\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Adds these headers to each answer the routes produce.
    server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    });

    // The three page files share one handler, which looks the file up by the request's own path.
    for (const char* path : {"/", "/camweb.js", "/camweb.css"}) {
        server_->Get(path, [this](const httplib::Request& req, httplib::Response& res) {
            const PageFile* file = FindPageFile(req.path);
            std::string body(file->body);
            // The page carries this run's token: only it can make changes.
            if (req.path == "/") {
                // Only the first @TOKEN@ in the page is replaced.
                const std::string mark = "@TOKEN@";
                if (const auto at = body.find(mark); at != std::string::npos)
                    body.replace(at, mark.size(), guard_->token());
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(std::move(body), std::string(file->contentType));
        });
    }

    // "sizes" lists exactly the two values /api/live/size accepts.
    server_->Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
        const LiveStatus live = live_.Status();
        const LiveStats stats = hub_.Stats();
        Reply(res, 200,
              {{"state", LiveStateName(live.state)},
               {"width", live.width},
               {"height", live.height},
               {"viewers", live.viewers},
               {"maxViewers", options_.maxViewers},
               {"framesPerSecond", stats.framesPerSecond},
               {"drops", stats.drops},
               {"frames", stats.frames},
               {"error", live.error},
               {"sizes", json::array({"640x480", "320x240"})}});
    });
    LiveRoute();
    SettingsRoutes();
    GalleryRoutes();
}

void WebServer::LiveRoute()
{
    server_->Get("/live.mjpg", [this](const httplib::Request&, httplib::Response& res) {
        // AddViewer refuses past maxViewers; the 503 asks the browser to retry after 5 seconds.
        if (!live_.AddViewer(options_.maxViewers)) {
            res.status = 503;
            res.set_header("Retry-After", "5");
            res.set_content("camweb serves at most " + std::to_string(options_.maxViewers) +
                                " live views at once; close another one and reload\n",
                            "text/plain; charset=utf-8");
            return;
        }
        // Shared, because the content provider lambda holds the viewer after this handler has
        // returned.
        auto viewer = std::make_shared<MjpegViewer>(hub_, options_.resendAfter, options_.partWritten);
        res.set_header("Cache-Control", "no-store");
        // The provider is called again and again while the connection lasts; its return value
        // comes from Step, and a false return ends the response.
        res.set_chunked_content_provider(
            kMjpegContentType,
            [this, viewer](std::size_t, httplib::DataSink& sink) {
                // On Stop the chunked reply is finished with done() instead of waiting in Step.
                if (stopping_) {
                    sink.done();
                    return true;
                }
                return viewer->Step(sink.write, kViewerWait, stopping_);
            },
            [this](bool) { live_.RemoveViewer(); });
    });

    server_->Get("/snapshot.png", [this](const httplib::Request&, httplib::Response& res) {
        std::string why;
        // A failure answers 503 with the reason Demand gives.
        if (!live_.Demand(kSnapshotWait, why)) return Error(res, 503, why);
        // A frame read after the request came: the last one may be from a stream that ended long ago.
        const auto known = hub_.Latest();
        // Waits for a frame whose sequence is newer than the latest one seen now; with no frame
        // yet it passes 0.
        const auto frame =
            hub_.WaitNewer(known ? known->sequence : 0, std::chrono::steady_clock::now() + kSnapshotWait, stopping_);
        if (!frame) return Error(res, 503, "the camera sent no picture in time");
        SendPng(res, frame->bgrBottomUp, frame->width, frame->height, "camweb-snapshot.png");
    });

    server_->Post("/api/live/size", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = Body(req, res);
        if (!body) return;
        // A missing "size" gives null, which matches neither string and falls to the 400 answer.
        const json size = body->value("size", json());
        if (size == "640x480") {
            live_.SetSize(640, 480);
        } else if (size == "320x240") {
            live_.SetSize(320, 240);
        } else {
            return Error(res, 400, "the live size is 640x480 or 320x240");
        }
        Reply(res, 200, json{{"size", size}});
    });
}

void WebServer::SettingsRoutes()
{
    server_->Get("/api/settings", [this](const httplib::Request&, httplib::Response& res) {
        json settings;
        std::string why;
        if (!settings_.Describe(settings, why)) return Error(res, 503, why);
        Reply(res, 200, json{{"settings", settings}});
    });
    server_->Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = Body(req, res);
        if (!body) return;
        const json name = body->value("name", json());
        // The value may be of any JSON type; it goes to Set as it is, and Set's refusal becomes a
        // 409.
        if (!name.is_string() || !body->contains("value")) return Error(res, 400, "a setting needs a name and a value");
        std::string why;
        if (!settings_.Set(name.get<std::string>(), body->at("value"), why)) return Error(res, 409, why);
        Reply(res, 200, json{{"name", name}, {"value", body->at("value")}});
    });
    // Takes no body; like every POST it still needs the page's token, which the guard checks.
    server_->Post("/api/settings/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::string why;
        if (!settings_.ResetDefaults(why)) return Error(res, 409, why);
        Reply(res, 200, json{{"reset", true}});
    });
}

void WebServer::GalleryRoutes()
{
    server_->Get("/api/pictures", [this](const httplib::Request&, httplib::Response& res) {
        // Lists the pictures as the gallery holds them now, without asking the camera again.
        Reply(res, 200, PictureListJson(*gallery_.Pictures()));
    });
    server_->Post("/api/pictures/refresh", [this](const httplib::Request&, httplib::Response& res) {
        std::string why;
        if (!gallery_.Refresh(why)) return Error(res, 503, why);
        Reply(res, 200, PictureListJson(*gallery_.Pictures()));
    });
    server_->Post("/api/pictures/erase-all", [this](const httplib::Request& req, httplib::Response& res) {
        // The page asks the person first and says so; a request that did not is refused.
        const auto body = Body(req, res);
        if (!body) return;
        // Only JSON true counts: the string "true" or the number 1 is refused.
        if (body->value("confirmed", json()) != true)
            return Error(res, 400, "erasing every picture needs a confirmation");
        std::string why;
        if (!gallery_.EraseAll(why)) return Error(res, 503, why);
        Reply(res, 200, PictureListJson(*gallery_.Pictures()));
    });
    // /pictures/N.png, /pictures/N/frame/K.png and /pictures/N/thumb.jpg
    server_->Get(
        R"(/pictures/(\d+)(?:/frame/(\d+))?\.png)", [this](const httplib::Request& req, httplib::Response& res) {
            // The list is fetched once, so the number check and the indexing below use the same
            // list.
            const auto pictures = gallery_.Pictures();
            const int number = Number(req.matches[1], pictures->size());
            if (number == 0) return Error(res, 404, "there is no such picture (open the gallery again)");
            const StoredPicture& picture = (*pictures)[static_cast<std::size_t>(number - 1)];
            const std::string frameText = req.matches[2];
            // With no frame part the frame is 1, but a clip refuses it and needs /frame/K. For a
            // clip of 5 frames, /pictures/2/frame/6.png gets 0 from Number and a 404.
            const int frame = frameText.empty() ? 1 : Number(frameText, picture.frames.size());
            if (frame == 0 || (frameText.empty() && picture.clip))
                return Error(res, 404, "there is no such clip frame");
            // For example "picture-3.png", or "picture-3-frame-2.png" for a clip.
            const std::string name = "picture-" + std::to_string(number) +
                                     (picture.clip ? "-frame-" + std::to_string(frame) : std::string()) + ".png";
            SendPng(res, picture.frames[static_cast<std::size_t>(frame - 1)], picture.width, picture.height, name);
        });
    server_->Get(R"(/pictures/(\d+)/thumb\.jpg)", [this](const httplib::Request& req, httplib::Response& res) {
        const auto pictures = gallery_.Pictures();
        const int number = Number(req.matches[1], pictures->size());
        if (number == 0) return Error(res, 404, "there is no such picture");
        const StoredPicture& picture = (*pictures)[static_cast<std::size_t>(number - 1)];
        std::string jpeg;
        // A picture with no frames is answered 500 before front() is reached.
        if (picture.frames.empty() ||
            !ThumbnailJpeg(picture.frames.front(), picture.width, picture.height, kThumbnailWidth, jpeg))
            return Error(res, 500, "no thumbnail");
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(jpeg), "image/jpeg");
    });
}

}  // namespace camweb
