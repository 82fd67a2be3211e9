// The shared library as an application loads it: copied into a folder of its own and opened
// there with dlopen, so that it finds what lies beside it and starts with fresh state.
#pragma once

#include <dlfcn.h>

#include <filesystem>

namespace apitest {

class LoadedLibrary {
public:
    // Copies the built library into `folder`/lib (created) and loads it from there.
    explicit LoadedLibrary(const std::filesystem::path& folder, bool loadNow = true) : folder_(folder / "lib")
    {
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(ZVQM5053_LIBRARY, folder_ / "libzvqm5053.so.1",
                                   std::filesystem::copy_options::overwrite_existing);
        if (loadNow) Load();
    }
    ~LoadedLibrary()
    {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    void Load() { handle_ = dlopen((folder_ / "libzvqm5053.so.1").c_str(), RTLD_NOW | RTLD_LOCAL); }
    bool loaded() const { return handle_ != nullptr; }
    // Where the library lies (files beside it go here).
    const std::filesystem::path& folder() const { return folder_; }
    template <class F>
    F* call(const char* name)
    {
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

private:
    std::filesystem::path folder_;
    void* handle_ = nullptr;
};

}  // namespace apitest
