// Module handles, data modules and string resources.
#include "user/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "immortal.h"

namespace {

// Bit 0 marks a handle as a tagged DataModule pointer. Pointers from new are aligned, so that bit
// is free, and masking it off restores the pointer.
constexpr std::uintptr_t kDataModuleTag = 1;

struct DataModule {
    std::string path;
    StringTable table;
};

// Code-module tables by handle, guarded by their mutex. Never destroyed: modules register and
// unregister from their own static constructors and destructors, in any order.
struct CodeTables {
    std::mutex mutex;
    // Table pointers are not owned: each module registers and unregisters its own table.
    std::map<HMODULE, const StringTable*> tables;
};

CodeTables& CodeModuleTables()
{
    return user_detail::Immortal<CodeTables>();
}

bool IsDataModule(HMODULE module)
{
    return (reinterpret_cast<std::uintptr_t>(module) & kDataModuleTag) != 0;
}

DataModule* AsDataModule(HMODULE module)
{
    return reinterpret_cast<DataModule*>(reinterpret_cast<std::uintptr_t>(module) & ~kDataModuleTag);
}

std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // A bare file name gives "." and "/lib.so" gives "". Either way, appending "/" and a name
    // forms a usable path.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ModulePath(HMODULE module)
{
    if (module == nullptr || IsDataModule(module)) return {};
    if (module == GetModuleHandleA(nullptr)) {
        char buffer[4096];
        // readlink writes no terminator, so the returned length builds the string. A failure falls
        // through to dladdr.
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
    }
    Dl_info info{};
    if (dladdr(module, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
    return {};
}

std::unique_ptr<DataModule> LoadDataModule(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string bytes;
    // Reading one byte more than the limit means an oversized file reaches the parser longer than
    // kMaxStringTableFileBytes, not cut down to exactly the limit.
    bytes.resize(kMaxStringTableFileBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    auto module = std::make_unique<DataModule>();
    if (!ParseStringTableFile(bytes, module->table)) return nullptr;
    module->path = path;
    return module;
}

HMODULE LoadFrom(const std::string& path)
{
    auto module = LoadDataModule(path);
    if (!module) return nullptr;
    // Ownership passes to the tagged handle, and only FreeLibrary deletes it.
    return reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(module.release()) | kDataModuleTag);
}

int CopyString(const std::string& text, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) return 0;
    // Copies at most size - 1 bytes and always terminates. With size 4, "hello" becomes "hel" and
    // the result is 3.
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

}  // namespace

HMODULE LoadLibraryExA(const char* fileName, HANDLE file, DWORD flags)
{
    // Only plain data-file loads are served; any other flag or a file handle fails.
    if (fileName == nullptr || *fileName == '\0' || file != nullptr || flags != LOAD_LIBRARY_AS_DATAFILE) {
        return nullptr;
    }
    const std::string name(fileName);
    // A name containing '/' is used as given (relative to the working directory if not absolute).
    // A bare name is searched beside the calling module, then beside the program.
    if (name.find('/') != std::string::npos) return LoadFrom(name);
    HMODULE caller = nullptr;
    // The return address lies in the caller's code, so resolving it by address finds the module
    // that asked.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<const char*>(__builtin_return_address(0)),
                       &caller);
    for (HMODULE where : {caller, GetModuleHandleA(nullptr)}) {
        const std::string path = ModulePath(where);
        if (path.empty()) continue;
        if (HMODULE loaded = LoadFrom(DirectoryOf(path) + "/" + name)) return loaded;
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    // Code-module handles are left alone and report failure.
    if (module == nullptr || !IsDataModule(module)) return 0;
    delete AsDataModule(module);
    return 1;
}

HMODULE GetModuleHandleA(const char* moduleName)
{
    // Only the null name (the program itself) is supported; any named lookup returns null.
    if (moduleName != nullptr) return nullptr;
    // The first object of the link map is the program itself.
    HMODULE main = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    *static_cast<HMODULE*>(data) =
                        reinterpret_cast<HMODULE>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                    // Returning nonzero stops the walk after the first object, so only the
                    // program's first PT_LOAD address is taken.
                    return 1;
                }
            }
            return 1;
        },
        &main);
    return main;
}

BOOL GetModuleHandleExA(DWORD flags, const char* name, HMODULE* module)
{
    if (module == nullptr) return 0;
    *module = nullptr;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
        *module = GetModuleHandleA(name);
        return *module != nullptr;
    }
    Dl_info info{};
    // With FROM_ADDRESS, `name` is an address inside the module, and the module's base becomes its
    // handle.
    if (name == nullptr || dladdr(name, &info) == 0 || info.dli_fbase == nullptr) return 0;
    *module = static_cast<HMODULE>(info.dli_fbase);
    return 1;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size)
{
    // A null handle means the program itself.
    if (module == nullptr) module = GetModuleHandleA(nullptr);
    const std::string path = IsDataModule(module) ? AsDataModule(module)->path : ModulePath(module);
    if (path.empty()) return 0;
    // Returns the number of characters copied; it is 0 when no path is known or `size` is zero.
    return static_cast<DWORD>(CopyString(path, buffer, static_cast<int>(size)));
}

int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size)
{
    if (instance == nullptr) instance = GetModuleHandleA(nullptr);
    // A data module's table is never changed after loading, so it is read without a lock.
    if (IsDataModule(instance)) {
        const StringTable& table = AsDataModule(instance)->table;
        const auto found = table.find(id);
        return found == table.end() ? 0 : CopyString(found->second, buffer, size);
    }
    CodeTables& code = CodeModuleTables();
    std::lock_guard lock(code.mutex);
    const auto module = code.tables.find(instance);
    // Code modules are found only through a table registered under this exact handle.
    if (module == code.tables.end()) return 0;
    const auto found = module->second->find(id);
    return found == module->second->end() ? 0 : CopyString(found->second, buffer, size);
}

void SetModuleStringTable(HMODULE module, const StringTable* table)
{
    CodeTables& code = CodeModuleTables();
    std::lock_guard lock(code.mutex);
    // A null table unregisters the module. A registered table must stay alive until it is
    // unregistered, because only its pointer is stored.
    if (table == nullptr) {
        code.tables.erase(module);
    } else {
        code.tables[module] = table;
    }
}
