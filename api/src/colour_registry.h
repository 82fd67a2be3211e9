// The still-picture colour values the library reads from the registry's "\COLOR" key.
#pragma once

#include <cstdint>

#include "driver/still_device_contract.h"
#include "picture_resources.h"

namespace zvqm {

// Fills the record's fields from "V001", "E001"..."E006", "C001"..."C023", then D001...D006 from
// "D001"..."D006". A missing value leaves its field as it was; no key, nothing changes. Returns the
// record's fields that were read, bit n for field n, so that only those are applied.
std::uint32_t ReadStillColourRegistry(LONG (&record)[kColourRecordFields], LONG (&stillColour)[6]);

}  // namespace zvqm
