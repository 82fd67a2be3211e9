// Test double of the device-file and registry calls for the library: a still-image device with a
// scripted camera behind it (stored items, command answers, reads), and the process's own
// registry store. Tests link it instead of the real device-file calls.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "camera/picture_store.h"

namespace apitest {

struct ControlCall {
    std::uint32_t code;
    std::vector<std::uint8_t> input;
};

// Thread-safe: every member is guarded by `mutex` (tests set it up before calling the library).
struct FakeStillDevice {
    static FakeStillDevice& Instance();
    void Reset();

    std::mutex mutex;
    // --- set-up ---
    bool present = true;  // the device can be opened
    std::vector<camera::StoredItem> items;
    std::map<unsigned, std::uint32_t> reportedSize;  // picture number -> size the camera claims
    std::uint8_t modeFirst = 0;
    std::uint8_t modeSecond = 0;
    bool commandsAnswer = true;  // false: command controls come back with 0 bytes
    std::uint32_t propertyBytes = 21;
    std::array<std::uint8_t, 21> propertyBlock{};
    std::array<std::uint8_t, 112> colourDefaults{};
    std::uint16_t firmwareLength = 0;
    bool readsDeliverNothing = false;
    bool readsFail = false;
    std::uint32_t readError = 0;  // the last error a failing read leaves
    // --- observation ---
    int createCalls = 0;
    int closeCalls = 0;
    std::vector<ControlCall> controls;
    std::vector<std::uint32_t> readSizes;
    std::deque<std::uint8_t> pending;  // bytes the next reads deliver
    std::vector<std::uintptr_t> openHandles;
};

}  // namespace apitest
