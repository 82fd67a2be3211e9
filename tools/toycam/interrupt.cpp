// Ctrl-C and termination requests.
#include "interrupt.h"

#include <signal.h>

#include <atomic>

namespace toycam {
namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int signal)
{
    if (g_interrupted.exchange(true)) {
        // Second request: give up at once. Unfinished files have no final name yet.
        ::signal(signal, SIG_DFL);
        raise(signal);
    }
}

}  // namespace

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted()
{
    return g_interrupted.load();
}

}  // namespace toycam
