// Test support: programs run as child processes with their output in files, waited for within
// bounds, and killed at the end when still running.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace camdriverd::test {

class ChildProcess {
public:
    // Runs argv with standard output and error in `output` (one file for both).
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output) : output_(output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_GT(pid_, 0) << argv[0];
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGKILL);
            Wait(std::chrono::seconds(5));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal) { kill(pid_, signal); }
    // The exit status (or 128 + signal) once the process ended within `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exit_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exit_;
    }
    std::string Output() const
    {
        std::ifstream file(output_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // True once the output holds `text`, within `limit`.
    bool Says(const std::string& text, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

// Threads that a sanitizer's runtime runs in every process (ThreadSanitizer's background thread);
// they keep the program's name.
#if defined(__SANITIZE_THREAD__)
inline constexpr long kRuntimeThreads = 1;
#else
inline constexpr long kRuntimeThreads = 0;
#endif

// The names of a process's threads (as `top -H` shows them), by thread id; the main thread's id
// is the process id.
inline std::map<pid_t, std::string> ThreadNames(pid_t pid)
{
    std::map<pid_t, std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A thread that ended meanwhile has no name to read.
        if (std::getline(comm, name)) names[std::stoi(entry.path().filename().string())] = name;
    }
    return names;
}

// How many threads besides the main one still carry the program's name `program`.
inline long UnnamedThreads(pid_t pid, const std::map<pid_t, std::string>& names, const std::string& program)
{
    return std::count_if(names.begin(), names.end(),
                         [&](const auto& thread) { return thread.first != pid && thread.second == program; });
}

}  // namespace camdriverd::test
