// Spin locks, interlocked counters and doubly linked lists (plain and spin-lock protected).
#pragma once

#include "kernel/types.h"

using KSPIN_LOCK = ULONG_PTR;

void KeInitializeSpinLock(KSPIN_LOCK* lock);
// Raises to dispatch level and returns the previous level in *oldIrql.
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

LONG InterlockedIncrement(LONG* addend);
LONG InterlockedDecrement(LONG* addend);
LONG InterlockedExchange(LONG* target, LONG value);
LONG InterlockedExchangeAdd(LONG* addend, LONG value);
// Stores exchange when *destination equals comparand; returns the value found.
LONG InterlockedCompareExchange(LONG* destination, LONG exchange, LONG comparand);

struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};

// The record that holds a list entry, from the entry's address.
#define CONTAINING_RECORD(address, type, field)                                                                        \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

inline void InitializeListHead(LIST_ENTRY* head)
{
    head->Flink = head->Blink = head;
}
inline bool IsListEmpty(const LIST_ENTRY* head)
{
    return head->Flink == head;
}

inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry)
{
    LIST_ENTRY* last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}

inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry)
{
    LIST_ENTRY* first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

// Unlinks entry; returns true when the list is empty afterwards.
inline bool RemoveEntryList(LIST_ENTRY* entry)
{
    LIST_ENTRY* next = entry->Flink;
    LIST_ENTRY* previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    entry->Flink = entry->Blink = entry;
    return next == previous;
}

// Unlinks and returns the first entry; on an empty list returns the head itself.
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head)
{
    LIST_ENTRY* first = head->Flink;
    RemoveEntryList(first);
    return first;
}

// Under the spin lock. The inserts return the previous first entry (null when the list was
// empty); the removal returns the entry taken or null.
LIST_ENTRY* ExInterlockedInsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock);
LIST_ENTRY* ExInterlockedInsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock);
LIST_ENTRY* ExInterlockedRemoveHeadList(LIST_ENTRY* head, KSPIN_LOCK* lock);
