// Drives the anonymous writer's answers to ACKNACKs with input-chosen bodies and reply
// locators (see engine_environment.h for the input's records): three pull writers, holding
// samples 1 to 12 (4 and 5 gone, 9 of 3000 octets), answer at once in reply mode, after a
// delay in reply mode, and after a delay in broadcast mode with a small byte limit. A remote
// reader of the remote participant (two locators) and one matched for any participant are
// matched with each. The submessages reach the writers through MIGInterpreter_parse; then
// the delayed answers' events fire.
//
// The writers are made afresh for every input and destroyed after it, so a crash replays from
// its input. Every sample lent must come back, once, and every destination an answer took
// must be given back: a loan still out, a stray return or a destination left over traps.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commend/anonymous/anon_writer_service.h"
#include "commend/tests/support/listeners.h"
#include "fuzz/engine_environment.h"
#include "platform/reda/cursor.h"
#include "wire/mig/submessage_format.h"

using namespace vornfuzz;

namespace {

constexpr uint32_t AT_ONCE = 0x00000102;
constexpr uint32_t DELAYED = 0x00000202;
constexpr uint32_t BROADCASTING = 0x00000302;
constexpr uint32_t WRITERS[] = {AT_ONCE, DELAYED, BROADCASTING};
constexpr uint32_t READER = 0x00000107;
constexpr uint32_t ANY_PARTICIPANT_READER = 0x00000207;
constexpr int64_t LAST_SAMPLE = 12;

constexpr FuzzEndpointPair PAIRS[] = {
    {READER, AT_ONCE},
    {READER, DELAYED},
    {READER, BROADCASTING},
    {ANY_PARTICIPANT_READER, AT_ONCE},
    {ANY_PARTICIPANT_READER, DELAYED},
    {0x00000307, AT_ONCE},  // nobody matched this one
};

constexpr FuzzSubmessageKind KINDS[] = {
    {MIG_SUBMESSAGE_ID_ACK, true},
    {MIG_SUBMESSAGE_ID_INFO_REPLY, false},
    {MIG_SUBMESSAGE_ID_INFO_REPLY_IP4, false},
    {MIG_SUBMESSAGE_ID_INFO_SRC, false},
    {MIG_SUBMESSAGE_ID_NACK_FRAG, true},
};

struct Environment {
    FuzzParticipant *participant;
    COMMENDWriterService *service;
};

Environment *environment() {
    static Environment *made = [] {
        Environment *e = new Environment{};
        e->participant = FuzzParticipant_get();
        FuzzParticipant *p = e->participant;
        const COMMENDAnonWriterServiceProperty property = {COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                           COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT,
                                                           COMMEND_SERVICE_TABLE_PROPERTY_DEFAULT};
        e->service =
            COMMENDAnonWriterService_new(p->database, p->facade, &property, p->serviceArea, p->worker);
        if (e->service == nullptr) {
            abort();
        }
        return e;
    }();
    return made;
}

// The sender's destination records, heads and additions.
int32_t destinationRecords(FuzzParticipant *p) {
    REDACursorPerWorker *perWorker = p->facade->sender->destinationCursorPerWorker;
    REDACursor *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(p->worker, perWorker->objectPerWorker));
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr) || !REDACursor_lockTable(cursor)) {
        abort();
    }
    const int32_t count = REDACursor_getTableRecordCount(cursor);
    REDACursor_finish(cursor);
    return count;
}

COMMENDAnonWriterProperty writerProperty(uint32_t key) {
    COMMENDAnonWriterProperty property = COMMEND_ANON_WRITER_PROPERTY_DEFAULT;
    property.push = 0;
    property.broadcastPeriod = {0, 0};
    if (key == DELAYED) {
        property.responseDelay = {0, 1u << 30};  // a quarter of a second
    } else if (key == BROADCASTING) {
        property.broadcastPeriod = {1, 0};
        property.responseDelay = {0, 1u << 29};
        property.responseByteLimit = 200;
    }
    return property;
}

bool makeWriter(Environment *e, InMemorySampleSource *source, uint32_t key) {
    FuzzParticipant *p = e->participant;
    const COMMENDAnonWriterProperty property = writerProperty(key);
    const COMMENDPresHandle handle = {REDA_WEAK_REFERENCE_INVALID, (int32_t)key};
    const REDASequenceNumber first = {0, 1}, last = {0, (uint32_t)LAST_SAMPLE};
    REDAWeakReference writerWR = REDA_WEAK_REFERENCE_INVALID;
    if (!e->service->createWriter(e->service, &writerWR, key, source->listener(), nullptr, nullptr, &handle,
                                  &property, &first, &last, &first, &last, nullptr, p->recordArea,
                                  p->worker)) {
        return false;
    }
    QAVNetioLocator locators[2] = {FuzzParticipant_remoteLocator(7600), FuzzParticipant_remoteLocator(7601)};
    const QAVNetioLocatorList list = {2, 2, locators};
    const MIGGuid reader = {FUZZ_REMOTE_PREFIX, READER};
    const MIGGuid anyParticipant = {{0, 0, 0}, ANY_PARTICIPANT_READER};
    return e->service->assertRemoteReader(e->service, &writerWR, nullptr, &reader, nullptr, &list,
                                          p->worker) &&
           e->service->assertRemoteReader(e->service, &writerWR, nullptr, &anyParticipant, nullptr, &list,
                                          p->worker);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment *e = environment();
    FuzzParticipant *p = e->participant;
    p->clock.now = {1000, 0};
    const int32_t destinationsBefore = destinationRecords(p);
    InMemorySampleSource source;
    for (int64_t sn = 1; sn <= LAST_SAMPLE; ++sn) {
        source.add(std::string(sn == 9 ? 3000 : (size_t)(16 * sn), (char)('a' + sn)));
    }
    source.remove(4);
    source.remove(5);
    for (uint32_t key : WRITERS) {
        if (!makeWriter(e, &source, key)) {
            abort();
        }
    }
    std::vector<char> message = FuzzParticipant_message(data, size, KINDS, sizeof(KINDS) / sizeof(KINDS[0]),
                                                        PAIRS, sizeof(PAIRS) / sizeof(PAIRS[0]));
    FuzzParticipant_receive(p, message);
    p->clock.now.sec += 1;
    FuzzParticipant_fireDue(p);
    for (uint32_t key : WRITERS) {
        if (!e->service->destroyWriter(e->service, key, p->worker)) {
            abort();
        }
    }
    FuzzParticipant_drainEvents(p);
    REDADatabase_cleanup(p->database, nullptr, p->worker);
    FuzzParticipant_check(source.outstandingLoans() == 0, "a sample still lent");
    FuzzParticipant_check(source.strayReturns() == 0, "a sample returned that was not lent");
    FuzzParticipant_check(destinationRecords(p) == destinationsBefore, "a destination left over");
    return 0;
}
