// Thread names through pthread_setname_np, on the calling thread.
#include "kernel/thread_name.h"

#include <pthread.h>

namespace kernel {

void NameThisThread(ThreadName name)
{
    // The only failure is a name that is too long, which ThreadName rules out at compile time.
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace kernel
