// Helper process for the sharing and crash tests: writes or reads registry values in a loop.
//   registry_child write <tag> <count> [<report-fd>]   count 0 = until killed
//   registry_child read <tag> <count>
//   registry_child batch <tag> <count> [<report-fd>]   kBatchSize values of one generation per write
// The store comes from $CAMDEV_REGISTRY. Exit status 0 = every check held.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "registry_test_values.h"

namespace {

using camdev::test::kSharedKey;
using camdev::test::ValueFor;

// Prints the failed step, the value name and the status in hex to stderr. It then gives 1, the
// exit status the tests treat as a failed check.
int Fail(const char* what, const std::string& name, NTSTATUS status)
{
    std::fprintf(stderr, "registry_child: %s %s: status 0x%08X\n", what, name.c_str(), static_cast<unsigned>(status));
    return 1;
}

// Sends index as its four raw bytes in host byte order. It loops because write may send fewer
// bytes than asked, and it gives false when write fails or writes nothing.
bool Report(int fd, std::uint32_t index)
{
    const char* bytes = reinterpret_cast<const char*>(&index);
    for (std::size_t done = 0; done < sizeof index;) {
        const ssize_t n = write(fd, bytes + done, sizeof index - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int Write(std::uint32_t tag, std::uint32_t count, int reportFd)
{
    const std::string counter = camdev::test::CounterName(tag);
    // Each round writes value i and then counter i, so a reader that sees counter i can expect
    // value i to be present. With count 0 the loop runs until the process is killed.
    for (std::uint32_t i = 1; count == 0 || i <= count; ++i) {
        const std::string name = camdev::test::ValueName(tag, i);
        NTSTATUS status = camdev::test::WriteDword(kSharedKey, name.c_str(), ValueFor(tag, i));
        if (!NT_SUCCESS(status)) return Fail("write", name, status);
        status = camdev::test::WriteDword(kSharedKey, counter.c_str(), i);
        if (!NT_SUCCESS(status)) return Fail("write", counter, status);
        // The index is reported only after both writes returned success, which is what lets the
        // kill test demand every reported value.
        if (reportFd >= 0 && !Report(reportFd, i)) return Fail("report", name, STATUS_UNSUCCESSFUL);
    }
    return 0;
}

// Each round stores generation i in all kBatchSize values with one transaction.
int WriteBatches(std::uint32_t tag, std::uint32_t count, int reportFd)
{
    // The names are built once. The table holds pointers into them, so they must stay alive across
    // every write.
    std::string names[camdev::test::kBatchSize];
    for (std::uint32_t n = 0; n < camdev::test::kBatchSize; ++n) names[n] = camdev::test::ValueName(tag, n);
    for (std::uint32_t i = 1; count == 0 || i <= count; ++i) {
        RTL_WRITE_REGISTRY_TABLE table[camdev::test::kBatchSize + 1] = {};
        for (std::uint32_t n = 0; n < camdev::test::kBatchSize; ++n) {
            // Every entry points at the loop's own i, so all kBatchSize values receive the same
            // generation number in one call.
            table[n] = {names[n].c_str(), REG_DWORD, &i, sizeof i};
        }
        const NTSTATUS status = RtlWriteRegistryValues(RTL_REGISTRY_ABSOLUTE, kSharedKey, table);
        // Only the first name goes into the message because the call succeeds or fails for the
        // whole batch.
        if (!NT_SUCCESS(status)) return Fail("batch", names[0], status);
        if (reportFd >= 0 && !Report(reportFd, i)) return Fail("report", names[0], STATUS_UNSUCCESSFUL);
    }
    return 0;
}

// Follows another process's counter: it never goes back, and the value it names is there.
int Read(std::uint32_t tag, std::uint32_t count)
{
    const std::string counter = camdev::test::CounterName(tag);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint32_t last = 0;
    // With count 0 the loop never runs and Read returns 0 at once. Otherwise it polls until the
    // counter reaches count, and it fails after 60 seconds.
    while (last < count) {
        if (std::chrono::steady_clock::now() > deadline) return Fail("writer too slow for", counter, STATUS_IO_TIMEOUT);
        std::uint32_t seen = 0;
        NTSTATUS status = camdev::test::QueryDword(kSharedKey, counter.c_str(), &seen);
        // A missing counter means the writer has not stored its first round yet, so Read waits 1
        // ms and tries again.
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (!NT_SUCCESS(status)) return Fail("read", counter, status);
        if (seen < last) return Fail("went back:", counter, STATUS_UNSUCCESSFUL);
        last = seen;
        std::uint32_t value = 0;
        // The writer stores the value before the counter, so the value the counter names must
        // already be correct. For example, seeing counter 42 requires ValueName(tag, 42) to hold
        // ValueFor(tag, 42).
        const std::string name = camdev::test::ValueName(tag, seen);
        status = camdev::test::QueryDword(kSharedKey, name.c_str(), &value);
        if (!NT_SUCCESS(status)) return Fail("read", name, status);
        if (value != ValueFor(tag, seen)) return Fail("wrong value:", name, STATUS_UNSUCCESSFUL);
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // leave the cores to the writers
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: registry_child write|read|batch <tag> <count> [<report-fd>]\n");
        return 2;
    }
    // strtoul gives 0 for text that is not a number. A bad count therefore makes write run until
    // killed and makes read return at once.
    const auto tag = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    // The report descriptor is optional, and -1 turns reporting off.
    if (std::strcmp(argv[1], "write") == 0) return Write(tag, count, argc > 4 ? std::atoi(argv[4]) : -1);
    if (std::strcmp(argv[1], "read") == 0) return Read(tag, count);
    if (std::strcmp(argv[1], "batch") == 0) return WriteBatches(tag, count, argc > 4 ? std::atoi(argv[4]) : -1);
    // An unknown mode gives 2, the same code as a usage error.
    return 2;
}
