/*
 * Wraps a block of octets as a received message and runs it through the interpreter of a live
 * participant, synchronously on the caller's thread with the caller's worker.
 */
#include "fuzz/dds_received_message.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dds_c/dds_domain_participant.h"
#include "dds_c/participant/participant_impl.h"
#include "pres/participant/participant.h"
#include "wire/mig/interpreter.h"
#include "wire/netio/receiver.h"

void FuzzDds_parseReceived(const char *target, DDS_DomainParticipant *participant, const void *octets,
                           size_t length, REDAWorker *worker) {
    // An empty input still gets a block of one octet, while the descriptor gives its length as 0.
    std::unique_ptr<char[]> copy(new char[length > 0 ? length : 1]);
    memcpy(copy.get(), octets, length);
    QAVNetioReceivedMessage message = {};
    message.descriptor.buffer = {(uint32_t)length, copy.get()};
    message.descriptor.loan_handle = VORN_TRANSPORT_MESSAGE_NOT_LOANED;
    DDS_Time_t now = {};
    DDS_DomainParticipant_get_current_time(participant, &now);
    // Whole seconds are kept and the fraction is dropped.
    message.receptionTime = {now.sec, 0};
    COMMENDFacade *facade = PRESParticipant_getFacade(participant->presentation.participant);
    MIGInterpreterContext *context = MIGInterpreter_getContext(facade->interpreter, worker);
    if (context == nullptr) {
        fprintf(stderr, "%s: no interpreter context (0)\n", target);
        abort();
    }
    MIGInterpreter_parse(facade->interpreter, context, &message, worker);
}
