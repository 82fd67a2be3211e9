// What a failed step means for the person at the camera, with the driver's status name beside it.
#pragma once

#include <string>

#include "kernel/ntstatus.h"

namespace camcap {

enum class Step {
    Open,     // the stream's open
    Start,    // the stream going to run
    Read,     // a capture read
    Setting,  // a property set
};

// "<what happened, in words> (<STATUS_NAME>)"; the status name alone when there are no better words.
std::string FailureWords(Step step, NTSTATUS status);

}  // namespace camcap
