// The process-wide choice of registry store: explicit path, environment, or per-user default.
#include "registry/process_registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace camdev {
namespace {

std::mutex g_storeMutex;
std::string g_explicitPath;
std::shared_ptr<RegistryStore> g_store;

std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/') {
        return found->pw_dir;
    }
    return {};
}

std::string ChosenPath()
{
    if (!g_explicitPath.empty()) return g_explicitPath;
    if (const char* fromEnvironment = std::getenv(kRegistryPathVariable); fromEnvironment && *fromEnvironment) {
        return fromEnvironment;
    }
    std::string path = DefaultRegistryStorePath();
    if (!path.empty()) {
        // The store reports a missing directory clearly on first use; nothing to do here on failure.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    return path;
}

}  // namespace

std::string DefaultRegistryStorePath()
{
    std::string stateHome;
    // Relative values are invalid by the base-directory rules and are ignored.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        stateHome = xdg;
    } else if (std::string home = HomeDirectory(); !home.empty()) {
        stateHome = home + "/.local/state";
    } else {
        return {};
    }
    return stateHome + "/camdriver/registry.db";
}

void SetRegistryStorePath(std::string path)
{
    std::lock_guard lock(g_storeMutex);
    g_explicitPath = std::move(path);
    g_store.reset();
}

std::shared_ptr<RegistryStore> ProcessRegistryStore()
{
    std::lock_guard lock(g_storeMutex);
    if (!g_store) g_store = std::make_shared<RegistryStore>(ChosenPath());
    return g_store;
}

}  // namespace camdev
