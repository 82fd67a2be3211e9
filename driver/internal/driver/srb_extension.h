// The per-request extension record that carries every request through the serializer,
// its flag bits, and the result bits a handler returns to the worker.
#pragma once

#include "kernel/stream_class.h"
#include "kernel/sync.h"

// Flags of KT400_SRB_EXTENSION::flags, set by the entry that queues the request.
constexpr ULONG KT400_FLAG_ADAPTER = 0x01;         // complete with the device-request notification
constexpr ULONG KT400_FLAG_STREAM = 0x02;          // complete with the stream-request notification
constexpr ULONG KT400_FLAG_FORCE_COMPLETE = 0x04;  // complete even while weighted requests are out
constexpr ULONG KT400_FLAG_CALLER_CANCEL = 0x08;   // a cancel record from the caller (not a time-out)
constexpr ULONG KT400_FLAG_SYNC = 0x20;            // signal `event` when done
constexpr ULONG KT400_FLAG_FREE_EXTENSION = 0x40;  // the record came from pool: free it afterwards
constexpr ULONG KT400_FLAG_FREE_SRB = 0x80;        // the request block came from pool: free it afterwards

// Handler results, ORed into the record's flags by the worker.
constexpr ULONG SRB_RESULT_DONE = 0x040000;         // complete or signal the request now
constexpr ULONG SRB_RESULT_REQUEUE = 0x100000;      // not done: back to the head of its queue
constexpr ULONG SRB_RESULT_FLUSH_READS = 0x020000;  // complete every request waiting in queue 1
constexpr ULONG SRB_RESULT_NEW_STATE = 0x200000;    // apply the row's new driver state
constexpr ULONG SRB_RESULT_STOP_WORKER = 0x400000;  // stop the worker after this request

struct KT400_SRB_EXTENSION {
    LIST_ENTRY link;  // queue link
    HW_STREAM_REQUEST_BLOCK* srb;
    ULONG index;    // row of EventTable, written on insertion
    KEVENT* event;  // signalled when done (synchronous requests), else null
    SHORT queue;    // 0, 1 or 2, from the row
    SHORT weight;   // from the row
    ULONG flags;
};
