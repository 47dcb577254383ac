// Walks an input message as the receiver does: message header, then every
// submessage header, then the body reader of each kind.
//
// The message lies in a buffer of exactly its size, so a read past it is caught by
// the address sanitizer. Every window a reader hands out must lie inside its
// submessage, and every body that is accepted must survive being written again and
// read back unchanged; any disagreement traps.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wire/mig/entity_submessage.h"
#include "wire/mig/submessage_format.h"

namespace {

// Each rule of this target goes through here. The trap ends the run on the spot, whereas input a
// reader merely refuses makes the callers return without reaching it.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// An empty window passes wherever it points, null included, so a reader need not set a pointer for
// absent data. For the rest, the pointer is compared with both ends before the subtraction, which
// keeps end - window from going negative. With a 10-octet range, a window at offset 6 passes with
// length 4 and fails with length 5.
bool inside(const char *window, int32_t length, const char *start, const char *end) {
    return length >= 0 && (length == 0 || (window >= start && window <= end && length <= end - window));
}

bool sameSn(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return a.high == b.high && a.low == b.low;
}

// Compares the base, the bit count and then just the numBits bits in use. Bits past numBits are
// ignored, because the caller's record may hold indeterminate words there: the ack, nack and gap
// records are not cleared before they are read.
bool sameSet(const MIGSequenceNumberSet &a, const MIGSequenceNumberSet &b) {
    if (!sameSn(a.base, b.base) || a.numBits != b.numBits) {
        return false;
    }
    for (int32_t i = 0; i < a.numBits; ++i) {
        // Bit 0 is the most significant bit of word 0. For i = 33 the word is 1 and the mask
        // 0x40000000.
        const uint32_t mask = 0x80000000u >> (i % 32);
        if ((a.bitmap[i / 32] & mask) != (b.bitmap[i / 32] & mask)) {
            return false;
        }
    }
    return true;
}

// Walks a buffer holding exactly one submessage written by one of our writers.
MIGSubmessageBody rereadBody(const char *octets, int32_t length) {
    // The allocation ends with the submessage's last octet, so the address sanitizer sees a reader
    // that runs past what the writer produced.
    std::unique_ptr<char[]> message(new char[MIG_RTPS_MESSAGE_HEADER_SIZE + length]);
    // A zeroed header is enough: the walk is started directly, without
    // MIGMessageHeader_deserialize, and the header just fills its place before the submessage.
    memset(message.get(), 0, MIG_RTPS_MESSAGE_HEADER_SIZE);
    memcpy(message.get() + MIG_RTPS_MESSAGE_HEADER_SIZE, octets, (size_t)length);
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, message.get(), MIG_RTPS_MESSAGE_HEADER_SIZE + length);
    MIGSubmessage submessage;
    check(MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE);
    MIGSubmessageBody body;
    check(MIGSubmessageBody_deserialize(&body, &submessage) == 1);
    // The body points into the temporary message; callers use only its fields that
    // do not point (ids, flags) or re-read at once through the helpers below.
    return body;
}

// Writes an accepted record into a scratch buffer, frames the result as a message of one
// submessage, and takes it through the same walk and body reader as the input. The caller supplies
// the comparison, since a bytewise one would also compare padding and unused bitmap words.
template <class Record, class Writer, class Reader, class Same>
void roundTrip(const Record &record, Writer write, Reader read, Same same) {
    char buffer[512];
    char *cursor = buffer;
    if (!write(record, &cursor, buffer + sizeof(buffer))) {
        return;  // a record the writers refuse (e.g. a kind they never write)
    }
    // The writer reports its length by moving the cursor, so a cursor that did not match the
    // octets written would show up as a bad frame in the walk below.
    const int32_t length = (int32_t)(cursor - buffer);
    std::unique_ptr<char[]> message(new char[MIG_RTPS_MESSAGE_HEADER_SIZE + length]);
    memset(message.get(), 0, MIG_RTPS_MESSAGE_HEADER_SIZE);
    memcpy(message.get() + MIG_RTPS_MESSAGE_HEADER_SIZE, buffer, (size_t)length);
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, message.get(), MIG_RTPS_MESSAGE_HEADER_SIZE + length);
    MIGSubmessage submessage;
    check(MIGMessageWalk_next(&walk, &submessage) == MIG_MESSAGE_WALK_SUBMESSAGE);
    MIGSubmessageBody body;
    check(MIGSubmessageBody_deserialize(&body, &submessage) == 1);
    Record again;
    // A field the reader leaves unset is zero here rather than indeterminate, so the comparison
    // gives the same answer on every run.
    memset(&again, 0, sizeof(again));
    check(read(&again, &body) == 1);
    check(same(record, again));
}

// Reads the part common to entity submessages, then the record of the specific kind. A refusal at
// either stage is a normal outcome for arbitrary input; what was accepted must pass the checks.
void readEntitySubmessage(const MIGSubmessage &submessage) {
    MIGSubmessageBody body;
    if (!MIGSubmessageBody_deserialize(&body, &submessage)) {
        return;
    }
    // The limit comes from the frame the walk found, not from the body reader's own
    // remainingLength, so that a wrong length there cannot vouch for itself.
    const char *end = submessage.body + submessage.bodyLength;
    check(inside(body.position, body.remainingLength, submessage.body, end));
    const uint8_t id = body.submessageId;
    const uint8_t flags = body.flags;
    switch (id) {
        case MIG_SUBMESSAGE_ID_ACK:
        case MIG_SUBMESSAGE_ID_ACK_BATCH:
        case MIG_SUBMESSAGE_ID_ACK_SESSION: {
            MIGAckSubmessage ack;
            if (MIGAckSubmessage_deserialize(&ack, &body)) {
                // The three ack kinds share one record that does not carry the kind, so the writer
                // is given the id and flags of the input to produce the same form again.
                roundTrip(
                    ack,
                    [&](const MIGAckSubmessage &r, char **c, const char *e) {
                        return MIGAckSubmessage_serialize(&r, id, flags, c, e);
                    },
                    MIGAckSubmessage_deserialize,
                    [](const MIGAckSubmessage &a, const MIGAckSubmessage &b) {
                        return a.readerId == b.readerId && a.writerId == b.writerId && a.count == b.count &&
                               sameSet(a.readerSnState, b.readerSnState);
                    });
            }
            break;
        }
        case MIG_SUBMESSAGE_ID_NACK_FRAG: {
            MIGNackFragSubmessage nack;
            if (MIGNackFragSubmessage_deserialize(&nack, &body)) {
                roundTrip(
                    nack,
                    [&](const MIGNackFragSubmessage &r, char **c, const char *e) {
                        return MIGNackFragSubmessage_serialize(&r, flags, c, e);
                    },
                    MIGNackFragSubmessage_deserialize,
                    [](const MIGNackFragSubmessage &a, const MIGNackFragSubmessage &b) {
                        // The fragment numbers are held in the same set type as sequence numbers,
                        // which is why sameSet serves for both.
                        return a.readerId == b.readerId && a.writerId == b.writerId && a.count == b.count &&
                               sameSn(a.writerSn, b.writerSn) &&
                               sameSet(a.fragmentNumberState, b.fragmentNumberState);
                    });
            }
            break;
        }
        case MIG_SUBMESSAGE_ID_GAP: {
            MIGGapSubmessage gap;
            if (MIGGapSubmessage_deserialize(&gap, &body)) {
                roundTrip(
                    gap,
                    [&](const MIGGapSubmessage &r, char **c, const char *e) {
                        return MIGGapSubmessage_serialize(&r, flags, c, e);
                    },
                    MIGGapSubmessage_deserialize,
                    [](const MIGGapSubmessage &a, const MIGGapSubmessage &b) {
                        return a.readerId == b.readerId && a.writerId == b.writerId &&
                               sameSn(a.gapStart, b.gapStart) && sameSet(a.gapList, b.gapList);
                    });
            }
            break;
        }
        case MIG_SUBMESSAGE_ID_HEARTBEAT:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_BATCH:
        case MIG_SUBMESSAGE_ID_HEARTBEAT_SESSION: {
            MIGHeartbeatSubmessage heartbeat;
            // The comparison below reads the virtual sequence numbers whatever the heartbeat kind.
            // If the reader leaves them unset they are zero here and in roundTrip's cleared copy,
            // and so agree; without this they would be indeterminate and could trap on sound
            // input.
            memset(&heartbeat, 0, sizeof(heartbeat));
            if (MIGHeartbeatSubmessage_deserialize(&heartbeat, &body)) {
                roundTrip(
                    heartbeat,
                    [&](const MIGHeartbeatSubmessage &r, char **c, const char *e) {
                        return MIGHeartbeatSubmessage_serialize(&r, id, flags, c, e);
                    },
                    MIGHeartbeatSubmessage_deserialize,
                    [](const MIGHeartbeatSubmessage &a, const MIGHeartbeatSubmessage &b) {
                        return a.readerId == b.readerId && a.writerId == b.writerId && a.count == b.count &&
                               sameSn(a.firstSn, b.firstSn) && sameSn(a.lastSn, b.lastSn) &&
                               sameSn(a.firstVirtualSn, b.firstVirtualSn) &&
                               sameSn(a.lastVirtualSn, b.lastVirtualSn);
                    });
            }
            break;
        }
        default:
            // Data kinds are recognised by a predicate instead of case labels. An id that is
            // neither listed above nor data has had its common part checked and is otherwise
            // ignored.
            if (MIGSubmessageId_isData(id)) {
                MIGDataSubmessage data;
                if (MIGDataSubmessage_deserialize(&data, &body)) {
                    // Both windows are held to the range from body.position on, not from the start
                    // of the body, so one that reaches back into octets before that position fails
                    // too.
                    check(inside(data.inlineQos, data.inlineQosLength, body.position, end));
                    check(inside(data.serializedData, data.serializedDataLength, body.position, end));
                    // The fixed part written again reads back the same addressing fields.
                    char fixed[64];
                    char *cursor = fixed;
                    // The length passed leaves out the 4-octet submessage header that the fixed
                    // part's size includes: a fixed part of 24 octets is announced as 20. The walk
                    // in rereadBody then finds a submessage that ends exactly where the buffer
                    // does.
                    check(MIGDataSubmessage_serializeFixedPart(
                              &data, id, flags, (uint16_t)(MIGDataSubmessage_getFixedPartSize(id) - 4),
                              &cursor, fixed + sizeof(fixed)) == 1);
                    const MIGSubmessageBody again = rereadBody(fixed, (int32_t)(cursor - fixed));
                    // Just plain values are compared, because the buffer that again.position
                    // points into was freed when rereadBody returned.
                    check(again.extraFlags == data.extraFlags && again.readerId == data.readerId &&
                          again.writerId == data.writerId && again.flags == flags);
                }
            }
            break;
    }
}

// These kinds are read straight from the submessage, without the MIGSubmessageBody step. Timestamp
// and destination are also written again; for the source and reply kinds the reader is simply run,
// with the sanitizer watching its accesses.
void readInfoSubmessage(const MIGSubmessage &submessage) {
    switch (submessage.submessageId) {
        case MIG_SUBMESSAGE_ID_INFO_TS: {
            MIGInfoTimestampSubmessage info;
            if (MIGInfoTimestampSubmessage_deserialize(&info, &submessage)) {
                char buffer[16];
                char *cursor = buffer;
                check(MIGInfoTimestampSubmessage_serialize(&info, submessage.flags, &cursor, buffer + 16) ==
                      1);
                // A 4-octet submessage header, followed by an 8-octet timestamp unless the
                // submessage invalidates the current one: 4 or 4 + 8 = 12.
                check(cursor - buffer == (info.invalidate ? 4 : 12));
            }
            break;
        }
        case MIG_SUBMESSAGE_ID_INFO_DST: {
            MIGInfoDestinationSubmessage info;
            if (MIGInfoDestinationSubmessage_deserialize(&info, &submessage)) {
                char buffer[16];
                char *cursor = buffer;
                check(MIGInfoDestinationSubmessage_serialize(&info, submessage.flags, &cursor, buffer + 16) ==
                      1);
                // Header and prefix fill the buffer exactly, 4 + 12 = 16. Comparing with the
                // input's own octets, instead of reading back, also catches a mistake that the
                // reader and the writer make alike.
                check(memcmp(buffer + 4, submessage.body, 12) == 0);
            }
            break;
        }
        case MIG_SUBMESSAGE_ID_INFO_SRC: {
            MIGInfoSourceSubmessage info;
            MIGInfoSourceSubmessage_deserialize(&info, &submessage);
            break;
        }
        case MIG_SUBMESSAGE_ID_INFO_REPLY_IP4: {
            MIGInfoReplySubmessage info;
            MIGInfoReplySubmessage_deserializeIp4(&info, &submessage);
            break;
        }
        case MIG_SUBMESSAGE_ID_INFO_REPLY: {
            MIGInfoReplySubmessage info;
            MIGInfoReplySubmessage_deserialize(&info, &submessage);
            break;
        }
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The limit of 1 MiB keeps the casts of size to int32_t below exact.
    if (size > 0x100000) {
        return 0;
    }
    std::unique_ptr<char[]> message(new char[size > 0 ? size : 1]);
    memcpy(message.get(), data, size);
    const char *end = message.get() + size;

    MIGMessageHeader header;
    if (MIGMessageHeader_deserialize(&header, message.get(), (int32_t)size) != MIG_MESSAGE_HEADER_OK) {
        return 0;
    }
    MIGMessageWalk walk;
    MIGMessageWalk_start(&walk, message.get(), (int32_t)size);
    MIGSubmessage submessage;
    int result;
    // The result is kept after the loop because the walk can stop in more than one way, and the
    // last check needs to know which.
    while ((result = MIGMessageWalk_next(&walk, &submessage)) == MIG_MESSAGE_WALK_SUBMESSAGE) {
        check(inside(submessage.body, submessage.bodyLength, message.get(), end));
        // On return the walk already stands at the end of this body, where the next submessage
        // header begins, so no octets are skipped or read twice between submessages.
        check(walk.position == submessage.body + submessage.bodyLength);
        if (MIGSubmessageId_isEntityAddressed(submessage.submessageId)) {
            readEntitySubmessage(submessage);
        } else {
            readInfoSubmessage(submessage);
        }
    }
    // A broken frame leaves the walk where it is.
    const char *stopped = walk.position;
    // Stopping must be final: a further call gives the same result and does not move, so a caller
    // that asks again cannot resume in the middle of a broken frame.
    check(MIGMessageWalk_next(&walk, &submessage) == result && walk.position == stopped);
    return 0;
}
