// The slots of lent receive loops (see receive_lend.h).
//
// A slot's word: bits 0-1 the mode, bit 2 wanted, bit 3 "the owner sleeps until woken", bits
// 8-31 the generation. Only the owner moves a slot out of free, into lent, and out of lent
// back to owned; only a waiter moves it from lent to guest, and the guest out of guest. Every
// move is a compare-and-swap on the whole word, so a stale handle (another generation) never
// moves it. A waker pins the slot before it looks at the word and unpins after its send: the
// guest and the owner wait for no pin after they leave guest and before the slot is freed,
// so the transport a waker sends through outlives the send (the facade, and its transports,
// go only after the owner has freed its slot).

#include "commend/facade/receive_lend.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "commend/facade/facade.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/port/sync.h"
#include "wire/transports/shmem.h"
#include "wire/transports/udpv4.h"

namespace {

constexpr uint32_t COMMENDReceiveLend_MODE_MASK = 0x3;
constexpr uint32_t COMMENDReceiveLend_MODE_FREE = 0;
constexpr uint32_t COMMENDReceiveLend_MODE_OWNED = 1;
constexpr uint32_t COMMENDReceiveLend_MODE_LENT = 2;
constexpr uint32_t COMMENDReceiveLend_MODE_GUEST = 3;
constexpr uint32_t COMMENDReceiveLend_WANTED = 0x4;
constexpr uint32_t COMMENDReceiveLend_OWNER_SLEEPS = 0x8;
constexpr uint32_t COMMENDReceiveLend_GENERATION_MASK = 0xffffff00u;
constexpr uint32_t COMMENDReceiveLend_SLOT_COUNT = 256;  // the handle's low octet

// The owner's sleep while lent: how late it notices a loop left idle or a deadline that came
// after it went to sleep.
constexpr uint32_t COMMENDReceiveLend_SLICE_MILLISECONDS = 1;
// A guest that stays in this long (one long wait) lets its owner sleep until woken.
constexpr int64_t COMMENDReceiveLend_LONG_GUEST_NANOSECONDS = 20000000;

// Wakes the thread blocked in the receive of a transport's resource by port.
typedef bool (*COMMENDReceiveLendWakeFunction)(VORN_Transport_Plugin *transport, int32_t port);

// The transports whose receive a thread can be woken out of by port.
struct COMMENDReceiveLendWaker {
    bool (*getWakePort)(VORN_Transport_Plugin *transport, VORN_Transport_RecvResource resource,
                        int32_t *port);
    COMMENDReceiveLendWakeFunction wake;
};
constexpr COMMENDReceiveLendWaker COMMENDReceiveLend_WAKERS[] = {
    {VORN_Transport_UDPv4_getWakePort, VORN_Transport_UDPv4_wakeReceive},
    {VORN_Transport_Shmem_getWakePort, VORN_Transport_Shmem_wakeReceive},
};

struct alignas(64) COMMENDReceiveLendSlot {
    std::atomic<int32_t> word;           // a futex word: the owner sleeps on it while lent
    std::atomic<uint32_t> entries;       // guest entries, by which the owner sees a loop in use
    std::atomic<int32_t> pins;           // wakers between their look at the word and their send
    std::atomic<int32_t> outside;        // waiters that wait as before, relying on the loop's receive
    std::atomic<int64_t> guestDeadline;  // of the guest inside; INT64_MAX: none
    // How a waker wakes the guest out of its receive: the claimed resource's transport and port
    // (a datagram to the port on loopback, or a shared-memory port's flag and semaphore); written
    // by the thread that runs the loop whenever its claim changed.
    std::atomic<VORN_Transport_Plugin *> wakeTransport;
    std::atomic<int32_t> wakePort;
    std::atomic<COMMENDReceiveLendWakeFunction> wake;
    COMMENDActiveFacadeReceiverContext *context;  // the owner's; written before the slot opens
};

COMMENDReceiveLendSlot COMMENDReceiveLend_g_slots[COMMENDReceiveLend_SLOT_COUNT];

// The loop this thread runs now: its own as a receive thread, or the one it is a guest of.
constinit thread_local uint32_t COMMENDReceiveLend_g_threadHandle = 0;
std::atomic<int64_t> COMMENDReceiveLend_g_idleNanoseconds{COMMEND_RECEIVE_LEND_IDLE_NANOSECONDS};

inline uint32_t COMMENDReceiveLend_load(const COMMENDReceiveLendSlot *slot,
                                        std::memory_order order = std::memory_order_acquire) {
    return static_cast<uint32_t>(slot->word.load(order));
}

inline bool COMMENDReceiveLend_cas(COMMENDReceiveLendSlot *slot, uint32_t *seen, uint32_t next) {
    int32_t expected = static_cast<int32_t>(*seen);
    const bool done = slot->word.compare_exchange_strong(
        expected, static_cast<int32_t>(next), std::memory_order_acq_rel, std::memory_order_acquire);
    *seen = static_cast<uint32_t>(expected);
    return done;
}

// The slot a handle names, or NULL for 0.
inline COMMENDReceiveLendSlot *COMMENDReceiveLend_slotOf(uint32_t handle) {
    return handle == 0 ? nullptr : &COMMENDReceiveLend_g_slots[handle & ~COMMENDReceiveLend_GENERATION_MASK];
}

inline bool COMMENDReceiveLend_names(uint32_t word, uint32_t handle) {
    return (word & COMMENDReceiveLend_GENERATION_MASK) == (handle & COMMENDReceiveLend_GENERATION_MASK);
}

inline uint32_t COMMENDReceiveLend_mode(uint32_t word) {
    return word & COMMENDReceiveLend_MODE_MASK;
}

inline uint32_t COMMENDReceiveLend_withMode(uint32_t word, uint32_t mode) {
    return (word & ~COMMENDReceiveLend_MODE_MASK) | mode;
}

void COMMENDReceiveLend_sleep(COMMENDReceiveLendSlot *slot, uint32_t seen, uint32_t milliseconds) {
    QAVPortWord_waitWhileEqual(&slot->word, static_cast<int32_t>(seen), milliseconds);
}

void COMMENDReceiveLend_wakeOwner(COMMENDReceiveLendSlot *slot) {
    QAVPortWord_wakeAll(&slot->word);
}

void COMMENDReceiveLend_awaitNoPin(COMMENDReceiveLendSlot *slot) {
    // A read-modify-write, against the waker's on the word (see COMMENDReceiveLend_sendWake).
    while (slot->pins.fetch_add(0, std::memory_order_acq_rel) != 0) {
        QAVOsapiThread_yield();
    }
}

// The claimed resource's wake-up target into the slot; false when it has none (no claim, or a
// resource a datagram cannot wake).
bool COMMENDReceiveLend_noteWakeTarget(COMMENDReceiveLendSlot *slot,
                                       const COMMENDActiveFacadeReceiverContext *context) {
    if (!QAVNetioTables_isValidWR(&context->claim.resourceWR)) {
        return false;
    }
    VORN_Transport_Plugin *transport = context->claim.resource.transport;
    for (const COMMENDReceiveLendWaker &waker : COMMENDReceiveLend_WAKERS) {
        int32_t port = 0;
        if (!waker.getWakePort(transport, context->claim.resource.resourceStorage, &port)) {
            continue;
        }
        if (slot->wakePort.load(std::memory_order_relaxed) != port ||
            slot->wakeTransport.load(std::memory_order_relaxed) != transport) {
            slot->wakePort.store(port, std::memory_order_relaxed);
            slot->wake.store(waker.wake, std::memory_order_relaxed);
            slot->wakeTransport.store(transport, std::memory_order_release);
        }
        return true;
    }
    return false;
}

// Wakes the guest of handle out of its receive, if it is inside (pinned meanwhile).
void COMMENDReceiveLend_sendWake(COMMENDReceiveLendSlot *slot, uint32_t handle) {
    // Pin, then read the word by a read-modify-write: either it reads the move out of guest
    // (and sends nothing), or that move reads after it, and the mover's look at the pins after
    // the move sees this pin and waits for it.
    slot->pins.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t word = static_cast<uint32_t>(slot->word.fetch_or(0, std::memory_order_seq_cst));
    if (COMMENDReceiveLend_names(word, handle) &&
        COMMENDReceiveLend_mode(word) == COMMENDReceiveLend_MODE_GUEST) {
        VORN_Transport_Plugin *transport = slot->wakeTransport.load(std::memory_order_acquire);
        if (transport != nullptr) {
            (void)slot->wake.load(std::memory_order_relaxed)(transport,
                                                             slot->wakePort.load(std::memory_order_relaxed));
        }
    }
    slot->pins.fetch_sub(1, std::memory_order_release);
}

// Just moved into lent (lent, the word then): a waiter that counted itself as relying on the
// loop's receive meanwhile is either seen here, and the loop goes back to its thread (unless a
// guest came in, who gives it back when it leaves, the count not being 0), or sees the loop
// lent and comes in (COMMENDReceiveLend_beginGuest counts itself, then looks at the word, both
// by read-modify-writes, as this looks at the count). Whether the loop stays lent.
bool COMMENDReceiveLend_staysLent(COMMENDReceiveLendSlot *slot, uint32_t lent) {
    if (slot->outside.fetch_add(0, std::memory_order_seq_cst) == 0) {
        return true;
    }
    return !COMMENDReceiveLend_cas(slot, &lent,
                                   COMMENDReceiveLend_withMode(lent, COMMENDReceiveLend_MODE_OWNED));
}

// Moves the loop back to owned from wherever it is, waiting for a guest inside to leave.
void COMMENDReceiveLend_takeBack(COMMENDReceiveLendSlot *slot) {
    uint32_t word = COMMENDReceiveLend_load(slot);
    for (;;) {
        const uint32_t mode = COMMENDReceiveLend_mode(word);
        if (mode == COMMENDReceiveLend_MODE_GUEST) {
            const uint32_t sleeping = word | COMMENDReceiveLend_OWNER_SLEEPS;
            if (word == sleeping || COMMENDReceiveLend_cas(slot, &word, sleeping)) {
                COMMENDReceiveLend_sleep(slot, sleeping, COMMENDReceiveLend_SLICE_MILLISECONDS);
                word = COMMENDReceiveLend_load(slot);
            }
            continue;
        }
        const uint32_t owned =
            COMMENDReceiveLend_withMode(word & ~(COMMENDReceiveLend_WANTED | COMMENDReceiveLend_OWNER_SLEEPS),
                                        COMMENDReceiveLend_MODE_OWNED);
        if (word == owned || COMMENDReceiveLend_cas(slot, &word, owned)) {
            return;
        }
    }
}

// What the parked owner does next, from one look at the slot.
struct COMMENDReceiveLendWatch {
    uint32_t lastEntries;
    int64_t quietSince;       // since when no guest came in
    uint32_t wokeForEntries;  // the guest entry the deadline's wake-up was sent for
    bool woke;
};

// One look of the parked owner: true when the loop is its own again; else it sleeps.
bool COMMENDReceiveLend_watchOnce(COMMENDReceiveLendSlot *slot, COMMENDReceiveLendWatch *watch) {
    const COMMENDActiveFacade *facade = slot->context->facade;
    if ((facade->state.load() & COMMENDActiveFacade_STATE_RUNNING) == 0) {
        COMMENDReceiveLend_takeBack(slot);
        return true;
    }
    uint32_t word = COMMENDReceiveLend_load(slot);
    const int64_t now = QAVOsapiSemaphore_now();
    const uint32_t entries = slot->entries.load(std::memory_order_relaxed);
    if (entries != watch->lastEntries) {
        watch->lastEntries = entries;
        watch->quietSince = now;
    }
    const uint32_t mode = COMMENDReceiveLend_mode(word);
    if (mode == COMMENDReceiveLend_MODE_OWNED) {
        return true;  // a guest gave it back
    }
    if (mode == COMMENDReceiveLend_MODE_LENT) {
        if (now - watch->quietSince >= COMMENDReceiveLend_g_idleNanoseconds.load(std::memory_order_relaxed)) {
            const uint32_t owned = COMMENDReceiveLend_withMode(word & ~COMMENDReceiveLend_OWNER_SLEEPS,
                                                               COMMENDReceiveLend_MODE_OWNED);
            return COMMENDReceiveLend_cas(slot, &word, owned);  // else a guest came in: look again
        }
        COMMENDReceiveLend_sleep(slot, word, COMMENDReceiveLend_SLICE_MILLISECONDS);
        return false;
    }
    // A guest is inside: wake it at its deadline; sleep until it leaves once it stays long.
    const int64_t deadline = slot->guestDeadline.load(std::memory_order_relaxed);
    if (deadline <= now) {
        if (!watch->woke || watch->wokeForEntries != entries) {
            COMMENDReceiveLend_sendWake(slot, static_cast<uint32_t>(slot - COMMENDReceiveLend_g_slots) |
                                                  (word & COMMENDReceiveLend_GENERATION_MASK));
            watch->woke = true;
            watch->wokeForEntries = entries;
        }
        COMMENDReceiveLend_sleep(slot, word, COMMENDReceiveLend_SLICE_MILLISECONDS);
        return false;
    }
    uint32_t milliseconds = COMMENDReceiveLend_SLICE_MILLISECONDS;
    if (now - watch->quietSince >= COMMENDReceiveLend_LONG_GUEST_NANOSECONDS) {
        const uint32_t sleeping = word | COMMENDReceiveLend_OWNER_SLEEPS;
        if (word != sleeping && !COMMENDReceiveLend_cas(slot, &word, sleeping)) {
            return false;  // the guest moved: look again
        }
        word = sleeping;
        const int64_t left = deadline == INT64_MAX ? -1 : (deadline - now + 999999) / 1000000;
        milliseconds = left < 0 || left >= UINT32_MAX ? QAVPort_WAIT_FOREVER : static_cast<uint32_t>(left);
    }
    COMMENDReceiveLend_sleep(slot, word, milliseconds);
    return false;
}

}  // namespace

uint32_t COMMENDReceiveLend_open(COMMENDActiveFacadeReceiverContext *context) {
    for (uint32_t index = 0; index < COMMENDReceiveLend_SLOT_COUNT; ++index) {
        COMMENDReceiveLendSlot *slot = &COMMENDReceiveLend_g_slots[index];
        uint32_t word = COMMENDReceiveLend_load(slot, std::memory_order_relaxed);
        if (COMMENDReceiveLend_mode(word) != COMMENDReceiveLend_MODE_FREE) {
            continue;
        }
        uint32_t generation = (word & COMMENDReceiveLend_GENERATION_MASK) + 0x100u;
        if (generation == 0) {
            generation = 0x100u;  // a handle is never 0
        }
        // Claim the slot first (owned, no waiter can enter an owned loop), then fill it.
        if (!COMMENDReceiveLend_cas(slot, &word, generation | COMMENDReceiveLend_MODE_OWNED)) {
            continue;
        }
        slot->context = context;
        slot->entries.store(0, std::memory_order_relaxed);
        slot->outside.store(0, std::memory_order_relaxed);
        slot->guestDeadline.store(INT64_MAX, std::memory_order_relaxed);
        slot->wakeTransport.store(nullptr, std::memory_order_relaxed);
        slot->wake.store(nullptr, std::memory_order_relaxed);
        slot->wakePort.store(0, std::memory_order_relaxed);
        const uint32_t handle = generation | index;
        COMMENDReceiveLend_g_threadHandle = handle;
        return handle;
    }
    return 0;
}

bool COMMENDReceiveLend_shouldLend(uint32_t handle) {
    const COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    return slot != nullptr &&
           (COMMENDReceiveLend_load(slot, std::memory_order_relaxed) & COMMENDReceiveLend_WANTED) != 0 &&
           slot->outside.load(std::memory_order_relaxed) == 0;
}

void COMMENDReceiveLend_lendWhileWanted(uint32_t handle) {
    COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    if (slot == nullptr) {
        return;
    }
    const bool wakeable = COMMENDReceiveLend_noteWakeTarget(slot, slot->context);
    // Only the owner changes an owned word, but for the wanted bit, which only waiters set.
    uint32_t word = COMMENDReceiveLend_load(slot);
    uint32_t next = 0;
    do {
        next = wakeable ? COMMENDReceiveLend_withMode(word & ~COMMENDReceiveLend_WANTED,
                                                      COMMENDReceiveLend_MODE_LENT)
                        : word & ~COMMENDReceiveLend_WANTED;
    } while (!COMMENDReceiveLend_cas(slot, &word, next));
    if (!wakeable) {
        return;
    }
    if (!COMMENDReceiveLend_staysLent(slot, next)) {
        return;
    }
    COMMENDReceiveLendWatch watch = {slot->entries.load(std::memory_order_relaxed), QAVOsapiSemaphore_now(),
                                     0, false};
    while (!COMMENDReceiveLend_watchOnce(slot, &watch)) {
    }
}

void COMMENDReceiveLend_close(uint32_t handle) {
    COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    if (slot == nullptr) {
        return;
    }
    COMMENDReceiveLend_takeBack(slot);
    uint32_t word = COMMENDReceiveLend_load(slot);
    while (!COMMENDReceiveLend_cas(slot, &word, word & COMMENDReceiveLend_GENERATION_MASK)) {
    }
    COMMENDReceiveLend_awaitNoPin(slot);
    if (COMMENDReceiveLend_g_threadHandle == handle) {
        COMMENDReceiveLend_g_threadHandle = 0;
    }
}

uint32_t COMMENDReceiveLend_currentHandle() {
    return COMMENDReceiveLend_g_threadHandle;
}

COMMENDActiveFacadeReceiverContext *COMMENDReceiveLend_beginGuest(uint32_t handle, int64_t deadline,
                                                                  bool *outside) {
    *outside = false;
    COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    if (slot == nullptr || COMMENDReceiveLend_g_threadHandle != 0) {
        return nullptr;
    }
    uint32_t word = COMMENDReceiveLend_load(slot);
    for (;;) {
        if (!COMMENDReceiveLend_names(word, handle)) {
            return nullptr;
        }
        const uint32_t mode = COMMENDReceiveLend_mode(word);
        if (mode == COMMENDReceiveLend_MODE_OWNED && (word & COMMENDReceiveLend_WANTED) == 0 &&
            !COMMENDReceiveLend_cas(slot, &word, word | COMMENDReceiveLend_WANTED)) {
            continue;
        }
        if (mode == COMMENDReceiveLend_MODE_OWNED || mode == COMMENDReceiveLend_MODE_GUEST) {
            // Counted before the look again: the owner that lends meanwhile sees the count, or
            // this look sees the loop lent (and comes in after all).
            slot->outside.fetch_add(1, std::memory_order_seq_cst);
            word = static_cast<uint32_t>(slot->word.fetch_or(0, std::memory_order_seq_cst));
            const bool lent = COMMENDReceiveLend_mode(word) == COMMENDReceiveLend_MODE_LENT;
            if (COMMENDReceiveLend_names(word, handle) && !lent) {
                *outside = true;
                return nullptr;
            }
            slot->outside.fetch_sub(1, std::memory_order_seq_cst);
            continue;  // lent after all, or the thread ended (the look at the top says which)
        }
        if (mode != COMMENDReceiveLend_MODE_LENT) {
            return nullptr;  // the thread ended
        }
        // The deadline is there before the owner can see a guest.
        slot->guestDeadline.store(deadline, std::memory_order_relaxed);
        const uint32_t guest = COMMENDReceiveLend_withMode(word & ~COMMENDReceiveLend_OWNER_SLEEPS,
                                                           COMMENDReceiveLend_MODE_GUEST);
        if (COMMENDReceiveLend_cas(slot, &word, guest)) {
            break;
        }
    }
    slot->entries.fetch_add(1, std::memory_order_relaxed);
    COMMENDReceiveLend_g_threadHandle = handle;
    return slot->context;
}

int32_t COMMENDReceiveLend_receiveAsGuest(uint32_t handle, COMMENDActiveFacadeReceiverContext *context) {
    COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    if ((context->facade->state.load() & COMMENDActiveFacade_STATE_RUNNING) == 0) {
        return -1;
    }
    // A claim given back by the last pass (woken) is taken again by this one, normally on the
    // same port; a resource no datagram can wake is not received on by a guest.
    if (QAVNetioTables_isValidWR(&context->claim.resourceWR) &&
        !COMMENDReceiveLend_noteWakeTarget(slot, context)) {
        return -1;
    }
    const int32_t received = COMMENDActiveFacadeReceiver_receiveOnce(context);
    if (received < 0 && (context->facade->state.load() & COMMENDActiveFacade_STATE_RUNNING) == 0) {
        return -1;
    }
    return received > 0 ? 1 : 0;
}

void COMMENDReceiveLend_leaveOutside(uint32_t handle) {
    COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    if (slot != nullptr) {
        slot->outside.fetch_sub(1, std::memory_order_relaxed);
    }
}

void COMMENDReceiveLend_endGuest(uint32_t handle, bool giveBack) {
    COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    if (slot == nullptr || COMMENDReceiveLend_g_threadHandle != handle) {
        return;
    }
    giveBack = giveBack || slot->outside.load(std::memory_order_seq_cst) != 0;
    COMMENDReceiveLend_g_threadHandle = 0;
    slot->guestDeadline.store(INT64_MAX, std::memory_order_relaxed);
    uint32_t word = COMMENDReceiveLend_load(slot);
    uint32_t next = 0;
    do {
        next = COMMENDReceiveLend_withMode(
            word & ~COMMENDReceiveLend_OWNER_SLEEPS,
            giveBack ? COMMENDReceiveLend_MODE_OWNED : COMMENDReceiveLend_MODE_LENT);
    } while (!COMMENDReceiveLend_cas(slot, &word, next));
    if (!giveBack) {
        giveBack = !COMMENDReceiveLend_staysLent(slot, next);
    }
    COMMENDReceiveLend_awaitNoPin(slot);
    if (giveBack || (word & COMMENDReceiveLend_OWNER_SLEEPS) != 0) {
        COMMENDReceiveLend_wakeOwner(slot);
    }
}

void COMMENDReceiveLend_wakeGuest(uint32_t handle) {
    COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    if (slot != nullptr && COMMENDReceiveLend_g_threadHandle != handle) {
        COMMENDReceiveLend_sendWake(slot, handle);
    }
}

uint32_t COMMENDReceiveLend_getGuestEntries(uint32_t handle) {
    const COMMENDReceiveLendSlot *slot = COMMENDReceiveLend_slotOf(handle);
    const uint32_t word = slot == nullptr ? 0 : COMMENDReceiveLend_load(slot);
    if (!COMMENDReceiveLend_names(word, handle) ||
        COMMENDReceiveLend_mode(word) == COMMENDReceiveLend_MODE_FREE) {
        return 0;
    }
    return slot->entries.load(std::memory_order_relaxed);
}

int64_t COMMENDReceiveLend_getIdleNanoseconds() {
    return COMMENDReceiveLend_g_idleNanoseconds.load(std::memory_order_relaxed);
}

void COMMENDReceiveLend_setIdleNanoseconds(int64_t nanoseconds) {
    COMMENDReceiveLend_g_idleNanoseconds.store(nanoseconds, std::memory_order_relaxed);
}
