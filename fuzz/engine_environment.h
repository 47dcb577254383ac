#pragma once
// What the fuzz targets of the reliability engine's writers and anonymous services share: a
// participant on a passive facade over the in-process network (its clock set by the target,
// its events fired by the target), and the message a target's input becomes.
//
// An input is a list of records, each one submessage of a kind the target offers:
//   octet 0: the kind (its index in the target's list, modulo its length) in the low four bits,
//            the endpoint the submessage names (the target's choice, modulo its count) above;
//   octet 1: the submessage flags, as they stand (the E flag chooses the byte order);
//   octet 2: n, the number of body octets that follow (fewer when the input ends first).
// An entity-addressed kind gets the reader and writer ids of the chosen endpoint written in
// place (after the first four body octets for a DATA kind, where the ids lie), so that the
// input reaches the listener under test; the rest of the body is the input's. The message
// is the RTPS header of the remote participant followed by the records' submessages, in a
// buffer of exactly its size, so a read past it is caught by the address sanitizer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "commend/facade/facade.h"
#include "commend/tests/support/inprocess_transport.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"
#include "wire/netio/configurator.h"

namespace vornfuzz {

// A clock that says what the target set.
struct FuzzClock {
    QAVClock clock;  // first: the clock converts back to its holder
    QAVClockTime now;
};

struct FuzzEndpointPair {
    uint32_t readerId;
    uint32_t writerId;
};

struct FuzzSubmessageKind {
    uint8_t submessageId;
    bool entityAddressed;
};

// The local participant 10.0.0.1 with the in-process transport, and the remote one's prefix.
struct FuzzParticipant {
    FuzzClock clock;
    std::unique_ptr<InProcessNetwork> network;
    std::unique_ptr<InProcessTransport> transport;
    REDAWorkerFactory *workerFactory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    REDAExclusiveArea *serviceArea = nullptr;  // 10
    REDAExclusiveArea *recordArea = nullptr;   // 40
    QAVNetioConfigurator *configurator = nullptr;
    COMMENDFacade *facade = nullptr;
};

extern const MIGGuidPrefix FUZZ_LOCAL_PREFIX;
extern const MIGGuidPrefix FUZZ_REMOTE_PREFIX;

// Made once; aborts when something cannot be made. Logging is silenced.
// Ends the run as a crash when a property the target checks beyond the sanitizers is broken.
void FuzzParticipant_check(bool condition, const char *what);

FuzzParticipant *FuzzParticipant_get();

// A locator of the remote participant (10.0.0.2) at the port.
QAVNetioLocator FuzzParticipant_remoteLocator(uint32_t port);

// The message of the input as described above.
std::vector<char> FuzzParticipant_message(const uint8_t *data, size_t size, const FuzzSubmessageKind *kinds,
                                          size_t kindCount, const FuzzEndpointPair *pairs, size_t pairCount);

// Parses the message as received now, from a buffer of exactly its size; start and end, when
// given, are set to where that buffer lies during the parse.
void FuzzParticipant_receive(FuzzParticipant *p, const std::vector<char> &message,
                             const char **start = nullptr, const char **end = nullptr);

// Fires, as the event thread would, every pending event due at the clock's time, once;
// returns how many fired.
int FuzzParticipant_fireDue(FuzzParticipant *p);

// Fires every pending event whatever its time, until none is left (an event that reposts
// itself again after maxPasses passes is given back unfired): what is left of the input's
// entities ends here.
void FuzzParticipant_drainEvents(FuzzParticipant *p, int maxPasses = 4);

}  // namespace vornfuzz
