// Scripted and seeded fault injection for the simulated camera's pipes and command interpreter.
#pragma once

#include <array>
#include <cstdint>

#include "camera/random.h"

namespace camera {

enum class Fault {
    LostPacket,     // an isochronous packet with data arrives in error; its bytes are gone
    EmptyPacket,    // an isochronous packet goes out empty although data waits
    CorruptPacket,  // one byte of an isochronous packet is flipped
    TransferError,  // a transfer on any pipe fails on the bus; nothing is moved
    Stall,          // a data endpoint halts until its halt is cleared
    NoResponse,     // a command is taken but its response never becomes ready
    WrongEcho,      // a command is answered with a wrong echo code
};
inline constexpr std::size_t kFaultKinds = 7;

class FaultInjector {
public:
    explicit FaultInjector(std::uint64_t seed) : random_(seed ^ 0xFA17'5EEDULL) {}

    // The next `count` chances of `fault` fire.
    void arm(Fault fault, unsigned count = 1) { armed_[index(fault)] += count; }
    // From now on each chance of `fault` fires with this probability (seeded, reproducible).
    void setRate(Fault fault, double probability) { rates_[index(fault)] = probability; }
    void clear()
    {
        armed_.fill(0);
        rates_.fill(0);
    }

    // One chance of `fault`: true when it fires.
    bool fire(Fault fault)
    {
        const std::size_t i = index(fault);
        if (armed_[i] > 0) {
            --armed_[i];
            return true;
        }
        return rates_[i] > 0 && random_.uniform() < rates_[i];
    }

    Random& random() { return random_; }

private:
    static std::size_t index(Fault fault) { return static_cast<std::size_t>(fault); }

    Random random_;
    std::array<unsigned, kFaultKinds> armed_{};
    std::array<double, kFaultKinds> rates_{};
};

}  // namespace camera
