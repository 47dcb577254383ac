#pragma once
// A receive thread's loop lent to the thread that waits for what it receives.
//
// A wait set's thread woken by a receive thread pays, on a busy or single core, three switches
// per sample: the sender's thread to the receive thread, back to the thread the wake-up
// preempted, and only then to the waiter. A waiter that runs the receive thread's loop itself
// (receives, parses, delivers) is the thread the datagram wakes: one switch, as when a listener
// answers on the receive thread. So a wait set asks the receive thread that last woke it for
// its loop; that thread, once its current message is delivered, parks and lends the loop (its
// worker, receive buffer, claimed resource and parser context) to one waiter at a time, and
// takes it back when no waiter has come for COMMEND_RECEIVE_LEND_IDLE_NANOSECONDS or its facade
// stops. Only a resource whose receive can be woken by port is lent (a unicast UDPv4 port, a
// shared-memory port): a waiter blocked in its receive is woken, when its wait ends for another
// reason (another condition, its deadline), by the transport's unblock message sent to that
// port on loopback, or a shared-memory receive's wake-up flag and semaphore.
//
// Each receive thread has one slot in a table of the process. Its word holds a mode, two
// flags and a generation that changes whenever a thread takes the slot, so that a handle kept
// by a wait set after its thread ended names nothing. A handle is never 0.
// Modes: free; owned (the thread runs its loop); lent (the thread is parked, a waiter may come
// in); guest (a waiter runs the loop). The thread parks only after a waiter asked (wanted),
// and only between messages, so the loop's state passes whole from one thread to the other.

#include <cstdint>

struct COMMENDActiveFacadeReceiverContext;

// How long a lent loop may go without a waiter coming in before its thread takes it back: data
// for other readers waits in the socket meanwhile.
constexpr int64_t COMMEND_RECEIVE_LEND_IDLE_NANOSECONDS = 2000000;
// The idle span in force (the constant unless set); a test that needs its waits to stay guests
// however long the machine keeps it off the processor sets it longer, and back.
int64_t COMMENDReceiveLend_getIdleNanoseconds();
void COMMENDReceiveLend_setIdleNanoseconds(int64_t nanoseconds);

// ---- the receive thread's side ----

// Takes a slot for the calling receive thread's loop: its handle, or 0 when every slot is taken
// (the thread then never lends). The context stays the thread's until COMMENDReceiveLend_close.
uint32_t COMMENDReceiveLend_open(COMMENDActiveFacadeReceiverContext *context);
// Whether to lend the loop after the message just delivered: a waiter asked for it and no
// waiter waits as before relying on this thread's receive (the asker is one until a give wakes
// it, which the message just delivered may have done).
bool COMMENDReceiveLend_shouldLend(uint32_t handle);
// Lends the loop and parks until it is back: no waiter came for a while, a waiter gave it
// back, or the facade stops. Nothing is lent (the ask is dropped) when the claimed resource
// cannot be woken by a datagram.
void COMMENDReceiveLend_lendWhileWanted(uint32_t handle);
// Takes the loop back (waiting for a waiter inside to leave) and frees the slot.
void COMMENDReceiveLend_close(uint32_t handle);

// ---- the waiter's side ----

// The loop the calling thread runs now (its own as a receive thread, or one it was lent); 0
// for any other thread. A wait set woken on such a thread asks this loop next.
uint32_t COMMENDReceiveLend_currentHandle();
// Enters the loop as its guest: the owner's context, or NULL when the loop is not lent now (an
// owned loop is then asked for, so that its thread lends it once nobody relies on its receive),
// the handle is stale, or the caller runs a loop already. deadline: monotonic nanoseconds at
// which the owner wakes the guest out of its receive (INT64_MAX: none).
// *outside is set when the loop is owned or another guest is inside: the caller then waits as
// before, counted as relying on the loop's receive (its thread does not lend the loop, a guest
// gives it back when it leaves), and the count is dropped by COMMENDReceiveLend_leaveOutside
// once, when the caller is woken (by whoever wakes it) or its wait ends.
COMMENDActiveFacadeReceiverContext *COMMENDReceiveLend_beginGuest(uint32_t handle, int64_t deadline,
                                                                  bool *outside);
void COMMENDReceiveLend_leaveOutside(uint32_t handle);
// One pass of the loop as the guest: receives (blocking), parses and delivers one message. 1
// when a message was received, 0 when the receive returned without one (woken, no resource),
// -1 when the facade stops or the loop cannot run: the guest then leaves giving it back.
int32_t COMMENDReceiveLend_receiveAsGuest(uint32_t handle, COMMENDActiveFacadeReceiverContext *context);
// Leaves the loop; giveBack hands it back to its thread at once (instead of lending it on), as
// does a waiter counted outside.
// Returns only once no waker still uses what the slot names.
void COMMENDReceiveLend_endGuest(uint32_t handle, bool giveBack);
// From any thread: wakes the guest of handle out of its receive; nothing when handle has no
// guest now or the caller is that guest.
void COMMENDReceiveLend_wakeGuest(uint32_t handle);
// How many waits came into the loop of handle as its guest since its thread took the slot (0 for
// a stale handle): for statistics and tests.
uint32_t COMMENDReceiveLend_getGuestEntries(uint32_t handle);
