// Shell calls over the desktop's own tools.
#include "user/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kDefaultSystemFolder = "/usr/share/camdev";
// What the platform's call returns on success (above 32) and for a file it cannot open.
const auto kShellDone = reinterpret_cast<HINSTANCE>(std::uintptr_t{33});
const auto kShellNoFile = reinterpret_cast<HINSTANCE>(std::uintptr_t{2});

// The first executable "name" on the PATH; empty when there is none.
std::string FindOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    const std::string folders = path;
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Starts `program file` detached: an intermediate child starts it and ends at once, so this
// process waits only for that child and the program is never left as a zombie of ours.
bool StartDetached(const std::string& program, const char* file)
{
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file), nullptr};
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            execv(argv[0], argv);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

UINT GetWindowsDirectoryA(char* buffer, UINT size)
{
    const char* folder = std::getenv("CAMDEV_WINDOWS_DIR");
    if (folder == nullptr || folder[0] == '\0') folder = kDefaultSystemFolder;
    const std::size_t length = std::strlen(folder);
    if (buffer == nullptr || length >= size) return static_cast<UINT>(length + 1);
    std::memcpy(buffer, folder, length + 1);
    return static_cast<UINT>(length);
}

HINSTANCE ShellExecuteA(HWND, const char* verb, const char* file, const char*, const char*, int)
{
    if (file == nullptr || (verb != nullptr && std::strcmp(verb, "open") != 0)) return kShellNoFile;
    const std::string opener = FindOnPath("xdg-open");
    if (!opener.empty() && StartDetached(opener, file)) return kShellDone;
    std::fprintf(stderr, "Open this page for help: %s\n", file);
    return kShellDone;
}
