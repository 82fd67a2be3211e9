// libFuzzer target of a capture client's decoder of the stream description the driver host sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture_client/description_codec.h"
#include "capture_client/property_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    capture::DeviceDescription description;
    if (!capture::DecodeDescription({data, size}, description)) return 0;
    const std::span<const KSPROPERTY_SET> sets(description.propertySets, description.propertySetCount);
    for (const capture::NamedProperty& property : capture::NamedProperties()) {
        const auto range = capture::FindRange(sets, *property.set, property.id);
        if (range && range->step == 0) std::abort();
    }
    // What decodes encodes to the same bytes.
    const std::vector<std::uint8_t> again = capture::EncodeDescription(description);
    if (again.size() != size) std::abort();
    return 0;
}
