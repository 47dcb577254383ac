// The untyped write path: write, dispose, unregister, register, lookup and get-key, each checked
// here and handed to the presentation writer, on its batch path when the writer batches.
//
// Nothing here allocates: the write parameters, the converted timestamp and identity live on the
// stack, the cookie is described in place and the sample goes on by pointer.

#include <cstring>

#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "pres/participant/ps_endpoint.h"
#include "pres/service/ps_local_endpoint.h"
#include "pres/writer/ps_writer_batch.h"
#include "pres/writer/ps_writer_instance.h"

// Carries each call of the write family from the DDS API to the presentation writer through one
// stack record, DDSWriteCall. Most public functions forward to a general form without guid or
// identity; DDSWrite_call then records the arguments, and a shared operation checks them, prepares
// the presentation parameters and picks the batch or the direct call. The order is fixed: the null
// and form checks make later dereferences valid, DDSWrite_checkLegal supplies the worker, and
// DDSWrite_prepare comes last because it stores pointers into the record itself. Registration,
// lookup and get-key share the checks but skip the preparation.
#define DDSDataWriter_log(level, method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_PUBLICATION, level, method, __VA_ARGS__)

namespace {

// Takes free text, so the warnings about topics without a key share one template across the
// operations.
const QAVLogMessageTemplate DDS_LOG_NOTICE_s = {0x020F0032, "%s\n"};

// The write form: which of handle, timestamp and parameters the caller gives.
enum class DDSWriteForm { Plain, Timestamp, Params };

// What one call of the family is given, in the presentation layer's terms once prepared. The
// operations take the caller's record by reference: passed by value, its 170 octets were copied
// on every write.
struct DDSWriteCall {
    const char *method;
    DDS_DataWriter *self;
    DDSWriteForm form;
    // The sample for a write, the instance or key holder for the other operations. Dispose and
    // unregister accept null here when the handle is valid.
    const void *data;
    // Null in the Params form, where params->handle takes its place, and for register and lookup,
    // which have no handle argument.
    const DDS_InstanceHandle_t *handle;
    const DDS_Time_t *sourceTimestamp;
    // Not const, because registration writes the new handle back into it.
    DDS_WriteParameters_t *params;
    // Prepared.
    QAVClockTime timestamp;
    // Describes the caller's own buffer, so that buffer has to stay valid until the presentation
    // call returns.
    PRESSequenceOctet cookie;
    // Holds pointers to the timestamp, cookie and handleCopy of this same record. Once
    // DDSWrite_prepare has run, the record must not be copied or moved: the copy would still point
    // into the old one.
    PRESPsWriterWriteParams presentation;
    // The presentation writer keeps the key hash it computes in the handle it is given: the
    // caller's is const (and may be DDS_HANDLE_NIL itself), so it gets a copy.
    PRESInstanceHandle handleCopy;
    // Filled only when the caller gives an identity; identityWords then points here and is null
    // otherwise.
    uint32_t identity[6];
    const uint32_t *identityWords;
    // Set by DDSWrite_checkLegal and indeterminate before it, so no presentation call may come
    // ahead of that check.
    REDAWorker *worker;
};

// Returns the code that belongs to the log line, so a check can refuse in a single return
// statement. Registration and lookup use just the logging and answer with the nil handle.
DDS_ReturnCode_t DDSWrite_bad(const char *method, const char *name) {
    DDSDataWriter_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, name);
    return DDS_RETCODE_BAD_PARAMETER;
}

// The argument checks of every form but the data/instance one (each family names it itself).
DDS_ReturnCode_t DDSWrite_checkForm(const DDSWriteCall &call) {
    // Has to run before DDSWrite_handle and DDSWrite_prepare, which dereference the pointers
    // tested here. It is the null pointer that is refused, not an invalid handle, so the address
    // of DDS_HANDLE_NIL passes.
    switch (call.form) {
        case DDSWriteForm::Plain:
            return call.handle == nullptr ? DDSWrite_bad(call.method, "handle") : DDS_RETCODE_OK;
        case DDSWriteForm::Timestamp:
            if (call.handle == nullptr) {
                return DDSWrite_bad(call.method, "handle");
            }
            // A sec of -1 is refused here, whereas in the Params form a negative second means that
            // no timestamp is given and DDSWrite_prepare leaves it out. The nanoseconds are not
            // looked at.
            return call.sourceTimestamp == nullptr || call.sourceTimestamp->sec < 0
                       ? DDSWrite_bad(call.method, "source_timestamp")
                       : DDS_RETCODE_OK;
        case DDSWriteForm::Params:
            return call.params == nullptr ? DDSWrite_bad(call.method, "params") : DDS_RETCODE_OK;
    }
    // Reached only for a value outside the three enumerators. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point out a new form here.
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDSWrite_checkEnabled(const DDSWriteCall &call) {
    DDS_Entity *entity = &call.self->as_entity;
    // An entity without an is_enabled function counts as not enabled and is not called through
    // null.
    if (entity->is_enabled == nullptr || !entity->is_enabled(entity)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, call.method, &DDS_LOG_NOT_ENABLED);
        return DDS_RETCODE_NOT_ENABLED;
    }
    return DDS_RETCODE_OK;
}

// Takes the record by non-const reference because the worker found on success is stored in it for
// the presentation call that follows.
DDS_ReturnCode_t DDSWrite_checkLegal(DDSWriteCall &call) {
    // The worker lookup and the re-entry guard share one thread-specific read.
    if (!DDS_DomainParticipant_get_worker_if_legalI(call.self->as_entity.participant,
                                                    call.self->as_entity.exclusive_area, &call.worker)) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, call.method, &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

// The key kind of the writer's topic into *keyKind; a failure is logged and returned.
DDS_ReturnCode_t DDSWrite_keyKind(const DDSWriteCall &call, DDS_Long *keyKind) {
    const DDS_ReturnCode_t result =
        DDS_TopicDescription_get_key_kind(DDS_DataWriter_get_topic_descriptionI(call.self), keyKind);
    // Logged here once, so callers just pass the code on or answer with nil. They read a key kind
    // of 0 as a topic without a key.
    if (result != DDS_RETCODE_OK) {
        DDSDataWriter_log(QAVLog_LEVEL_ERROR, call.method, &DDS_LOG_GET_s, "key kind");
    }
    return result;
}

// The handle the call acts on: the parameters' for that form.
const DDS_InstanceHandle_t *DDSWrite_handle(const DDSWriteCall &call) {
    // In the Params form params must already have passed its null check, since the address of a
    // member is taken here.
    return call.form == DDSWriteForm::Params ? &call.params->handle : call.handle;
}

// The presentation write parameters: the source timestamp and cookie of the form, a copy of the
// handle, and the identity words when an identity is given.
void DDSWrite_prepare(DDSWriteCall &call, const void *identity) {
    // DDSWrite_call leaves the prepared part unset, so the three pointers are cleared first. The
    // source timestamp and cookie then stay null for a form that gives none.
    call.presentation = {nullptr, nullptr, nullptr};
    if (call.form == DDSWriteForm::Timestamp) {
        DDS_Time_to_presentation_timeI(call.sourceTimestamp, &call.timestamp);
        call.presentation.sourceTimestamp = &call.timestamp;
    } else if (call.form == DDSWriteForm::Params) {
        // A negative second is no error in this form: sourceTimestamp simply stays null. A second
        // of 0 counts as given and is converted.
        if (call.params->source_timestamp.sec >= 0) {
            DDS_Time_to_presentation_timeI(&call.params->source_timestamp, &call.timestamp);
            call.presentation.sourceTimestamp = &call.timestamp;
        }
        const DDS_OctetSeq &value = call.params->cookie.value;
        // The initializers are maximum, length and buffer, in that order, and the octets are not
        // copied. An empty cookie is passed as a descriptor of length 0, not as a null pointer.
        call.cookie = {static_cast<int32_t>(value.maximum), static_cast<int32_t>(value.length),
                       static_cast<unsigned char *>(value.contiguous_buffer)};
        call.presentation.cookie = &call.cookie;
    }
    static_assert(sizeof(DDS_InstanceHandle_t) == sizeof(PRESInstanceHandle),
                  "the handles share their layout");
    // What the presentation writer stores in the copy is not handed back by write, dispose or
    // unregister. A caller who wants a handle to keep gets it from registration.
    memcpy(&call.handleCopy, DDSWrite_handle(call), sizeof(call.handleCopy));
    call.presentation.instanceHandle = &call.handleCopy;
    call.identityWords = nullptr;
    if (identity != nullptr) {
        // Sixteen octets in network order, then two words as they are.
        const auto *octets = static_cast<const unsigned char *>(identity);
        // Octets 01 02 03 04 become the word 0x01020304 whatever the host's byte order. Word 0 is
        // built from octets 0 to 3 and word 3 from octets 12 to 15. Widening to uint32_t before
        // the shift keeps a top octet of 0x80 or more from being shifted into the sign bit of an
        // int.
        for (int word = 0; word < 4; ++word) {
            call.identity[word] = (uint32_t{octets[4 * word]} << 24) |
                                  (uint32_t{octets[4 * word + 1]} << 16) |
                                  (uint32_t{octets[4 * word + 2]} << 8) | uint32_t{octets[4 * word + 3]};
        }
        // Octets 16 to 23 fill words 4 and 5 in the host's own byte order, so identity must point
        // to at least 24 readable octets. With memcpy the source need not be aligned for 32-bit
        // reads.
        memcpy(&call.identity[4], octets + 16, 2 * sizeof(uint32_t));
        call.identityWords = call.identity;
    }
}

DDS_ReturnCode_t DDSWrite_result(bool done, int32_t failReason) {
    // The reason counts only when the presentation call reports failure; on success it is ignored,
    // whatever it holds.
    return done ? DDS_RETCODE_OK : DDS_ReturnCode_from_presentation_return_codeI(failReason);
}

// The presentation writer takes one set of four identity words with the sample: the converted
// identity when the caller gave one, else the pass-through GUID (NULL from every caller here).
const uint32_t *DDSWrite_identity(const DDSWriteCall &call, const uint32_t *guid) {
    // When both are given, the identity wins and guid is not passed on.
    return call.identityWords != nullptr ? call.identityWords : guid;
}

bool DDSWrite_batching(const DDSWriteCall &call) {
    // A nonzero word sends the operation to DDSWrite_batch. DDS_DataWriter_flush tests the same
    // word before it flushes.
    return call.self->presentation_writer->writeWords[0] != 0;
}

// The batch path of write (0), unregister (1) and dispose (2).
DDS_ReturnCode_t DDSWrite_batch(DDSWriteCall &call, int32_t kind, const uint32_t *guid) {
    int32_t failReason = PRES_RETCODE_OK;
    // The three batched operations differ here by kind alone. For a dispose or unregister
    // call.data may be null; the instance is then named by the handle inside call.presentation.
    const bool done = PRESPsWriter_writeBatchInternal(call.self->presentation_writer, &failReason, kind, -1,
                                                      DDSWrite_identity(call, guid), nullptr, call.data,
                                                      nullptr, &call.presentation, call.worker);
    return DDSWrite_result(done, failReason);
}

// Refuses a null sample even with a valid handle, unlike dispose and unregister, which can work
// from the handle alone. The topic's key kind is not looked up, so topics with and without a key
// take the same path.
DDS_ReturnCode_t DDSWrite_write(DDSWriteCall &&call, const uint32_t *guid, const void *identity) {
    if (call.self == nullptr) {
        return DDSWrite_bad(call.method, "self");
    }
    if (call.data == nullptr) {
        return DDSWrite_bad(call.method, "data");
    }
    // Each check runs only if those before it passed, so the first failure is the one the caller
    // gets, and it has already been logged. The form comes first because preparation relies on its
    // null tests; legality comes last and leaves the worker in the record.
    DDS_ReturnCode_t result = DDSWrite_checkForm(call);
    if (result == DDS_RETCODE_OK) {
        result = DDSWrite_checkEnabled(call);
    }
    if (result == DDS_RETCODE_OK) {
        result = DDSWrite_checkLegal(call);
    }
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    DDSWrite_prepare(call, identity);
    // Has to follow DDSWrite_prepare, since both paths hand over call.presentation and the
    // identity words.
    if (DDSWrite_batching(call)) {
        return DDSWrite_batch(call, PRES_PS_WRITER_BATCH_KIND_WRITE, guid);
    }
    int32_t failReason = PRES_RETCODE_OK;
    // guid and identity share one argument, chosen by DDSWrite_identity. The handle, timestamp and
    // cookie travel together in call.presentation.
    const bool done =
        PRESPsWriter_write(call.self->presentation_writer, &failReason, -1, DDSWrite_identity(call, guid),
                           nullptr, call.data, &call.presentation, call.worker);
    return DDSWrite_result(done, failReason);
}

// What dispose and unregister check alike before they act: form, enabling, the key (a topic
// without key answers OK with the notice), a handle or sample, legality. *skip: nothing to do.
DDS_ReturnCode_t DDSWrite_checkInstanceCall(DDSWriteCall &call, const char *unkeyedNotice,
                                            const char *missing, bool *skip) {
    *skip = false;
    if (call.self == nullptr) {
        return DDSWrite_bad(call.method, "self");
    }
    DDS_ReturnCode_t result = DDSWrite_checkForm(call);
    if (result == DDS_RETCODE_OK) {
        result = DDSWrite_checkEnabled(call);
    }
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // The key kind is read before the instance and the legality are checked, so a topic without a
    // key answers OK even when neither a sample nor a valid handle was given.
    DDS_Long keyKind = 0;
    result = DDSWrite_keyKind(call, &keyKind);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    if (keyKind == 0) {
        DDSDataWriter_log(QAVLog_LEVEL_WARNING, call.method, &DDS_LOG_NOTICE_s, unkeyedNotice);
        *skip = true;
        // OK together with *skip tells the caller to stop; OK alone tells it to go on. A caller
        // that tested just the code would carry on to the presentation writer with a worker that
        // was not set.
        return DDS_RETCODE_OK;
    }
    // One of the two must identify the instance. A null sample with a valid handle passes, and so
    // does a sample with the nil handle; a null sample with the nil handle is refused, under the
    // name the operation supplies. DDSWrite_handle cannot yield null here, because the form check
    // has ruled that out.
    if (call.data == nullptr && !DDSWrite_handle(call)->is_valid) {
        return DDSWrite_bad(call.method, missing);
    }
    // Also fills in the worker, so OK without *skip leaves the record ready for DDSWrite_prepare.
    return DDSWrite_checkLegal(call);
}

// Has the same shape as DDSWrite_write, with the instance checks in place of the sample check. In
// the log a missing instance is named "data" here and "instance" by unregister, after their
// parameter names.
DDS_ReturnCode_t DDSWrite_dispose(DDSWriteCall &&call, const uint32_t *guid, const void *identity) {
    bool skip = false;
    const DDS_ReturnCode_t checked =
        DDSWrite_checkInstanceCall(call, "disposing unkeyed instance", "data", &skip);
    // With skip set, checked is DDS_RETCODE_OK, so a dispose on a topic without a key succeeds and
    // has no effect beyond the warning.
    if (checked != DDS_RETCODE_OK || skip) {
        return checked;
    }
    DDSWrite_prepare(call, identity);
    if (DDSWrite_batching(call)) {
        return DDSWrite_batch(call, PRES_PS_WRITER_BATCH_KIND_DISPOSE, guid);
    }
    int32_t failReason = PRES_RETCODE_OK;
    // call.data may be null at this point; the handle in call.presentation then identifies the
    // instance.
    const bool done = PRESPsWriter_disposeInternal(call.self->presentation_writer, &failReason,
                                                   DDSWrite_identity(call, guid), nullptr, call.data,
                                                   &call.presentation, call.worker);
    return DDSWrite_result(done, failReason);
}

// Takes no identity. Preparation gets null, so identityWords stays null and the batch path falls
// back on guid, which is the value the direct path passes itself.
DDS_ReturnCode_t DDSWrite_unregister(DDSWriteCall &&call, const uint32_t *guid) {
    bool skip = false;
    const DDS_ReturnCode_t checked =
        DDSWrite_checkInstanceCall(call, "unregistering unkeyed instance", "instance", &skip);
    if (checked != DDS_RETCODE_OK || skip) {
        return checked;
    }
    DDSWrite_prepare(call, nullptr);
    if (DDSWrite_batching(call)) {
        return DDSWrite_batch(call, PRES_PS_WRITER_BATCH_KIND_UNREGISTER, guid);
    }
    int32_t failReason = PRES_RETCODE_OK;
    // This call takes the handle and the timestamp as separate arguments and not the whole
    // parameter record. The handle is still the record's copy, so the caller's const handle is not
    // written.
    const bool done = PRESPsWriter_unregisterInstance(call.self->presentation_writer, &failReason, guid,
                                                      call.data, call.presentation.instanceHandle,
                                                      call.presentation.sourceTimestamp, call.worker);
    return DDSWrite_result(done, failReason);
}

// Answers with a handle and not a code, so each refusal is DDS_HANDLE_NIL and the log line holds
// the reason. DDSWrite_checkForm does not fit, as its Plain and Timestamp cases demand a handle,
// which registration is not given; the timestamp and params tests are therefore repeated here.
DDS_InstanceHandle_t DDSWrite_register(DDSWriteCall &&call) {
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    if (call.self == nullptr || call.data == nullptr) {
        DDSWrite_bad(call.method, call.self == nullptr ? "self" : "instance");
        return handle;
    }
    if (call.form == DDSWriteForm::Timestamp &&
        (call.sourceTimestamp == nullptr || call.sourceTimestamp->sec < 0)) {
        DDSWrite_bad(call.method, "source_timestamp");
        return handle;
    }
    if (call.form == DDSWriteForm::Params && call.params == nullptr) {
        DDSWrite_bad(call.method, "params");
        return handle;
    }
    if (DDSWrite_checkEnabled(call) != DDS_RETCODE_OK) {
        return handle;
    }
    if (call.form == DDSWriteForm::Plain) {
        DDS_Long keyKind = 0;
        if (DDSWrite_keyKind(call, &keyKind) != DDS_RETCODE_OK) {
            return handle;
        }
        // On a topic without a key the plain form ends with the nil handle and a warning, before
        // the legality check and without reaching the presentation writer.
        if (keyKind == 0) {
            DDSDataWriter_log(QAVLog_LEVEL_WARNING, call.method, &DDS_LOG_NOTICE_s,
                              "registering unkeyed instance");
            return handle;
        }
    }
    if (DDSWrite_checkLegal(call) != DDS_RETCODE_OK) {
        return handle;
    }
    // Stays null in the Plain form, which has no timestamp to give.
    const QAVClockTime *timestamp = nullptr;
    if (call.form != DDSWriteForm::Plain) {
        // The parameters' timestamp is converted whatever its sign: a negative one is invalid.
        DDS_Time_to_presentation_timeI(
            call.form == DDSWriteForm::Timestamp ? call.sourceTimestamp : &call.params->source_timestamp,
            &call.timestamp);
        timestamp = &call.timestamp;
    }
    // In the Params form the result goes into the caller's params->handle as well as the return
    // value. The early returns above leave that field as it was, although they return nil.
    DDS_InstanceHandle_t *out = call.form == DDSWriteForm::Params ? &call.params->handle : &handle;
    // Clears a handle left over from an earlier use, so that what is returned either comes from
    // this registration or is nil.
    if (call.form == DDSWriteForm::Params) {
        *out = DDS_HANDLE_NIL;
    }
    // The outcome is read from the handle; no other result is looked at. The cast rests on the two
    // handle types sharing a layout, whose equal size DDSWrite_prepare asserts.
    PRESPsWriter_registerInstance(call.self->presentation_writer, reinterpret_cast<PRESInstanceHandle *>(out),
                                  call.data, timestamp, call.worker);
    return *out;
}

// Arguments that a form does not use are passed as null. Nothing is dereferenced here, so a record
// can be built before self and the other pointers have been checked.
DDSWriteCall DDSWrite_call(const char *method, DDS_DataWriter *self, DDSWriteForm form, const void *data,
                           const DDS_InstanceHandle_t *handle, const DDS_Time_t *timestamp,
                           DDS_WriteParameters_t *params) {
    // Only what the caller gives: the prepared part (about 100 octets) is written by the legality
    // check and DDSWrite_prepare before anything reads it, so it is not cleared on every write.
    DDSWriteCall call;
    call.method = method;
    call.self = self;
    call.form = form;
    call.data = data;
    call.handle = handle;
    call.sourceTimestamp = timestamp;
    call.params = params;
    return call;
}

}  // namespace

// ---- the general forms ----

DDS_ReturnCode_t DDS_DataWriter_write_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                       const void *identity, const void *data,
                                                       const DDS_InstanceHandle_t *handle) {
    // The record is a temporary that lives until this statement ends. That covers the whole write,
    // so the pointers DDSWrite_prepare stores into the record stay valid for the presentation
    // call, and the rvalue reference takes it without a copy.
    return DDSWrite_write(DDSWrite_call("DDS_DataWriter_write_untyped_generalI", self, DDSWriteForm::Plain,
                                        data, handle, nullptr, nullptr),
                          guid, identity);
}

// The source timestamp must be non-null with seconds of zero or more. A caller who wants a
// negative one to mean "none" uses the params form.
DDS_ReturnCode_t DDS_DataWriter_write_w_timestamp_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                                   const void *identity, const void *data,
                                                                   const DDS_InstanceHandle_t *handle,
                                                                   const DDS_Time_t *source_timestamp) {
    return DDSWrite_write(DDSWrite_call("DDS_DataWriter_write_w_timestamp_untyped_generalI", self,
                                        DDSWriteForm::Timestamp, data, handle, source_timestamp, nullptr),
                          guid, identity);
}

// Handle, timestamp and cookie all come from params. The handle in it is copied for the
// presentation writer, so params->handle is unchanged after a write.
DDS_ReturnCode_t DDS_DataWriter_write_w_params_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                                const void *identity, const void *data,
                                                                DDS_WriteParameters_t *params) {
    return DDSWrite_write(DDSWrite_call("DDS_DataWriter_write_w_params_untyped_generalI", self,
                                        DDSWriteForm::Params, data, nullptr, nullptr, params),
                          guid, identity);
}

// The handle pointer must be non-null even when data identifies the instance; such a caller passes
// the address of DDS_HANDLE_NIL.
DDS_ReturnCode_t DDS_DataWriter_dispose_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                         const void *identity, const void *data,
                                                         const DDS_InstanceHandle_t *handle) {
    return DDSWrite_dispose(DDSWrite_call("DDS_DataWriter_dispose_untyped_generalI", self,
                                          DDSWriteForm::Plain, data, handle, nullptr, nullptr),
                            guid, identity);
}

DDS_ReturnCode_t DDS_DataWriter_dispose_w_timestamp_untyped_generalI(DDS_DataWriter *self,
                                                                     const uint32_t *guid,
                                                                     const void *identity, const void *data,
                                                                     const DDS_InstanceHandle_t *handle,
                                                                     const DDS_Time_t *source_timestamp) {
    return DDSWrite_dispose(DDSWrite_call("DDS_DataWriter_dispose_w_timestamp_untyped_generalI", self,
                                          DDSWriteForm::Timestamp, data, handle, source_timestamp, nullptr),
                            guid, identity);
}

// With null data, params->handle has to be valid, since it is the handle this form acts on.
DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untyped_generalI(DDS_DataWriter *self, const uint32_t *guid,
                                                                  const void *identity, const void *data,
                                                                  DDS_WriteParameters_t *params) {
    return DDSWrite_dispose(DDSWrite_call("DDS_DataWriter_dispose_w_params_untyped_generalI", self,
                                          DDSWriteForm::Params, data, nullptr, nullptr, params),
                            guid, identity);
}

// Unlike write and dispose, the unregister forms have no identity parameter; guid is what they
// pass on.
DDS_ReturnCode_t DDS_DataWriter_unregister_instance_untyped_generalI(DDS_DataWriter *self,
                                                                     const uint32_t *guid,
                                                                     const void *instance,
                                                                     const DDS_InstanceHandle_t *handle) {
    return DDSWrite_unregister(DDSWrite_call("DDS_DataWriter_unregister_instance_untyped_generalI", self,
                                             DDSWriteForm::Plain, instance, handle, nullptr, nullptr),
                               guid);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_timestamp_untyped_generalI(
    DDS_DataWriter *self, const uint32_t *guid, const void *instance, const DDS_InstanceHandle_t *handle,
    const DDS_Time_t *source_timestamp) {
    return DDSWrite_unregister(
        DDSWrite_call("DDS_DataWriter_unregister_instance_w_timestamp_untyped_generalI", self,
                      DDSWriteForm::Timestamp, instance, handle, source_timestamp, nullptr),
        guid);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untyped_generalI(DDS_DataWriter *self,
                                                                              const uint32_t *guid,
                                                                              const void *instance,
                                                                              DDS_WriteParameters_t *params) {
    return DDSWrite_unregister(DDSWrite_call("DDS_DataWriter_unregister_instance_w_params_untyped_generalI",
                                             self, DDSWriteForm::Params, instance, nullptr, nullptr, params),
                               guid);
}

// ---- the public forms ----

DDS_ReturnCode_t DDS_DataWriter_write_untyped(DDS_DataWriter *self, const void *data,
                                              const DDS_InstanceHandle_t *handle) {
    // With both guid and identity null, DDSWrite_identity yields null and no identity words go
    // with the sample. The other public write and dispose forms do the same.
    return DDS_DataWriter_write_untyped_generalI(self, nullptr, nullptr, data, handle);
}

DDS_ReturnCode_t DDS_DataWriter_write_w_timestamp_untyped(DDS_DataWriter *self, const void *data,
                                                          const DDS_InstanceHandle_t *handle,
                                                          const DDS_Time_t *source_timestamp) {
    return DDS_DataWriter_write_w_timestamp_untyped_generalI(self, nullptr, nullptr, data, handle,
                                                             source_timestamp);
}

DDS_ReturnCode_t DDS_DataWriter_write_w_params_untyped(DDS_DataWriter *self, const void *data,
                                                       DDS_WriteParameters_t *params) {
    return DDS_DataWriter_write_w_params_untyped_generalI(self, nullptr, nullptr, data, params);
}

DDS_ReturnCode_t DDS_DataWriter_dispose_untyped(DDS_DataWriter *self, const void *data,
                                                const DDS_InstanceHandle_t *handle) {
    return DDS_DataWriter_dispose_untyped_generalI(self, nullptr, nullptr, data, handle);
}

DDS_ReturnCode_t DDS_DataWriter_dispose_w_timestamp_untyped(DDS_DataWriter *self, const void *data,
                                                            const DDS_InstanceHandle_t *handle,
                                                            const DDS_Time_t *source_timestamp) {
    return DDS_DataWriter_dispose_w_timestamp_untyped_generalI(self, nullptr, nullptr, data, handle,
                                                               source_timestamp);
}

DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untyped(DDS_DataWriter *self, const void *data,
                                                         DDS_WriteParameters_t *params) {
    return DDS_DataWriter_dispose_w_params_untyped_generalI(self, nullptr, nullptr, data, params);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_untyped(DDS_DataWriter *self, const void *instance,
                                                            const DDS_InstanceHandle_t *handle) {
    // A single null is enough here, for guid, since the unregister forms take no identity.
    return DDS_DataWriter_unregister_instance_untyped_generalI(self, nullptr, instance, handle);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_timestamp_untyped(DDS_DataWriter *self,
                                                                        const void *instance,
                                                                        const DDS_InstanceHandle_t *handle,
                                                                        const DDS_Time_t *source_timestamp) {
    return DDS_DataWriter_unregister_instance_w_timestamp_untyped_generalI(self, nullptr, instance, handle,
                                                                           source_timestamp);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untyped(DDS_DataWriter *self,
                                                                     const void *instance,
                                                                     DDS_WriteParameters_t *params) {
    return DDS_DataWriter_unregister_instance_w_params_untyped_generalI(self, nullptr, instance, params);
}

// A nil result covers bad arguments, a writer that is not enabled, a topic without a key and an
// illegal calling context alike; only the log tells them apart.
DDS_InstanceHandle_t DDS_DataWriter_register_instance_untyped(DDS_DataWriter *self, const void *instance) {
    return DDSWrite_register(DDSWrite_call("DDS_DataWriter_register_instance_untypedI", self,
                                           DDSWriteForm::Plain, instance, nullptr, nullptr, nullptr));
}

DDS_InstanceHandle_t DDS_DataWriter_register_instance_w_timestamp_untyped(
    DDS_DataWriter *self, const void *instance, const DDS_Time_t *source_timestamp) {
    return DDSWrite_register(DDSWrite_call("DDS_DataWriter_register_instance_w_timestamp_untypedI", self,
                                           DDSWriteForm::Timestamp, instance, nullptr, source_timestamp,
                                           nullptr));
}

// Once the checks have passed, the handle is stored in params->handle as well as returned, so the
// same params can go straight into a later write of that instance.
DDS_InstanceHandle_t DDS_DataWriter_register_instance_w_params_untyped(DDS_DataWriter *self,
                                                                       const void *instance,
                                                                       DDS_WriteParameters_t *params) {
    return DDSWrite_register(DDSWrite_call("DDS_DataWriter_register_instance_w_params_untypedI", self,
                                           DDSWriteForm::Params, instance, nullptr, nullptr, params));
}

DDS_InstanceHandle_t DDS_DataWriter_lookup_instance_untyped(DDS_DataWriter *self, const void *key_holder) {
    // The record serves the shared checks and is not prepared: there is no timestamp, cookie or
    // identity to convert. Building it before the null test is harmless and gives the log its
    // method name.
    DDSWriteCall call = DDSWrite_call("DDS_DataWriter_lookup_instance_untypedI", self, DDSWriteForm::Plain,
                                      key_holder, nullptr, nullptr, nullptr);
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    if (self == nullptr || key_holder == nullptr) {
        DDSWrite_bad(call.method, self == nullptr ? "self" : "key_holder");
        return handle;
    }
    DDS_Long keyKind = 0;
    // The short circuit keeps the topic from being asked for its key kind when the writer is not
    // enabled. Both helpers log their own failure, so nothing is added here.
    if (DDSWrite_checkEnabled(call) != DDS_RETCODE_OK || DDSWrite_keyKind(call, &keyKind) != DDS_RETCODE_OK) {
        return handle;
    }
    if (keyKind == 0) {
        DDSDataWriter_log(QAVLog_LEVEL_WARNING, call.method, &DDS_LOG_NOTICE_s,
                          "lookup instance for unkeyed type");
        return handle;
    }
    if (DDSWrite_checkLegal(call) != DDS_RETCODE_OK) {
        return handle;
    }
    // The handle starts as nil, so a lookup that writes nothing returns DDS_HANDLE_NIL.
    PRESPsWriter_lookupInstance(self->presentation_writer, key_holder,
                                reinterpret_cast<PRESInstanceHandle *>(&handle), call.worker);
    return handle;
}

DDS_ReturnCode_t DDS_DataWriter_get_key_value_untyped(DDS_DataWriter *self, void *key_holder,
                                                      const DDS_InstanceHandle_t *handle) {
    DDSWriteCall call = DDSWrite_call("DDS_DataWriter_get_key_value_untypedI", self, DDSWriteForm::Plain,
                                      key_holder, handle, nullptr, nullptr);
    // If several arguments are null, the log names the first of them in the order self,
    // key_holder, handle.
    if (self == nullptr || key_holder == nullptr || handle == nullptr) {
        return DDSWrite_bad(call.method, self == nullptr         ? "self"
                                         : key_holder == nullptr ? "key_holder"
                                                                 : "handle");
    }
    DDS_ReturnCode_t result = DDSWrite_checkEnabled(call);
    DDS_Long keyKind = 0;
    if (result == DDS_RETCODE_OK) {
        result = DDSWrite_keyKind(call, &keyKind);
    }
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // Returns OK with key_holder untouched. This comes before the handle is judged, so on a topic
    // without a key even an invalid handle gets OK.
    if (keyKind == 0) {
        DDSDataWriter_log(QAVLog_LEVEL_WARNING, call.method, &DDS_LOG_NOTICE_s, "get key for unkeyed type");
        return DDS_RETCODE_OK;
    }
    // The handle is the sole source of the key here, so an invalid one is refused outright;
    // dispose could fall back on its sample.
    if (!handle->is_valid) {
        return DDSWrite_bad(call.method, "handle");
    }
    result = DDSWrite_checkLegal(call);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    int32_t failReason = PRES_RETCODE_OK;
    // The caller's handle is passed directly, without the copy that DDSWrite_prepare makes,
    // because this call takes it as const. key_holder is the output.
    const bool done =
        PRESPsWriter_getWriterKey(self->presentation_writer, &failReason, key_holder,
                                  reinterpret_cast<const PRESInstanceHandle *>(handle), call.worker);
    return DDSWrite_result(done, failReason);
}
