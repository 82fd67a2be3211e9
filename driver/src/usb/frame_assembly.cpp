// Frame assembly at dispatch level: markers, frame copies into the ring, the next frame's header, the AE record.
#include <algorithm>
#include <cstring>

#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/sm.h"
#include "driver/usbdev.h"

namespace {

// Positions of up to `limit` start markers that lie wholly inside [from, length).
int FindMarkers(const UCHAR* data, ULONG from, ULONG length, LONG* positions, int limit)
{
    // Positions are offsets from data, not from `from`. end is the first start that would leave
    // fewer than kMarkerBytes bytes, so memcmp never reads past length. After a match the search
    // resumes behind it, so markers never overlap.
    int found = 0;
    if (length < kMarkerBytes) return 0;
    const UCHAR* end = data + length - (kMarkerBytes - 1);
    const UCHAR* p = data + from;
    while (p < end && found < limit) {
        p = static_cast<const UCHAR*>(std::memchr(p, kStartMarker[0], static_cast<size_t>(end - p)));
        if (p == nullptr) break;
        if (std::memcmp(p, kStartMarker, kMarkerBytes) == 0) {
            positions[found++] = static_cast<LONG>(p - data);
            p += kMarkerBytes;
        } else {
            ++p;
        }
    }
    return found;
}

// The last marker inside [from, length), or -1.
LONG LastMarker(const UCHAR* data, ULONG from, ULONG length)
{
    LONG last = -1;
    LONG position;
    // Each pass resumes just after the marker found, so the last non-overlapping marker in the
    // range is returned.
    while (FindMarkers(data, from, length, &position, 1) == 1) {
        last = position;
        from = static_cast<ULONG>(position) + kMarkerBytes;
    }
    return last;
}

}  // namespace

// Length of the longest proper prefix of marker that ends the buffer, tried from kMarkerBytes-1
// down to 1; 0 when there is none. AssemblePacket keeps it so a marker split across two packets
// can be completed by the next one.
ULONG USBDEV::TailMarkerBytes(const UCHAR* data, ULONG length) const
{
    for (ULONG k = kMarkerBytes - 1; k >= 1; --k) {
        if (length >= k && std::memcmp(data + length - k, marker, k) == 0) return k;
    }
    return 0;
}

void USBDEV::CopyToFrame(const UCHAR* data, ULONG length)
{
    if (length == 0) return;
    // Without a write slot, or when the slot is full, the whole chunk is dropped and counted,
    // never a part of it. bytesInFrame therefore counts only bytes actually written.
    if (writePos == nullptr || writeSlot < 0) {
        ++overflowPackets;
        return;
    }
    const ULONG used = static_cast<ULONG>(writePos - slots[writeSlot].buffer);
    // The frame may exceed neither the frame limit nor the room in the slot.
    const ULONG limit = std::min(maxFrameBytes, slotRoom);
    if (used + length > limit) {
        ++overflowPackets;
        return;
    }
    std::memcpy(writePos, data, length);
    writePos += length;
    bytesInFrame += length;
}

void USBDEV::AppendHeaderBytes(const UCHAR* data, ULONG length)
{
    // There is no bound check here: callers cap length at kHeaderBytes - nextHeaderBytes. The
    // bytes also go into the frame being filled.
    std::memcpy(nextHeader + nextHeaderBytes, data, length);
    nextHeaderBytes += length;
    CopyToFrame(data, length);
}

void USBDEV::SendAeRecord()
{
    // thisHeader is refreshed from the slot only once the frame holds a whole header. The record
    // is thisHeader followed by nextHeader.
    if (writeSlot >= 0 && bytesInFrame >= kHeaderBytes) std::memcpy(thisHeader, slots[writeSlot].buffer, kHeaderBytes);
    std::memcpy(aeRecord, thisHeader, kHeaderBytes);
    std::memcpy(aeRecord + kHeaderBytes, nextHeader, kHeaderBytes);
    if (SM* sm = CurrentSerializer()) sm->InserEventAE(aeRecord);
}

// The frame being filled has its next header: publish it and start the next frame with that header.
void USBDEV::FinishFrame()
{
    nextHeaderDone = 1;
    // The record is sent before rbGetNextBuffer, while the slot still holds this frame's own
    // header.
    SendAeRecord();
    // Average bytes per packet: 30000 raw bytes over 30 packets gives 1000. With no packets
    // counted, the divisor is kQualityDefaultPackets.
    const ULONG quality = rawBytes / (packetsInFrame != 0 ? packetsInFrame : kQualityDefaultPackets);
    rbGetNextBuffer(1, bytesInFrame, quality);
    // Counters are cleared before BeginFrame, whose copy of the header then starts the new frame's
    // byte count.
    bytesInFrame = 0;
    rawBytes = 0;
    packetsInFrame = 0;
    endFound = 0;
    partialMarker = 0;
    BeginFrame(nextHeader, kHeaderBytes);
    // From here on, thisHeader describes the frame just begun.
    std::memcpy(thisHeader, nextHeader, kHeaderBytes);
}

void USBDEV::BeginFrame(const UCHAR* header, ULONG headerBytes)
{
    // Goes straight to copying: a frame that follows a complete header needs no marker search.
    parseState = ParseState::InFrame;
    frameStep = FrameStep::Copying;
    frameValid = 1;
    nextHeaderBytes = 0;
    CopyToFrame(header, headerBytes);
}

bool USBDEV::AssemblePacket(const UCHAR* data, ULONG length, bool bulk)
{
    // An empty packet mid-frame parks the parser in MarkerSeen with resumeAfterEmpty set. The next
    // packet then returns to InFrame keeping frameStep and the counters, so the frame continues.
    if (length == 0) {
        if (parseState == ParseState::InFrame && frameStep != FrameStep::EndSeen) {
            resumeAfterEmpty = 1;
            parseState = ParseState::MarkerSeen;
        } else if (parseState == ParseState::Searching && !bulk && ++searchMisses >= kSearchMissLimit) {
            searchMisses = 0;
            return false;
        }
        return true;
    }
    // cursor never exceeds length: every jump lands behind a marker or header bytes that lie
    // inside the packet.
    ULONG cursor = 0;
    for (;;) {
        if (parseState == ParseState::Searching) {
            // The last marker is taken, so earlier partial frames in the same packet are skipped.
            const LONG found = LastMarker(data, cursor, length);
            if (found < 0) {
                if (!bulk && ++searchMisses >= kSearchMissLimit) {
                    searchMisses = 0;
                    return false;
                }
                return true;
            }
            markerPos = found;
            parseState = ParseState::MarkerSeen;
            bytesInFrame = 0;
            rawBytes = 0;
            resumeAfterEmpty = 0;
            searchMisses = 0;
        }
        if (parseState == ParseState::MarkerSeen) {
            parseState = ParseState::InFrame;
            if (!resumeAfterEmpty) {
                frameStep = FrameStep::FirstBytes;
                bytesInFrame = 0;
                rawBytes = 0;
                packetsInFrame = 0;
            }
            resumeAfterEmpty = 0;
        }
        // Bytes and packets are counted once per packet, not again on each pass after a continue.
        if (cursor == 0) {
            rawBytes += length;
            ++packetsInFrame;
        }
        if (frameStep == FrameStep::FirstBytes) {
            // First packet of a frame found by searching: its header and data follow the marker.
            writePos = writeSlot >= 0 ? slots[writeSlot].buffer : nullptr;
            bytesInFrame = 0;
            frameValid = 1;
            partialMarker = 0;
            frameStep = FrameStep::Copying;
            cursor = static_cast<ULONG>(markerPos) + kMarkerBytes;
        }
        if (frameStep == FrameStep::EndSeen) {
            // The frame has ended; its next header is still being collected.
            const ULONG take = std::min<ULONG>(kHeaderBytes - nextHeaderBytes, length - cursor);
            AppendHeaderBytes(data + cursor, take);
            cursor += take;
            if (nextHeaderBytes < kHeaderBytes) return true;
            // 0 here and 1 below tell whether the header ended in a later packet or in the
            // marker's own packet.
            headerInPacket = 0;
            FinishFrame();
            continue;
        }
        // Copying: find where the frame ends in this packet.
        LONG end = 0;
        bool ended = false;
        if (cursor == 0 && partialMarker != 0 && length >= kMarkerBytes - partialMarker &&
            std::memcmp(data, marker + partialMarker, kMarkerBytes - partialMarker) == 0) {
            // The marker straddled the packets. Its first bytes were copied as frame data: take
            // them back, the decoder reads trailing marker bytes as a damaged frame.
            end = -static_cast<LONG>(partialMarker);
            ended = true;
            // The bytes are taken back only when the tail was really copied, since CopyToFrame may
            // have dropped it. With partialMarker 2, end is -2 and cursor becomes kMarkerBytes -
            // 2, the first byte after the marker.
            if (partialMarkerCopied) {
                writePos -= partialMarker;
                bytesInFrame -= partialMarker;
            }
        }
        partialMarker = 0;
        if (!ended) {
            LONG positions[3];
            const int markers = FindMarkers(data, cursor, length, positions, 3);
            // At most three positions are asked for, which is enough to decide.
            markersInPacket = static_cast<ULONG>(markers);
            if (markers >= 3) {
                // Three markers in one packet: the stream is not to be trusted; drop the frame
                // and synchronise again on the last marker.
                ++framesDiscarded;
                ResetWorkingFrame();
                continue;
            }
            if (markers > 0) {
                end = positions[0];
                // -1 when this marker is the only one.
                secondMarkerPos = markers > 1 ? positions[1] : -1;
                ended = true;
            } else if (bytesInFrame >= maxFrameBytes && length >= cursor + kMarkerBytes) {
                // Full without a marker: close the frame here as if one stood at the cursor.
                end = static_cast<LONG>(cursor);
                ended = true;
            }
        }
        if (!ended) {
            const ULONG before = bytesInFrame;
            CopyToFrame(data + cursor, length - cursor);
            partialMarker = TailMarkerBytes(data + cursor, length - cursor);
            // Records whether CopyToFrame wrote the chunk, so the straddle case only takes back
            // bytes that exist.
            partialMarkerCopied = bytesInFrame != before ? 1 : 0;
            return true;
        }
        // A marker at the cursor, or a negative end, copies nothing.
        if (end > static_cast<LONG>(cursor)) CopyToFrame(data + cursor, static_cast<ULONG>(end) - cursor);
        markerPos = end;
        frameStep = FrameStep::EndSeen;
        endFound = 1;
        nextHeaderDone = 0;
        nextHeaderBytes = 0;
        cursor = static_cast<ULONG>(end + kMarkerBytes);
        // Header collection starts right after the marker; if the packet ends first, EndSeen
        // finishes it in the next packet.
        const ULONG take = std::min<ULONG>(kHeaderBytes, length - cursor);
        AppendHeaderBytes(data + cursor, take);
        cursor += take;
        if (take < static_cast<ULONG>(kHeaderBytes)) return true;
        headerInPacket = 1;
        // The loop then goes on with the rest of the packet in the new frame; the only exits are
        // the returns.
        FinishFrame();
    }
}

NTSTATUS USBDEV::IsoIrpComplete(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    // Each completion carries its transfer record as context; an orphaned record is released and
    // nothing else happens.
    auto* record = static_cast<KT400_TRANSFER_OBJECT*>(context);
    if (CIoIrp::ReleaseIfOrphaned(record)) return STATUS_MORE_PROCESSING_REQUIRED;
    USBDEV* dev = record->usbdev;
    CIoIrp* io = record->ioIrp;
    auto& transfer = record->urb->UrbIsochronousTransfer;
    // Any pending error, an immediate completion, a failed IRP or URB, or every packet in error
    // makes the whole transfer an error.
    bool error = dev->pendingError != 0 || record->completedAtOnce != 0 || !NT_SUCCESS(irp->IoStatus.Status) ||
                 !USBD_SUCCESS(transfer.Hdr.Status) || transfer.ErrorCount == transfer.NumberOfPackets;
    // A stopped pool only retires the record, whatever its status.
    if (ReadShared(io->videoState) == kPoolStopped) {
        // Stopping: also a cancelled record only comes back; no reset for a stop's abort.
        io->RetireRecord(record, &io->videoInFlight, &io->videoStopped);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // In a pool state that is neither running nor stopped, the data is not parsed but the record's
    // DPC is still queued.
    if (!error && ReadShared(io->videoState) == kPoolRunning) {
        const ULONG packets = std::min<ULONG>(transfer.NumberOfPackets, kIsoPacketsPerTransfer);
        for (ULONG i = 0; i < packets && !error; ++i) {
            const USBD_ISO_PACKET_DESCRIPTOR& packet = transfer.IsoPacket[i];
            // Packet bytes are clipped to the record buffer: offset kIsoBufferBytes-100 with
            // length 300 parses 100 bytes. An offset past the end skips the packet.
            if (packet.Offset >= kIsoBufferBytes) continue;
            const ULONG length = std::min(packet.Length, kIsoBufferBytes - packet.Offset);
            // The first false from the parser stops the loop and fails the transfer.
            error = !dev->AssemblePacket(record->buffer + packet.Offset, length, false);
        }
    }
    if (!error) {
        // Every path returns STATUS_MORE_PROCESSING_REQUIRED, so the I/O manager stops completing
        // the IRP and the driver keeps it.
        KeInsertQueueDpc(&record->dpc, nullptr, nullptr);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Set first, so completions that arrive meanwhile count as errors. The flag is cleared and a
    // transport reset inserted only when RetireVideoRecord returns true.
    dev->pendingError = static_cast<LONG>(kResetKindTransport);
    if (io->RetireVideoRecord(record)) {
        dev->pendingError = 0;
        dev->InsertHwReset(kResetKindTransport);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS USBDEV::IsoIrpComplete_Bulk(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* record = static_cast<KT400_BULK_OBJECT*>(context);
    if (CIoIrp::ReleaseIfOrphaned(record)) return STATUS_MORE_PROCESSING_REQUIRED;
    USBDEV* dev = record->usbdev;
    CIoIrp* io = record->ioIrp;
    auto& transfer = record->urb->UrbBulkOrInterruptTransfer;
    bool error = dev->pendingError != 0 || !NT_SUCCESS(irp->IoStatus.Status) || !USBD_SUCCESS(transfer.Hdr.Status);
    if (ReadShared(io->videoState) == kPoolStopped) {
        io->RetireRecord(record, &io->videoInFlight, &io->videoStopped);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (!error && ReadShared(io->videoState) == kPoolRunning) {
        const ULONG length = std::min(transfer.TransferBufferLength, kBulkBufferBytes);
        // Empty transfers count only once the parser has left Searching. More than kEmptyBulkLimit
        // in a row fail the transfer, and any data resets the count.
        if (length == 0 && dev->parseState != ParseState::Searching) {
            error = ++dev->emptyTransfers > kEmptyBulkLimit;
        } else if (length != 0) {
            dev->emptyTransfers = 0;
        }
        // AssemblePacket returns false only for isochronous data, so its result is not needed
        // here.
        if (!error) dev->AssemblePacket(record->buffer, length, true);
        // Every kBulkRateCompletions completions, the frames published since the last measure give
        // the interval: 20 frames yields 10000000 / 20 = 500000, and none yields 0.
        if (++dev->bulkCompletions % kBulkRateCompletions == 0) {
            const ULONG frames = dev->framesPublished - dev->framesAtLastMeasure;
            dev->framesAtLastMeasure = dev->framesPublished;
            std::atomic_ref<LONGLONG>(dev->reportedFrameInterval).store(frames != 0 ? 10000000 / frames : 0);
        }
    }
    if (!error) {
        KeInsertQueueDpc(&record->dpc, nullptr, nullptr);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Cleared so the empty-transfer count starts fresh after the reset.
    dev->emptyTransfers = 0;
    dev->pendingError = static_cast<LONG>(kResetKindTransport);
    if (io->RetireVideoRecord(record)) {
        dev->pendingError = 0;
        dev->InsertHwReset(kResetKindTransport);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}
