// The sends a thread holds while it has a record other threads wait on (see sender.h): copied,
// in the order they were made, into a store of the thread's own, and made on its release.

#include <cstring>

#include "wire/netio/sender.h"

namespace {

struct QAVNetioHeldSend {
    QAVNetioSender *sender;
    REDAWeakReference destinationWRs[QAV_NETIO_SENDER_HELD_DESTINATIONS_MAX];
    int32_t destinationCount;
    int32_t transportPriority;
    int32_t offset;  // of the message's octets in the store
    int32_t length;
};

// One per thread; only that thread touches it. It has no destructor, so that it stays usable
// until the thread's very end: the store goes with QAVNetioSendHoldStoreRelease below.
struct QAVNetioSendHold {
    bool holding;
    bool ended;          // the store was released at the thread's end: nothing is held any more
    bool failed;         // a send held since the hold began returned FALSE
    int32_t count;       // sends held
    int32_t octetsUsed;  // by them
    char *octets;
    QAVNetioHeldSend sends[QAV_NETIO_SENDER_HELD_SENDS_MAX];
};

constinit thread_local QAVNetioSendHold QAVNetioSender_g_hold = {};

// Frees the thread's store when the thread ends. The main thread ends before the process's
// static destructors and exit handlers run, and those may still delete participants, which
// sends: a destructor on the hold itself would leave them a store already freed (its pointer
// reset is a store to a dead object, which the optimizer drops). Here the hold outlives the
// release, remembers it, and every send after it is made at once.
struct QAVNetioSendHoldStoreRelease {
    bool armed = false;
    QAVNetioSendHoldStoreRelease() = default;
    QAVNetioSendHoldStoreRelease(const QAVNetioSendHoldStoreRelease &) = delete;
    QAVNetioSendHoldStoreRelease &operator=(const QAVNetioSendHoldStoreRelease &) = delete;
    ~QAVNetioSendHoldStoreRelease() {
        QAVNetioSendHold &hold = QAVNetioSender_g_hold;
        delete[] hold.octets;
        hold.octets = nullptr;
        hold.count = 0;
        hold.octetsUsed = 0;
        hold.ended = true;
    }
};

thread_local QAVNetioSendHoldStoreRelease QAVNetioSender_g_holdStoreRelease;

int32_t QAVNetioSender_gatheredLength(const VORN_Transport_Buffer *buffers, int32_t bufferCount) {
    int64_t length = 0;
    for (int32_t i = 0; i < bufferCount; ++i) {
        length += buffers[i].length;
    }
    return length > QAV_NETIO_SENDER_HELD_OCTETS_MAX ? -1 : (int32_t)length;
}

// Makes every held send, in order, and empties the store: false when one returned false.
bool QAVNetioSender_makeHeld(QAVNetioSendHold &hold, REDAWorker *worker) {
    bool ok = true;
    for (int32_t i = 0; i < hold.count; ++i) {
        const QAVNetioHeldSend &s = hold.sends[i];
        const VORN_Transport_Buffer buffer = {(uint32_t)s.length, hold.octets + s.offset};
        if (!QAVNetioSender_sendNow(s.sender, nullptr, s.destinationWRs, s.destinationCount, &buffer, 1,
                                    s.transportPriority, worker)) {
            hold.failed = true;
            ok = false;
        }
    }
    hold.count = 0;
    hold.octetsUsed = 0;
    return ok;
}

// Keeps the send in the store: false when it cannot be held (it is then to be made at once, after
// what is held).
bool QAVNetioSender_keep(QAVNetioSendHold &hold, QAVNetioSender *sender,
                         const REDAWeakReference *destinationWRs, int32_t destinationCount,
                         const VORN_Transport_Buffer *buffers, int32_t bufferCount, int32_t transportPriority,
                         REDAWorker *worker) {
    // A group is walked when the send is made, and its owner changes it under its own exclusion,
    // which the holding thread has left by then: a group send is made at once.
    const int32_t length = QAVNetioSender_gatheredLength(buffers, bufferCount);
    if (hold.ended || destinationWRs == nullptr || length < 0 ||
        destinationCount > QAV_NETIO_SENDER_HELD_DESTINATIONS_MAX) {
        return false;
    }
    if (hold.octets == nullptr) {
        hold.octets = new (std::nothrow) char[QAV_NETIO_SENDER_HELD_OCTETS_MAX];
        if (hold.octets == nullptr) {
            return false;
        }
        // The release's first use on this thread registers its destructor.
        QAVNetioSender_g_holdStoreRelease.armed = true;
    }
    if (hold.count == QAV_NETIO_SENDER_HELD_SENDS_MAX ||
        QAV_NETIO_SENDER_HELD_OCTETS_MAX - hold.octetsUsed < length) {
        QAVNetioSender_makeHeld(hold, worker);
    }
    QAVNetioHeldSend &s = hold.sends[hold.count++];
    s.sender = sender;
    s.destinationCount = destinationCount;
    for (int32_t i = 0; i < s.destinationCount; ++i) {
        s.destinationWRs[i] = destinationWRs[i];
    }
    s.transportPriority = transportPriority;
    s.offset = hold.octetsUsed;
    s.length = length;
    char *to = hold.octets + hold.octetsUsed;
    for (int32_t i = 0; i < bufferCount; ++i) {
        memcpy(to, buffers[i].pointer, buffers[i].length);
        to += buffers[i].length;
    }
    hold.octetsUsed += length;
    return true;
}

}  // namespace

bool QAVNetioSender_send(QAVNetioSender *sender, QAVNetioDestinationGroup *group,
                         const REDAWeakReference *destinationWRs, int32_t destinationCount,
                         const VORN_Transport_Buffer *buffers, int32_t bufferCount, int32_t transportPriority,
                         REDAWorker *worker) {
    QAVNetioSendHold &hold = QAVNetioSender_g_hold;
    if (hold.holding) {
        if (QAVNetioSender_keep(hold, sender, destinationWRs, destinationCount, buffers, bufferCount,
                                transportPriority, worker)) {
            return true;
        }
        QAVNetioSender_makeHeld(hold, worker);
    }
    return QAVNetioSender_sendNow(sender, group, destinationWRs, destinationCount, buffers, bufferCount,
                                  transportPriority, worker);
}

bool QAVNetioSender_holdSends(void) {
    QAVNetioSendHold &hold = QAVNetioSender_g_hold;
    if (hold.holding) {
        return false;
    }
    hold.holding = true;
    hold.failed = false;
    return true;
}

bool QAVNetioSender_sendHeld(REDAWorker *worker) {
    return QAVNetioSender_makeHeld(QAVNetioSender_g_hold, worker);
}

bool QAVNetioSender_releaseSends(REDAWorker *worker) {
    QAVNetioSendHold &hold = QAVNetioSender_g_hold;
    if (!hold.holding) {
        return true;
    }
    QAVNetioSender_makeHeld(hold, worker);
    hold.holding = false;
    return !hold.failed;
}

bool QAVNetioSender_isHoldingSends(void) {
    return QAVNetioSender_g_hold.holding;
}

bool QAVNetioSender_hasHeldSends(void) {
    return QAVNetioSender_g_hold.count > 0;
}
