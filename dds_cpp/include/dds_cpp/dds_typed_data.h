/*
 * Turns calls on a concrete data type into calls on untyped addresses and brings the results back.
 * DDSTypeSupportOf makes the typed object over an untyped one, and the narrowing functions recover
 * it later from a base pointer. Sequence reads all run from a public operation through its
 * read_or_take counterpart into loan_or_copyI, the one place where the loan rules are applied. The
 * templates add no fields; they work through the untyped pointer they were built with. A read that
 * ended in a loan has to be followed by return_loan with the same two sequences.
 */
#pragma once
// The typed writers and readers over the untyped ones: what every data type's classes share. A
// typed writer hands its sample's address to the untyped writer; a typed reader reads the state of
// its own data sequence, lets the untyped reader lend or copy, and then either installs the lent
// sample pointers in the sequence or sets its length, giving a loan back at once when the sequence
// cannot take it.
//
// Seq is a sequence of the generic record (dds_c/dds_sequence.h); SeqOps names its operations:
//     struct SeqOps {
//         static DDS_Boolean set_length(Seq *, DDS_Long);
//         static DDS_Boolean loan_discontiguous(Seq *, T **, DDS_Long length, DDS_Long maximum);
//         static DDS_Boolean unloan(Seq *);
//     };

#include <new>

#include "dds_c/dds_sample_info_seq.h"
#include "dds_cpp/dds_publication.h"
#include "dds_cpp/dds_subscription.h"
#include "dds_cpp/dds_type_support.h"

// "TDataReader::return_loan" logs a failed unloan under this name (defined in the library).
void DDSTypedDataReader_logUnloanFailureI();
// Narrowing failures: "null writer" / "wrong type writer" (readers likewise) under the typed
// class's narrow.
void DDSTypedData_logNarrowFailureI(const char *method, const char *what);

// The entity itself when it is a Typed of the named type; null otherwise, logged under method as
// "null <kind>" or "wrong type <kind>".
template <class Typed, class Entity>
Typed *DDSTypedData_narrowI(Entity *entity, const char *type_name, const char *method, const char *null_what,
                            const char *wrong_what) {
    // Tested first because the type name is asked of the entity itself; it also lets the log tell
    // a missing entity from one of another type.
    if (entity == nullptr) {
        DDSTypedData_logNarrowFailureI(method, null_what);
        return nullptr;
    }
    // Both tests are needed. The name says which data type the entity carries but not which C++
    // class it is: an untyped reader whose type name matches would pass the first test, and the
    // cast then yields null. The cast is checked at run time, so a mismatch gives null and not a
    // bad pointer.
    Typed *typed = entity->is_type_nameI(type_name) ? dynamic_cast<Typed *>(entity) : nullptr;
    if (typed == nullptr) {
        // A wrong name and a failed cast end up here alike, so the log does not tell which of the
        // two it was.
        DDSTypedData_logNarrowFailureI(method, wrong_what);
    }
    return typed;
}

// T is the only thing this layer knows beyond the untyped writer. Once an address is passed on as
// void *, the compiler can no longer check it, so the untyped writer must have been made for the
// same T.
template <class T>
class DDSTypedDataWriter : public DDSDataWriter {
public:
    // The pointer is kept by the base and used by every operation below without a null test, so it
    // must be valid and outlive this object.
    explicit DDSTypedDataWriter(DDSDataWriter *untyped_writer) : DDSDataWriter(untyped_writer) {}

    // Taking a reference and passing its address means the untyped writer gets a real object here;
    // an application cannot pass null as it could with a pointer.
    virtual DDS_InstanceHandle_t register_instance(const T &instance) {
        return untyped_writer_->register_instance_untyped(&instance);
    }
    virtual DDS_InstanceHandle_t register_instance_w_timestamp(const T &instance,
                                                               const DDS_Time_t &source_timestamp) {
        return untyped_writer_->register_instance_w_timestamp_untyped(&instance, source_timestamp);
    }
    // params is not const, so the untyped writer can write into the caller's object; do not assume
    // it is unchanged when the same one is used for a second call.
    virtual DDS_InstanceHandle_t register_instance_w_params(const T &instance,
                                                            DDS_WriteParameters_t &params) {
        return untyped_writer_->register_instance_w_params_untyped(&instance, params);
    }
    // Instance and handle travel together. In DDS a nil handle means that the instance is found
    // from the key fields of the data.
    virtual DDS_ReturnCode_t unregister_instance(const T &instance, const DDS_InstanceHandle_t &handle) {
        return untyped_writer_->unregister_instance_untyped(&instance, handle);
    }
    virtual DDS_ReturnCode_t unregister_instance_w_timestamp(const T &instance,
                                                             const DDS_InstanceHandle_t &handle,
                                                             const DDS_Time_t &source_timestamp) {
        return untyped_writer_->unregister_instance_w_timestamp_untyped(&instance, handle, source_timestamp);
    }
    // No handle or timestamp argument here: whatever the operation needs besides the instance has
    // to come in params.
    virtual DDS_ReturnCode_t unregister_instance_w_params(const T &instance, DDS_WriteParameters_t &params) {
        return untyped_writer_->unregister_instance_w_params_untyped(&instance, params);
    }
    // The return code is the untyped writer's own, passed on unchanged, as with the other
    // operations of this class.
    virtual DDS_ReturnCode_t write(const T &sample, const DDS_InstanceHandle_t &handle) {
        return untyped_writer_->write_untyped(&sample, handle);
    }
    virtual DDS_ReturnCode_t write_w_timestamp(const T &sample, const DDS_InstanceHandle_t &handle,
                                               const DDS_Time_t &source_timestamp) {
        return untyped_writer_->write_w_timestamp_untyped(&sample, handle, source_timestamp);
    }
    virtual DDS_ReturnCode_t write_w_params(const T &sample, DDS_WriteParameters_t &params) {
        return untyped_writer_->write_w_params_untyped(&sample, params);
    }
    // In DDS, disposing declares the instance itself gone, while unregistering only says that this
    // writer will not update it further; the two are not interchangeable.
    virtual DDS_ReturnCode_t dispose(const T &instance, const DDS_InstanceHandle_t &handle) {
        return untyped_writer_->dispose_untyped(&instance, handle);
    }
    virtual DDS_ReturnCode_t dispose_w_timestamp(const T &instance, const DDS_InstanceHandle_t &handle,
                                                 const DDS_Time_t &source_timestamp) {
        return untyped_writer_->dispose_w_timestamp_untyped(&instance, handle, source_timestamp);
    }
    virtual DDS_ReturnCode_t dispose_w_params(const T &instance, DDS_WriteParameters_t &params) {
        return untyped_writer_->dispose_w_params_untyped(&instance, params);
    }
    // The one operation here that writes into a T: the untyped writer fills the caller's object,
    // so key_holder is not const.
    virtual DDS_ReturnCode_t get_key_value(T &key_holder, const DDS_InstanceHandle_t &handle) {
        return untyped_writer_->get_key_value_untyped(&key_holder, handle);
    }
    virtual DDS_InstanceHandle_t lookup_instance(const T &key_holder) {
        return untyped_writer_->lookup_instance_untyped(&key_holder);
    }

protected:
    // The writer itself when it is of the named type; null (logged under method) otherwise.
    template <class Typed>
    static Typed *narrowI(DDSDataWriter *writer, const char *type_name, const char *method) {
        // Supplies only the wording, so that writers and readers share one narrowing function and
        // still log which kind failed.
        return DDSTypedData_narrowI<Typed>(writer, type_name, method, "null writer", "wrong type writer");
    }
};

// Seq supplies the record whose fields are read directly (length, maximum, owned and the two
// buffers), and SeqOps the functions that change it. Changes go through SeqOps alone, so a
// sequence family with functions of other names needs only another SeqOps.
template <class T, class Seq, class SeqOps>
class DDSTypedDataReader : public DDSDataReader {
public:
    explicit DDSTypedDataReader(DDSDataReader *untyped_reader) : DDSDataReader(untyped_reader) {}

    // Read and take differ solely in the flag passed on. In DDS a read leaves the samples in the
    // reader, so a later call can return them again, while a take removes them.
    virtual DDS_ReturnCode_t read(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                  DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                  DDS_InstanceStateMask instance_states) {
        return read_or_takeI(data, infos, max_samples, sample_states, view_states, instance_states,
                             DDS_BOOLEAN_FALSE);
    }
    virtual DDS_ReturnCode_t take(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                  DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                  DDS_InstanceStateMask instance_states) {
        return read_or_takeI(data, infos, max_samples, sample_states, view_states, instance_states,
                             DDS_BOOLEAN_TRUE);
    }
    // The condition already carries the state masks, so none are passed; it should be one that was
    // created on this reader.
    virtual DDS_ReturnCode_t read_w_condition(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                              DDSReadCondition *condition) {
        return read_or_take_w_conditionI(data, infos, max_samples, condition, DDS_BOOLEAN_FALSE);
    }
    virtual DDS_ReturnCode_t take_w_condition(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                              DDSReadCondition *condition) {
        return read_or_take_w_conditionI(data, infos, max_samples, condition, DDS_BOOLEAN_TRUE);
    }
    // Fills the caller's own object, so no return_loan is due, whichever of the two forms is used.
    virtual DDS_ReturnCode_t read_next_sample(T &sample, DDS_SampleInfo &info) {
        return read_or_take_next_sampleI(sample, info, DDS_BOOLEAN_FALSE);
    }
    virtual DDS_ReturnCode_t take_next_sample(T &sample, DDS_SampleInfo &info) {
        return read_or_take_next_sampleI(sample, info, DDS_BOOLEAN_TRUE);
    }
    virtual DDS_ReturnCode_t read_instance(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                           const DDS_InstanceHandle_t &handle,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states) {
        return read_or_take_instanceI(data, infos, max_samples, handle, sample_states, view_states,
                                      instance_states, DDS_BOOLEAN_FALSE);
    }
    virtual DDS_ReturnCode_t take_instance(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                           const DDS_InstanceHandle_t &handle,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states) {
        return read_or_take_instanceI(data, infos, max_samples, handle, sample_states, view_states,
                                      instance_states, DDS_BOOLEAN_TRUE);
    }
    // To visit the instances in turn, pass the handle found in the infos of the previous call.
    // When that call ended in a loan, copy the handle out before return_loan, since infos goes
    // back with the samples.
    virtual DDS_ReturnCode_t read_next_instance(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                                const DDS_InstanceHandle_t &previous_handle,
                                                DDS_SampleStateMask sample_states,
                                                DDS_ViewStateMask view_states,
                                                DDS_InstanceStateMask instance_states) {
        return read_or_take_next_instanceI(data, infos, max_samples, previous_handle, sample_states,
                                           view_states, instance_states, DDS_BOOLEAN_FALSE);
    }
    virtual DDS_ReturnCode_t take_next_instance(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                                const DDS_InstanceHandle_t &previous_handle,
                                                DDS_SampleStateMask sample_states,
                                                DDS_ViewStateMask view_states,
                                                DDS_InstanceStateMask instance_states) {
        return read_or_take_next_instanceI(data, infos, max_samples, previous_handle, sample_states,
                                           view_states, instance_states, DDS_BOOLEAN_TRUE);
    }
    virtual DDS_ReturnCode_t read_next_instance_w_condition(Seq &data, DDS_SampleInfoSeq &infos,
                                                            DDS_Long max_samples,
                                                            const DDS_InstanceHandle_t &previous_handle,
                                                            DDSReadCondition *condition) {
        return read_or_take_next_instance_w_conditionI(data, infos, max_samples, previous_handle, condition,
                                                       DDS_BOOLEAN_FALSE);
    }
    virtual DDS_ReturnCode_t take_next_instance_w_condition(Seq &data, DDS_SampleInfoSeq &infos,
                                                            DDS_Long max_samples,
                                                            const DDS_InstanceHandle_t &previous_handle,
                                                            DDSReadCondition *condition) {
        return read_or_take_next_instance_w_conditionI(data, infos, max_samples, previous_handle, condition,
                                                       DDS_BOOLEAN_TRUE);
    }

    // Nothing is on loan when both sequences own their buffers; otherwise the lent samples go back
    // to the reader and the data sequence becomes empty and owned again.
    virtual DDS_ReturnCode_t return_loan(Seq &data, DDS_SampleInfoSeq &infos) {
        // Makes the call harmless after a read that copied, and when repeated after a successful
        // return: the untyped reader is not reached at all. If just one of the two is on loan, the
        // call goes on and the untyped reader decides.
        if (data.owned && infos.owned) {
            return DDS_RETCODE_OK;
        }
        // Passes maximum and not length, because the loan was installed with both equal to the
        // lent count and the application may have shortened the sequence since. With 5 samples
        // lent and the length then set to 2, maximum still says 5, so all 5 pointers go back.
        const DDS_ReturnCode_t result = untyped_reader_->return_loan_untyped(
            reinterpret_cast<void **>(data.discontiguous_buffer), data.maximum, infos);
        // The data sequence has not been touched yet, so it still holds the loan and the call can
        // be made again.
        if (result != DDS_RETCODE_OK) {
            return result;
        }
        // Has to come after the return above: unloaning first would drop the pointer array and the
        // maximum that the untyped reader needs.
        if (!SeqOps::unloan(&data)) {
            // By now the reader has its samples back, so this error concerns only the sequence,
            // whose contents must no longer be used.
            DDSTypedDataReader_logUnloanFailureI();
            return DDS_RETCODE_ERROR;
        }
        return DDS_RETCODE_OK;
    }
    virtual DDS_ReturnCode_t get_key_value(T &key_holder, const DDS_InstanceHandle_t &handle) {
        return untyped_reader_->get_key_value_untyped(&key_holder, handle);
    }
    virtual DDS_InstanceHandle_t lookup_instance(const T &key_holder) {
        return untyped_reader_->lookup_instance_untyped(&key_holder);
    }

    // Read and take meet here, and the function is virtual, so overriding it in a derived reader
    // changes both at once.
    virtual DDS_ReturnCode_t read_or_takeI(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                           DDS_SampleStateMask sample_states, DDS_ViewStateMask view_states,
                                           DDS_InstanceStateMask instance_states, DDS_Boolean take) {
        // The operation is named through DDSDataReader, but a pointer to a virtual member still
        // dispatches on the object, so the override in the untyped reader is what runs.
        return loan_or_copyI(data, infos, max_samples, &DDSDataReader::read_or_take_untyped, sample_states,
                             view_states, instance_states, take);
    }
    virtual DDS_ReturnCode_t read_or_take_w_conditionI(Seq &data, DDS_SampleInfoSeq &infos,
                                                       DDS_Long max_samples, DDSReadCondition *condition,
                                                       DDS_Boolean take) {
        return loan_or_copyI(data, infos, max_samples, &DDSDataReader::read_or_take_w_condition_untyped,
                             condition, take);
    }
    // Bypasses loan_or_copyI, as there is no sequence to update. The code comes back as it is, and
    // with NO_DATA the sample should not be taken as filled.
    virtual DDS_ReturnCode_t read_or_take_next_sampleI(T &sample, DDS_SampleInfo &info, DDS_Boolean take) {
        return untyped_reader_->read_or_take_next_sample_untyped(&sample, info, take);
    }
    virtual DDS_ReturnCode_t read_or_take_instanceI(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                                    const DDS_InstanceHandle_t &handle,
                                                    DDS_SampleStateMask sample_states,
                                                    DDS_ViewStateMask view_states,
                                                    DDS_InstanceStateMask instance_states, DDS_Boolean take) {
        // The trailing arguments must stand in the order the untyped operation declares them.
        // Their types are deduced apart from the operation's own parameters because the two
        // differ: sample_states is passed as a reference to a mask, while the operation takes a
        // mask by value, and a single pack could not match both.
        return loan_or_copyI(data, infos, max_samples, &DDSDataReader::read_or_take_instance_untyped, handle,
                             sample_states, view_states, instance_states, take);
    }
    virtual DDS_ReturnCode_t read_or_take_next_instanceI(
        Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
        const DDS_InstanceHandle_t &previous_handle, DDS_SampleStateMask sample_states,
        DDS_ViewStateMask view_states, DDS_InstanceStateMask instance_states, DDS_Boolean take) {
        return loan_or_copyI(data, infos, max_samples, &DDSDataReader::read_or_take_next_instance_untyped,
                             previous_handle, sample_states, view_states, instance_states, take);
    }
    virtual DDS_ReturnCode_t read_or_take_next_instance_w_conditionI(
        Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
        const DDS_InstanceHandle_t &previous_handle, DDSReadCondition *condition, DDS_Boolean take) {
        return loan_or_copyI(data, infos, max_samples,
                             &DDSDataReader::read_or_take_next_instance_w_condition_untyped, previous_handle,
                             condition, take);
    }

protected:
    // The loan protocol around one untyped read or take: op is that operation of the untyped reader
    // and rest are its arguments after the read-or-take arguments, which come from data.
    template <class... Params, class... Args>
    DDS_ReturnCode_t loan_or_copyI(Seq &data, DDS_SampleInfoSeq &infos, DDS_Long max_samples,
                                   DDS_ReturnCode_t (DDSDataReader::*op)(DDS_CPP_READ_OR_TAKE_ARGUMENTS,
                                                                         Params...),
                                   Args &&...rest) {
        // Starting with true offers to accept a loan; the untyped reader clears it when it has
        // copied into the caller's buffer. The null pointer and zero count below keep the outputs
        // defined even when the call fails.
        DDS_Boolean is_loan = DDS_BOOLEAN_TRUE;
        void **received = nullptr;
        DDS_Long count = 0;
        // Hands over the sequence's state as plain values. sizeof(T) goes along because the
        // untyped reader sees the buffer only as void * and needs the element size to place each
        // copy: with a size of 24, the third sample starts at byte 48. The cast on the remaining
        // arguments forwards each as it was received, lvalue or rvalue.
        const DDS_ReturnCode_t result = (untyped_reader_->*op)(
            is_loan, received, count, infos, data.length, data.maximum, data.owned, data.contiguous_buffer,
            (DDS_Long)sizeof(T), max_samples, static_cast<Args &&>(rest)...);
        // Empties the sequence so that samples of an earlier call are not mistaken for new ones: a
        // length of 4 left by a previous copying read becomes 0. The result of set_length is not
        // looked at, as the caller is told NO_DATA either way.
        if (result == DDS_RETCODE_NO_DATA) {
            SeqOps::set_length(&data, 0);
            return result;
        }
        // Other failures leave the data sequence as it was, length included, so a caller must
        // check the code before looking at the samples.
        if (result != DDS_RETCODE_OK) {
            return result;
        }
        // The samples are already in the sequence's own buffer and only the length is missing.
        // With a maximum of 10 and 3 samples copied, the length becomes 3, the sequence still owns
        // its buffer, and no return_loan is needed.
        if (!is_loan) {
            return SeqOps::set_length(&data, count) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
        }
        // Puts the lent pointers in place without copying a sample. Length and maximum both become
        // count, so 5 lent samples give 5 and 5, and return_loan later relies on that maximum.
        if (!SeqOps::loan_discontiguous(&data, reinterpret_cast<T **>(received), count, count)) {
            // The caller sees only an error and would not know of a loan to return, so it is ended
            // here. It uses received and count directly, since the sequence did not take them, and
            // passes infos because the sample infos belong to the same loan. The outcome of this
            // return is not reported.
            untyped_reader_->return_loan_untyped(received, count, infos);
            return DDS_RETCODE_ERROR;
        }
        // From here on the samples are the reader's memory seen through the caller's sequence,
        // valid until return_loan.
        return DDS_RETCODE_OK;
    }

    template <class Typed>
    static Typed *narrowI(DDSDataReader *reader, const char *type_name, const char *method) {
        // Static, so a typed class can offer its own narrow without having an object yet.
        return DDSTypedData_narrowI<Typed>(reader, type_name, method, "null reader", "wrong type reader");
    }
};

// The SeqOps of a family declared with DDS_SEQUENCE_DECLARE or DDS_BUILTIN_TYPE_SEQUENCE_DECLARE.
#define DDS_TYPED_SEQUENCE_OPS(Name, Seq, T)                                                 \
    struct Name {                                                                            \
        static DDS_Boolean set_length(Seq *s, DDS_Long n) { return Seq##_set_length(s, n); } \
        static DDS_Boolean loan_discontiguous(Seq *s, T **b, DDS_Long n, DDS_Long m) {       \
            return Seq##_loan_discontiguous(s, b, n, m);                                     \
        }                                                                                    \
        static DDS_Boolean unloan(Seq *s) { return Seq##_unloan(s); }                        \
    }

class DDSDomainParticipant;
// Only pointers to it are used below, so the plug-in's layout stays out of every file that
// includes this header.
struct PRESTypePlugin;

// The type support of a type whose typed classes are Reader and Writer: it makes them on the heap
// over the untyped reader or writer and deletes them when their C entity goes.
template <class Reader, class Writer>
class DDSTypeSupportOf : public DDSTypeSupport {
public:
    // Returns null when memory runs out instead of throwing, so the caller has to test the result.
    // The new reader refers to the untyped one without owning it, and the untyped reader must live
    // at least as long.
    DDSDataReader *create_datareaderI(DDSDataReader *untyped_reader) override {
        return new (std::nothrow) Reader(untyped_reader);
    }
    DDS_ReturnCode_t destroy_datareaderI(DDSDataReader *typed_reader) override {
        // Fits only readers that came from create_datareaderI, as it frees them with delete. It
        // goes through the base pointer and so depends on a virtual destructor there. Null is
        // harmless, and the untyped reader underneath is not deleted.
        delete typed_reader;
        return DDS_RETCODE_OK;
    }
    DDSDataWriter *create_datawriterI(DDSDataWriter *untyped_writer) override {
        // Writer needs a constructor taking the untyped writer alone, as Reader does for its side;
        // both can simply pass it to their typed base.
        return new (std::nothrow) Writer(untyped_writer);
    }
    DDS_ReturnCode_t destroy_datawriterI(DDSDataWriter *typed_writer) override {
        // Frees the typed writer only. The OK that follows is unconditional, so this code tells a
        // caller nothing about the untyped writer.
        delete typed_writer;
        return DDS_RETCODE_OK;
    }
};

// Registers plugin (which the caller keeps and frees) under type_name with the C participant, the
// type support named in its language-binding word. ERROR for a null participant or plug-in.
DDS_ReturnCode_t DDSTypeSupport_register_pluginI(DDS_DomainParticipant *c_participant, const char *type_name,
                                                 PRESTypePlugin *plugin, DDSTypeSupport *type_support);
// The C participant of a C++ one; null for null.
DDS_DomainParticipant *DDSTypeSupport_c_participantI(DDSDomainParticipant *participant);
