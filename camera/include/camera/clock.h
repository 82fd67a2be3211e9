// Time source of the simulated camera: real steady time for the bus backend, a stepped clock for tests.
#pragma once

#include <atomic>
#include <chrono>

namespace camera {

using Micros = std::chrono::microseconds;

// One bus frame of a full-speed USB bus.
inline constexpr Micros kBusFrame{1000};

class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary fixed origin; never goes backwards.
    virtual Micros now() const = 0;
};

// Real time from std::chrono::steady_clock, counted from construction.
class SteadyClock final : public Clock {
public:
    SteadyClock() : origin_(std::chrono::steady_clock::now()) {}
    Micros now() const override
    {
        return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - origin_);
    }

private:
    std::chrono::steady_clock::time_point origin_;
};

// Time that moves only when a test steps it.
class ManualClock final : public Clock {
public:
    Micros now() const override { return Micros{now_.load()}; }
    void advance(Micros step) { now_.fetch_add(step.count()); }
    void set(Micros at) { now_.store(at.count()); }

private:
    std::atomic<long long> now_{0};
};

}  // namespace camera
