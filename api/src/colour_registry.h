// The still-picture colour values the library reads from the registry's "\COLOR" key.
#pragma once

#include "picture_resources.h"

namespace zvqm {

inline constexpr const char* kColourKey = "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\COLOR";

// Fills the record's fields from "V001", "E001"..."E006", "C001"..."C023", then D001...D006 from
// "D001"..."D006". A missing value leaves its field as it was; no key, nothing changes.
void ReadStillColourRegistry(LONG (&record)[kColourRecordFields], LONG (&stillColour)[6]);

}  // namespace zvqm
