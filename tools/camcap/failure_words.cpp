// Words for the failures a user meets: a camera the driver gave up on, a start that failed on
// USB, a setting the store cannot keep.
#include "failure_words.h"

#include "driver_host/status_text.h"

namespace camcap {
namespace {

// The step is part of the key because one status means different things at different steps:
// STATUS_IO_DEVICE_ERROR at Start is a failed start, at Read a camera the driver gave up on.
struct Words {
    Step step;
    NTSTATUS status;
    const char* text;
};

// Rows are searched front to back and the first match wins; any step and status pair not listed
// falls back to the bare status name.
constexpr Words kWords[] = {
    {Step::Open, STATUS_UNSUCCESSFUL,
     "the driver refused to open the stream: another program is probably capturing from the camera, and only one "
     "may at a time"},
    {Step::Start, STATUS_IO_DEVICE_ERROR,
     "the camera did not start: its USB transfers kept failing, also after the port was reset; unplug the "
     "camera and plug it in again"},
    {Step::Start, STATUS_NO_SUCH_DEVICE, "the camera is gone from USB; plug it in again"},
    {Step::Read, STATUS_IO_DEVICE_ERROR,
     "the driver gave up on the camera: it kept failing and was reset as often as allowed; unplug the camera "
     "and plug it in again"},
    {Step::Read, STATUS_NO_SUCH_DEVICE, "the camera is gone from USB; plug it in again"},
    {Step::Read, STATUS_DEVICE_NOT_CONNECTED, "the driver host (camdriverd) went away or stopped"},
    {Step::Setting, STATUS_ACCESS_DENIED, "the settings store is read-only here, so the setting cannot be kept"},
    {Step::Setting, STATUS_REGISTRY_IO_FAILED, "the settings store cannot be written, so the setting cannot be kept"},
    {Step::Setting, STATUS_DISK_FULL, "the disk of the settings store is full, so the setting cannot be kept"},
    {Step::Setting, STATUS_IO_TIMEOUT,
     "the settings store stayed busy (another program holds it), so the setting "
     "cannot be kept"},
    {Step::Setting, STATUS_INVALID_PARAMETER, "the driver refused the value"},
};

}  // namespace

// For example, Read with STATUS_NO_SUCH_DEVICE gives "the camera is gone from USB; plug it in
// again (" + the status name + ")". Open with STATUS_IO_DEVICE_ERROR has no row, so it gives the
// name alone.
std::string FailureWords(Step step, NTSTATUS status)
{
    // The name is computed once and serves both the worded result and the fallback.
    const std::string name = driverhost::StatusText(status);
    for (const Words& words : kWords) {
        if (words.step == step && words.status == status) return std::string(words.text) + " (" + name + ")";
    }
    return name;
}

}  // namespace camcap
