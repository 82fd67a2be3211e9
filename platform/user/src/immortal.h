// Process-wide registries that outlive every static destructor.
#pragma once

#include <new>

namespace user_detail {

// The one T, built on first use in static storage and never destroyed: other static destructors
// (a library closing its handle or stopping its timer at unload) may still use it, and unloading
// the library that holds it leaves no heap block behind.
template <class T>
T& Immortal()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = new (storage) T;
    return *object;
}

}  // namespace user_detail
