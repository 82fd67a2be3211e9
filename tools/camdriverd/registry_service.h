// A client's registry request, carried out on this host's store when it is one the camera library
// makes (its handshake values and its colour key); anything else is refused with ACCESS_DENIED
// and a log line, so that the store stays the host's own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/ntstatus.h"
#include "refusal_log.h"
#include "user/device_protocol.h"

namespace camdriverd {

struct RegistryAnswer {
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t information = 0;
    std::vector<std::uint8_t> output;
};

// `who` names the client for the log ("uid 1000 pid 42 on capture").
RegistryAnswer ServeRegistryRequest(devproto::Operation operation, std::span<const std::uint8_t> input,
                                    std::uint32_t outputSize, uid_t uid, const std::string& who, RefusalLog& refusals);

}  // namespace camdriverd
