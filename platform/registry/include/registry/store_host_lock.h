// Only one driver host uses a registry store at a time: two hosts would each save their own
// copy of the settings over the other's.
#pragma once

#include <memory>
#include <string>

namespace camdev {

// An advisory lock on "<store>.lock" beside the store, held while this object lives; the
// system drops it when the process ends, however it ends. The file names the holder.
class StoreHostLock {
public:
    // Takes the lock for `holder` (e.g. "camcap"). Null with `error` naming the current holder
    // when another host has it. A folder where the lock file cannot be created (read-only)
    // gives an unlocked object: no host can change that store there.
    static std::unique_ptr<StoreHostLock> Acquire(const std::string& storePath, const std::string& holder,
                                                  std::string& error);
    ~StoreHostLock();
    StoreHostLock(const StoreHostLock&) = delete;
    StoreHostLock& operator=(const StoreHostLock&) = delete;

    // "<store>.lock"
    static std::string LockPath(const std::string& storePath);

private:
    explicit StoreHostLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace camdev
