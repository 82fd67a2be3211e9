// Critical sections over std::recursive_mutex; the mutex lives in the record itself.
#include "user/critical_section.h"

void InitializeCriticalSection(CRITICAL_SECTION*) {}

void EnterCriticalSection(CRITICAL_SECTION* section)
{
    section->mutex.lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    section->mutex.unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}
