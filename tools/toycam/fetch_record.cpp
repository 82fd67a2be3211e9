// The record of fetched items: its text, and its file.
#include "fetch_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <xxhash.h>

#include "output_file.h"

namespace toycam {
namespace {

// First line of every record. ParseRecord rejects any text that does not begin with exactly these
// bytes, so a changed line layout needs a different header.
constexpr std::string_view kHeader = "toycam fetched 1\n";
// Stands in place of the hex path for an item with no unfinished file. It has one character, and
// every hex-encoded path has an even length, so the two cannot be confused.
constexpr std::string_view kFinished = "-";
// The camera counts in 16 bits; sizes are the camera's and the enlargers' at most.
constexpr int kHighestNumber = 65535;
constexpr int kLargestSide = 65535;
// Limits for damaged input. A decoded path is at most 4096 bytes, which is 8192 hex digits. A
// whole record file is at most 64 MiB.
constexpr std::size_t kLongestPath = 4096;
constexpr std::size_t kLargestRecord = 64u << 20;

// Splits off the next space-separated field of a line.
bool NextField(std::string_view& line, std::string_view& field)
{
    // Fails on an exhausted line or an empty field. A leading space or two spaces in a row give an
    // empty field, so such a line is refused.
    if (line.empty()) return false;
    const std::size_t space = line.find(' ');
    field = line.substr(0, space);
    // When no space is left, the rest becomes the field and `line` becomes empty. ParseLine
    // requires that state after the sixth field.
    line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    return !field.empty();
}

bool ParseInt(std::string_view field, int low, int high, int& value)
{
    // Each number has only one spelling. Leading zeros and more than five digits are refused, so
    // "007" and "0" fail while "65535" passes. `from_chars` must consume the whole field, so "12x"
    // fails too.
    if (field.empty() || field.size() > 5 || field[0] == '0') return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc{} && end == field.data() + field.size() && value >= low && value <= high;
}

bool ParseHex64(std::string_view field, std::uint64_t& value)
{
    // Exactly 16 digits, the width FormatRecord always writes.
    if (field.size() != 16) return false;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    return error == std::errc{} && end == field.data() + field.size();
}

int HexDigit(char c)
{
    // Only lower-case digits are accepted, as FormatRecord writes them. Any other character gives
    // -1 and fails the path.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParsePath(std::string_view field, std::string& path)
{
    path.clear();
    // "-" leaves `path` empty, which marks a finished item.
    if (field == kFinished) return true;
    if (field.size() % 2 != 0 || field.size() > 2 * kLongestPath) return false;
    for (std::size_t i = 0; i < field.size(); i += 2) {
        const int high = HexDigit(field[i]), low = HexDigit(field[i + 1]);
        // A "00" pair would put a NUL byte into the path, where `c_str()` would cut it short, so
        // it is refused. For example, "612f62" decodes to "a/b".
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        path += static_cast<char>(high * 16 + low);
    }
    return !path.empty();
}

bool ParseLine(std::string_view line, FetchedItem& item)
{
    std::string_view number, type, width, height, digest, file;
    if (!NextField(line, number) || !NextField(line, type) || !NextField(line, width) || !NextField(line, height) ||
        !NextField(line, digest) || !NextField(line, file) || !line.empty())
        return false;
    // The type must be exactly "picture" or "clip". Any other word fails the line before any
    // number is parsed.
    if (type != "picture" && type != "clip") return false;
    item.clip = type == "clip";
    // For example, "3 picture 640 480 <16 hex digits> -" gives number 3, width 640, height 480 and
    // an empty `file`. Zero or negative sizes fail the range checks.
    return ParseInt(number, 1, kHighestNumber, item.number) && ParseInt(width, 1, kLargestSide, item.width) &&
           ParseInt(height, 1, kLargestSide, item.height) && ParseHex64(digest, item.digest) &&
           ParsePath(file, item.file);
}

bool MakeFolders(const std::string& folder)
{
    // Each pass creates the prefix that ends before the next slash, and the last pass creates the
    // whole folder. The search starts at 1 so that a leading '/' does not yield an empty prefix.
    // "/a/b" tries "/a" and then "/a/b". EEXIST is accepted, and new folders get mode 0700.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried. A write of zero bytes counts as a failure,
        // so the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string FormatRecord(const std::vector<FetchedItem>& items)
{
    std::string text(kHeader);
    char digest[17];
    for (const FetchedItem& item : items) {
        text += std::to_string(item.number) + (item.clip ? " clip " : " picture ") + std::to_string(item.width) + " " +
                std::to_string(item.height) + " ";
        // Emits the most significant nibble first, always 16 digits with leading zeros, matching
        // ParseHex64's exact length.
        for (int i = 0; i < 16; ++i) digest[i] = "0123456789abcdef"[(item.digest >> (60 - 4 * i)) & 15];
        text.append(digest, 16);
        text += ' ';
        // Finished items get "-". Any other path is written as two lower-case hex digits per byte,
        // so spaces and newlines in a name cannot break the line.
        if (item.file.empty()) text += kFinished;
        for (unsigned char c : item.file) {
            text += "0123456789abcdef"[c >> 4];
            text += "0123456789abcdef"[c & 15];
        }
        text += '\n';
    }
    return text;
}

bool ParseRecord(std::string_view text, std::vector<FetchedItem>& items)
{
    items.clear();
    if (text.substr(0, kHeader.size()) != kHeader) return false;
    text.remove_prefix(kHeader.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        FetchedItem item;
        // Any bad line, a last line without '\n', or a 65536th item fails the whole record.
        // `items` is cleared first, so a caller never sees part of a record.
        if (end == std::string_view::npos || !ParseLine(text.substr(0, end), item) || items.size() >= kHighestNumber) {
            items.clear();
            return false;
        }
        items.push_back(std::move(item));
        text.remove_prefix(end + 1);
    }
    return true;
}

std::string RecordPath(const std::string& hostFolder)
{
    std::string state;
    // Only absolute values count. A relative $XDG_STATE_HOME falls through to $HOME.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        state = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    char name[40];
    // One record per host folder, named by the 64-bit XXH3 hash of its path as 16 hex digits. The
    // result is 37 characters, which fits the 40-byte buffer.
    std::snprintf(name, sizeof name, "/toycam/host-%016llx.fetched",
                  static_cast<unsigned long long>(XXH3_64bits(hostFolder.data(), hostFolder.size())));
    return state + name;
}

bool LoadRecord(const std::string& path, std::vector<FetchedItem>& items, std::string& why)
{
    items.clear();
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // No record yet means nothing was fetched before. This is a success with empty `items`.
    if (fd < 0 && errno == ENOENT) return true;
    if (fd < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char block[65536];
    ssize_t n = 0;
    while ((n = read(fd, block, sizeof block)) > 0 && text.size() <= kLargestRecord) text.append(block, n);
    // The read error is saved before close() can change errno.
    const int readError = n < 0 ? errno : 0;
    close(fd);
    if (readError != 0) {
        why = "cannot read " + path + ": " + std::strerror(readError);
        return false;
    }
    if (text.size() > kLargestRecord || !ParseRecord(text, items)) {
        why = path + " is damaged";
        return false;
    }
    return true;
}

bool SaveRecord(const std::string& path, const std::vector<FetchedItem>& items, std::string& why)
{
    const std::string folder = FolderOf(path);
    // mkostemp replaces the XXXXXX in place. The file lies in the record's own folder, so the
    // rename stays on one file system.
    std::string temporary = path + ".new-XXXXXX";
    int fd = -1;
    if (!MakeFolders(folder) || (fd = mkostemp(temporary.data(), O_CLOEXEC)) < 0) {
        why = "cannot write the record of fetched pictures in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The data is synced before the rename, so the record's name never points at bytes not yet on
    // the disk.
    const bool written = WriteAll(fd, FormatRecord(items)) && fsync(fd) == 0;
    // errno is taken before close() can overwrite it. It is used only when the write or sync
    // failed; a failed rename reports its own errno.
    const int writeError = errno;
    close(fd);
    // On any failure the temporary file is removed and the file at `path` is not touched.
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        why = "cannot write " + path + ": " + std::strerror(written ? errno : writeError);
        unlink(temporary.c_str());
        return false;
    }
    // The rename lasts only once the folder is on the disk.
    if (const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        // A folder that cannot be opened or synced is not reported, because the new record is
        // already in place.
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

}  // namespace toycam
