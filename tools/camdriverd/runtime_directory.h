// The runtime directory of the device sockets: made safely, held by one driver host at a time,
// never followed through a link.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "user/host_directory.h"

namespace camdriverd {

// Thread-safe after Open: the directory handle and lock do not change; Listen and Remove only
// touch the entries they name.
class RuntimeDirectory {
public:
    // Creates the directory (mode 0750) when missing, opens it without following a link, refuses
    // one that is not a directory, belongs to another user than this one or root, or that others
    // may write; then takes its lock file. Null with `error` set when any of that fails (a second
    // host on the same directory is refused here).
    static std::unique_ptr<RuntimeDirectory> Open(const std::string& path, std::string& error);
    ~RuntimeDirectory();
    RuntimeDirectory(const RuntimeDirectory&) = delete;
    RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

    // A listening socket `name` (mode 0660). A stale socket of a dead host is replaced; a live
    // one is never stolen. -1 with `error` set on failure; `group` gets the socket's group.
    int Listen(const std::string& name, gid_t& group, std::string& error);
    // Removes the entry `name` (the socket of a device that went away).
    void Remove(const std::string& name);
    // Writes a small file `name` (mode 0640) for clients to read; false when that fails.
    bool WriteFile(const std::string& name, const std::string& text);
    const std::string& path() const { return path_; }

    static constexpr const char* kLockName = devproto::kHostLockFile;

private:
    RuntimeDirectory(std::string path, int dirFd, int lockFd) : path_(std::move(path)), dirFd_(dirFd), lockFd_(lockFd)
    {}
    std::string path_;
    int dirFd_;
    int lockFd_;
};

}  // namespace camdriverd
