// Any bytes as the pod a PipeWire client sends the bridge's node: a Props object (control
// changes) or a Format (a consumer's choice). Nothing outside the pod may be read.
#include <spa/pod/pod.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "controls.h"
#include "node_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof(spa_pod)) return 0;
    // PipeWire hands over a pod whose declared size lies within what it received; the copy is
    // exactly as long, so a read past it is caught.
    spa_pod header{};
    std::memcpy(&header, data, sizeof header);
    if (header.size > size - sizeof(spa_pod)) return 0;
    std::vector<std::uint8_t> copy(data, data + sizeof(spa_pod) + header.size);
    const auto* pod = reinterpret_cast<const spa_pod*>(copy.data());

    std::vector<campipewire::Control> controls;
    for (const campipewire::ControlName& name : campipewire::PublishedControls()) {
        controls.push_back({name.spaId, nullptr, {0, 255, 1, 128}, 128});
    }
    for (const campipewire::ControlChange& change : campipewire::ReadPropsChange(pod, controls)) {
        if (change.spaId == 0) __builtin_trap();
    }
    if (const auto format = campipewire::ReadFormat(pod)) {
        if (format->width <= 0 || format->height <= 0) __builtin_trap();
    }
    return 0;
}
