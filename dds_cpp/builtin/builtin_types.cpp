// The typed writers and readers of the built-in data types and topics, and their type supports.

#include <cstring>

#include "dds_c/dds_builtin_topics.h"
#include "dds_c/dds_domain_participant.h"
#include "dds_c/dds_string.h"
#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "dds_c/types/builtin_topic_data_plugin.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "dds_c/types/sequence_impl.h"
#include "dds_cpp/dds_builtin_types.h"
#include "dds_cpp/dds_participant.h"
#include "dds_cpp/entity/cpp_log.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/disc_builtin.h"
#include "wire/cdr/type_plugin.h"

namespace {

// The typed writers log under the C++ API's data submodule.
constexpr uint32_t DDS_CPP_SUBMODULE_MASK_TYPED_DATA = 0x10;

// An octet sequence's octets in one piece: its own buffer when it has one, else a copy freed on
// destruction.
class DDSOctetSeqView {
public:
    // Settles one of three states. A sequence with a contiguous buffer is used in place, an empty
    // one gives whatever pointer it has, perhaps null, and any other is copied. For three octets
    // without a contiguous buffer, copy_ gets three octets and octets_ points to it.
    explicit DDSOctetSeqView(const DDS_OctetSeq &octets) : length_(octets.length) {
        if (octets.contiguous_buffer != nullptr || length_ == 0) {
            octets_ = octets.contiguous_buffer;
            return;
        }
        if (QAVOsapiHeap_allocateArray(&copy_, length_, DDS_Octet) == nullptr) {
            // octets_ stays null while length_ is above 0, a pair that no other path leaves behind
            // and that ready() takes as the failed allocation.
            return;
        }
        // DDS_OctetSeq_get_reference is given a non-const sequence, hence the cast; the loop only
        // reads through the references.
        auto &source = const_cast<DDS_OctetSeq &>(octets);
        for (DDS_Long i = 0; i < length_; ++i) {
            copy_[i] = *DDS_OctetSeq_get_reference(&source, i);
        }
        octets_ = copy_;
    }
    // Frees the copy alone; a buffer taken from the sequence still belongs to the sequence.
    ~DDSOctetSeqView() {
        if (copy_ != nullptr) {
            QAVOsapiHeap_freeArray(copy_);
        }
    }
    // A copied view would free the same copy_ twice.
    DDSOctetSeqView(const DDSOctetSeqView &) = delete;
    DDSOctetSeqView &operator=(const DDSOctetSeqView &) = delete;

    // False (logged under method) when the copy could not be allocated.
    bool ready(const char *method) const {
        // An empty sequence passes even with a null pointer, since it has no octets to point to.
        if (length_ > 0 && octets_ == nullptr) {
            DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_TYPED_DATA, QAVLog_LEVEL_ERROR, method,
                         &DDS_LOG_OUT_OF_RESOURCES_s, "initializing sample");
            return false;
        }
        return true;
    }
    // When the octets were copied, the pointer dies with the view, so nothing may keep it past the
    // view's scope.
    DDS_Octet *octets() const { return octets_; }
    DDS_Long length() const { return length_; }

private:
    DDS_Long length_;
    DDS_Octet *octets_ = nullptr;
    DDS_Octet *copy_ = nullptr;
};

// Fills the value field of key-only string samples in the writer. The destructor below knows it by
// its address, not by its contents, so those samples must use this very array; another static
// string would be handed to DDS_String_free.
char g_emptyValue[1] = {'\0'};

// A keyed sample on the stack over the caller's key: the key is never freed here; a value the
// call set where none was given is freed afterwards.
struct DDSKeyedStringTemporary {
    DDS_KeyedString sample;
    // The sample's key field is a plain char *, so constness is cast away; the string stays the
    // caller's.
    DDSKeyedStringTemporary(const char *key, char *value) : sample{const_cast<char *>(key), value} {}
    // The samples in these sources start with null or g_emptyValue, so any other pointer found
    // here was put there by the call that got the sample. Building the temporary over a caller's
    // own value would free that value.
    ~DDSKeyedStringTemporary() {
        if (sample.value != nullptr && sample.value != g_emptyValue) {
            DDS_String_free(sample.value);
        }
    }
};

// The octets counterpart needs no marker: the value starts as null with length 0, and the
// destructor hands whatever is there afterwards to DDS_OctetBuffer_free. It must therefore not be
// built over the caller's octets.
struct DDSKeyedOctetsTemporary {
    DDS_KeyedOctets sample;
    explicit DDSKeyedOctetsTemporary(const char *key) : sample{const_cast<char *>(key), 0, nullptr} {}
    ~DDSKeyedOctetsTemporary() { DDS_OctetBuffer_free(sample.value); }
};

// write(length, octets) over the sequence's octets in one piece; OUT_OF_RESOURCES (logged under
// method) when they had to be copied and could not be.
template <class Write>
DDS_ReturnCode_t DDSOctetSeq_writeI(const DDS_OctetSeq &octets, const char *method, Write write) {
    // The view lives until write has returned, and its copy, if there is one, goes right after. A
    // view that is not ready ends the call before write is reached, so a failed copy sends
    // nothing.
    DDSOctetSeqView view(octets);
    if (!view.ready(method)) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // Length comes first here, whereas the pointer overloads take the octets first; the lambdas
    // swap them.
    return write(view.length(), view.octets());
}

// The key-only forms: call(sample) on a temporary sample holding the caller's key.
template <class Call>
auto DDSKeyedString_withKeyI(const char *key, Call call) {
    // The sample must outlive the call: the return value is formed first and the temporary's
    // destructor runs after it, freeing a value the call may have set. The auto result lets one
    // helper return an instance handle or a return code, whichever the call gives.
    DDSKeyedStringTemporary temporary(key, g_emptyValue);
    return call(&temporary.sample);
}

template <class Call>
auto DDSKeyedOctets_withKeyI(const char *key, Call call) {
    // Differs from the string form in its sample only: the key with zero octets.
    DDSKeyedOctetsTemporary temporary(key);
    return call(&temporary.sample);
}

}  // namespace

// ---- octets ----

DDS_ReturnCode_t DDSOctetsDataWriter::write(const DDS_Octet *octets, DDS_Long length,
                                            const DDS_InstanceHandle_t &handle) {
    // The sample is only a small structure on the stack that points at the caller's octets;
    // nothing is copied at this point. The cast is needed because the value field is not const.
    // The length is passed on as given, without a test here.
    const DDS_Octets sample{length, const_cast<DDS_Octet *>(octets)};
    return untyped_writer_->write_untyped(&sample, handle);
}

// The lambda ends in the pointer overload, since its first argument is a DDS_Octet *, so this does
// not call itself. That overload's result comes back through DDSOctetSeq_writeI unchanged.
DDS_ReturnCode_t DDSOctetsDataWriter::write(const DDS_OctetSeq &octets, const DDS_InstanceHandle_t &handle) {
    return DDSOctetSeq_writeI(octets, "DDSOctetsDataWriter::write", [&](DDS_Long length, DDS_Octet *value) {
        return write(value, length, handle);
    });
}

DDS_ReturnCode_t DDSOctetsDataWriter::write_w_timestamp(const DDS_Octet *octets, DDS_Long length,
                                                        const DDS_InstanceHandle_t &handle,
                                                        const DDS_Time_t &source_timestamp) {
    const DDS_Octets sample{length, const_cast<DDS_Octet *>(octets)};
    return untyped_writer_->write_w_timestamp_untyped(&sample, handle, source_timestamp);
}

// The handle and the timestamp are captured by reference, which holds because the lambda runs
// before this call returns.
DDS_ReturnCode_t DDSOctetsDataWriter::write_w_timestamp(const DDS_OctetSeq &octets,
                                                        const DDS_InstanceHandle_t &handle,
                                                        const DDS_Time_t &source_timestamp) {
    return DDSOctetSeq_writeI(octets, "DDSOctetsDataWriter::write_w_timestamp",
                              [&](DDS_Long length, DDS_Octet *value) {
                                  return write_w_timestamp(value, length, handle, source_timestamp);
                              });
}

DDS_ReturnCode_t DDSOctetsDataWriter::write_w_params(const DDS_Octet *octets, DDS_Long length,
                                                     DDS_WriteParameters_t &params) {
    // params is not const and goes on by reference, so whatever the untyped writer stores in it
    // reaches the caller.
    const DDS_Octets sample{length, const_cast<DDS_Octet *>(octets)};
    return untyped_writer_->write_w_params_untyped(&sample, params);
}

// If the octets cannot be copied, params comes back untouched, since the pointer overload is not
// reached.
DDS_ReturnCode_t DDSOctetsDataWriter::write_w_params(const DDS_OctetSeq &octets,
                                                     DDS_WriteParameters_t &params) {
    return DDSOctetSeq_writeI(
        octets, "DDSOctetsDataWriter::write_w_params",
        [&](DDS_Long length, DDS_Octet *value) { return write_w_params(value, length, params); });
}

// ---- keyed strings ----

DDS_InstanceHandle_t DDSKeyedStringDataWriter::register_instance(const char *key) {
    // An instance is identified by its key, so the sample needs no real value and gets the shared
    // g_emptyValue. The temporary is destroyed only after the handle to return has been formed.
    DDSKeyedStringTemporary temporary(key, g_emptyValue);
    return untyped_writer_->register_instance_untyped(&temporary.sample);
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::unregister_instance(const char *key,
                                                               const DDS_InstanceHandle_t &handle) {
    DDSKeyedStringTemporary temporary(key, g_emptyValue);
    return untyped_writer_->unregister_instance_untyped(&temporary.sample, handle);
}
// Builds a plain DDS_KeyedString rather than the temporary: value belongs to the caller, and the
// temporary's destructor would free it as soon as the write is over.
DDS_ReturnCode_t DDSKeyedStringDataWriter::write(const char *key, const char *value,
                                                 const DDS_InstanceHandle_t &handle) {
    const DDS_KeyedString sample{const_cast<char *>(key), const_cast<char *>(value)};
    return untyped_writer_->write_untyped(&sample, handle);
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::write_w_timestamp(const char *key, const char *value,
                                                             const DDS_InstanceHandle_t &handle,
                                                             const DDS_Time_t &source_timestamp) {
    // The timestamp travels beside the sample, not in it: the sample is the same two borrowed
    // pointers as in write.
    const DDS_KeyedString sample{const_cast<char *>(key), const_cast<char *>(value)};
    return untyped_writer_->write_w_timestamp_untyped(&sample, handle, source_timestamp);
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::write_w_params(const char *key, const char *value,
                                                          DDS_WriteParameters_t &params) {
    const DDS_KeyedString sample{const_cast<char *>(key), const_cast<char *>(value)};
    return untyped_writer_->write_w_params_untyped(&sample, params);
}
DDS_InstanceHandle_t DDSKeyedStringDataWriter::register_instance_w_timestamp(
    const char *key, const DDS_Time_t &source_timestamp) {
    // The lambda takes the sample as const void *, which the untyped call accepts, and its handle
    // becomes the helper's return type.
    return DDSKeyedString_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->register_instance_w_timestamp_untyped(sample, source_timestamp);
    });
}
DDS_InstanceHandle_t DDSKeyedStringDataWriter::register_instance_w_params(const char *key,
                                                                          DDS_WriteParameters_t &params) {
    return DDSKeyedString_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->register_instance_w_params_untyped(sample, params);
    });
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::unregister_instance_w_timestamp(
    const char *key, const DDS_InstanceHandle_t &handle, const DDS_Time_t &source_timestamp) {
    // Key and handle both go on to the untyped writer; whether they name the same instance is not
    // looked at here.
    return DDSKeyedString_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->unregister_instance_w_timestamp_untyped(sample, handle, source_timestamp);
    });
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::unregister_instance_w_params(const char *key,
                                                                        DDS_WriteParameters_t &params) {
    // The forms with params take no handle or timestamp of their own: beyond the key, all that the
    // caller says about the operation is in params.
    return DDSKeyedString_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->unregister_instance_w_params_untyped(sample, params);
    });
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::dispose_w_timestamp(const char *key,
                                                               const DDS_InstanceHandle_t &handle,
                                                               const DDS_Time_t &source_timestamp) {
    // Disposing, like unregistering, goes by the key; the value in the sample is only a filler.
    return DDSKeyedString_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->dispose_w_timestamp_untyped(sample, handle, source_timestamp);
    });
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::dispose_w_params(const char *key, DDS_WriteParameters_t &params) {
    return DDSKeyedString_withKeyI(
        key, [&](const void *sample) { return untyped_writer_->dispose_w_params_untyped(sample, params); });
}
DDS_ReturnCode_t DDSKeyedStringDataWriter::dispose(const char *key, const DDS_InstanceHandle_t &handle) {
    DDSKeyedStringTemporary temporary(key, g_emptyValue);
    return untyped_writer_->dispose_untyped(&temporary.sample, handle);
}
// Here key is an output: sample.key is the caller's own buffer, so a key that the untyped writer
// copies into it arrives there directly. No size goes with it, so the buffer has to be large
// enough for the instance's key.
DDS_ReturnCode_t DDSKeyedStringDataWriter::get_key_value(char *key, const DDS_InstanceHandle_t &handle) {
    DDSKeyedStringTemporary temporary(key, g_emptyValue);
    return untyped_writer_->get_key_value_untyped(&temporary.sample, handle);
}
DDS_InstanceHandle_t DDSKeyedStringDataWriter::lookup_instance(const char *key) {
    DDSKeyedStringTemporary temporary(key, g_emptyValue);
    return untyped_writer_->lookup_instance_untyped(&temporary.sample);
}
// The value starts as null here, not as g_emptyValue as in the writer. If the reader's call sets a
// value, the temporary's destructor frees it, so the caller gets the key alone; if it sets none,
// there is nothing to free.
DDS_ReturnCode_t DDSKeyedStringDataReader::get_key_value(char *key, const DDS_InstanceHandle_t &handle) {
    DDSKeyedStringTemporary temporary(key, nullptr);
    return untyped_reader_->get_key_value_untyped(&temporary.sample, handle);
}
// Starts from a null value like the reader's get_key_value, so the destructor has nothing to do
// unless the call sets one.
DDS_InstanceHandle_t DDSKeyedStringDataReader::lookup_instance(const char *key) {
    DDSKeyedStringTemporary temporary(key, nullptr);
    return untyped_reader_->lookup_instance_untyped(&temporary.sample);
}

// ---- keyed octets ----

DDS_InstanceHandle_t DDSKeyedOctetsDataWriter::register_instance(const char *key) {
    // The key-only calls for octets each build their own temporary, with a null value and length
    // 0, and drop it when the call is over. Unlike the string samples they share no static value.
    DDSKeyedOctetsTemporary temporary(key);
    return untyped_writer_->register_instance_untyped(&temporary.sample);
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::unregister_instance(const char *key,
                                                               const DDS_InstanceHandle_t &handle) {
    DDSKeyedOctetsTemporary temporary(key);
    return untyped_writer_->unregister_instance_untyped(&temporary.sample, handle);
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::write(const char *key, const DDS_Octet *octets, DDS_Long length,
                                                 const DDS_InstanceHandle_t &handle) {
    // Not the temporary, whose destructor would free the caller's octets. Key and octets are only
    // borrowed for the call, and the fields are given in the order key, length, value.
    const DDS_KeyedOctets sample{const_cast<char *>(key), length, const_cast<DDS_Octet *>(octets)};
    return untyped_writer_->write_untyped(&sample, handle);
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::write(const char *key, const DDS_OctetSeq &octets,
                                                 const DDS_InstanceHandle_t &handle) {
    // The key needs no treatment and is captured as it is; only the octets may have to be copied
    // into one piece. The inner write picks the pointer overload by its DDS_Octet * argument.
    return DDSOctetSeq_writeI(
        octets, "DDSKeyedOctetsDataWriter::write",
        [&](DDS_Long length, DDS_Octet *value) { return write(key, value, length, handle); });
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::write_w_timestamp(const char *key, const DDS_Octet *octets,
                                                             DDS_Long length,
                                                             const DDS_InstanceHandle_t &handle,
                                                             const DDS_Time_t &source_timestamp) {
    const DDS_KeyedOctets sample{const_cast<char *>(key), length, const_cast<DDS_Octet *>(octets)};
    return untyped_writer_->write_w_timestamp_untyped(&sample, handle, source_timestamp);
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::write_w_timestamp(const char *key, const DDS_OctetSeq &octets,
                                                             const DDS_InstanceHandle_t &handle,
                                                             const DDS_Time_t &source_timestamp) {
    // The method name passed along serves the error log when the copy fails; it does not follow a
    // renaming of the method by itself.
    return DDSOctetSeq_writeI(octets, "DDSKeyedOctetsDataWriter::write_w_timestamp",
                              [&](DDS_Long length, DDS_Octet *value) {
                                  return write_w_timestamp(key, value, length, handle, source_timestamp);
                              });
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::write_w_params(const char *key, const DDS_Octet *octets,
                                                          DDS_Long length, DDS_WriteParameters_t &params) {
    const DDS_KeyedOctets sample{const_cast<char *>(key), length, const_cast<DDS_Octet *>(octets)};
    return untyped_writer_->write_w_params_untyped(&sample, params);
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::write_w_params(const char *key, const DDS_OctetSeq &octets,
                                                          DDS_WriteParameters_t &params) {
    // Six octets without a contiguous buffer are copied into one block of six, written with length
    // 6, and the block is freed before this returns.
    return DDSOctetSeq_writeI(
        octets, "DDSKeyedOctetsDataWriter::write_w_params",
        [&](DDS_Long length, DDS_Octet *value) { return write_w_params(key, value, length, params); });
}
DDS_InstanceHandle_t DDSKeyedOctetsDataWriter::register_instance_w_timestamp(
    const char *key, const DDS_Time_t &source_timestamp) {
    // The helper's temporary does the same work as the one register_instance builds in place; the
    // two ways differ in form only, so a change to the key-only sample belongs in
    // DDSKeyedOctetsTemporary, where both get it.
    return DDSKeyedOctets_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->register_instance_w_timestamp_untyped(sample, source_timestamp);
    });
}
DDS_InstanceHandle_t DDSKeyedOctetsDataWriter::register_instance_w_params(const char *key,
                                                                          DDS_WriteParameters_t &params) {
    return DDSKeyedOctets_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->register_instance_w_params_untyped(sample, params);
    });
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::unregister_instance_w_timestamp(
    const char *key, const DDS_InstanceHandle_t &handle, const DDS_Time_t &source_timestamp) {
    return DDSKeyedOctets_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->unregister_instance_w_timestamp_untyped(sample, handle, source_timestamp);
    });
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::unregister_instance_w_params(const char *key,
                                                                        DDS_WriteParameters_t &params) {
    // A failure of the untyped writer comes back as this method's result; the temporary is cleaned
    // up in the same way as on success.
    return DDSKeyedOctets_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->unregister_instance_w_params_untyped(sample, params);
    });
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::dispose_w_timestamp(const char *key,
                                                               const DDS_InstanceHandle_t &handle,
                                                               const DDS_Time_t &source_timestamp) {
    return DDSKeyedOctets_withKeyI(key, [&](const void *sample) {
        return untyped_writer_->dispose_w_timestamp_untyped(sample, handle, source_timestamp);
    });
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::dispose_w_params(const char *key, DDS_WriteParameters_t &params) {
    return DDSKeyedOctets_withKeyI(
        key, [&](const void *sample) { return untyped_writer_->dispose_w_params_untyped(sample, params); });
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::dispose(const char *key, const DDS_InstanceHandle_t &handle) {
    DDSKeyedOctetsTemporary temporary(key);
    return untyped_writer_->dispose_untyped(&temporary.sample, handle);
}
DDS_ReturnCode_t DDSKeyedOctetsDataWriter::get_key_value(char *key, const DDS_InstanceHandle_t &handle) {
    // As with keyed strings, key is the caller's buffer for the result and must have room for it.
    // Octets that the call may attach to value are freed before the return, so only the key gets
    // out.
    DDSKeyedOctetsTemporary temporary(key);
    return untyped_writer_->get_key_value_untyped(&temporary.sample, handle);
}
DDS_InstanceHandle_t DDSKeyedOctetsDataWriter::lookup_instance(const char *key) {
    DDSKeyedOctetsTemporary temporary(key);
    return untyped_writer_->lookup_instance_untyped(&temporary.sample);
}
DDS_ReturnCode_t DDSKeyedOctetsDataReader::get_key_value(char *key, const DDS_InstanceHandle_t &handle) {
    // Reader and writer use the same temporary for octets, with the same null start, whereas the
    // string classes start from two different values.
    DDSKeyedOctetsTemporary temporary(key);
    return untyped_reader_->get_key_value_untyped(&temporary.sample, handle);
}
DDS_InstanceHandle_t DDSKeyedOctetsDataReader::lookup_instance(const char *key) {
    DDSKeyedOctetsTemporary temporary(key);
    return untyped_reader_->lookup_instance_untyped(&temporary.sample);
}

// ---- the built-in topic types' writer: every operation as the untyped writer's ----

DDS_InstanceHandle_t DDSDummyDataWriter::register_instance(const void *instance) {
    // The caller's pointer goes through as it is: with no sample to build there is no temporary
    // and nothing to free. What instance points to must already match the type the writer was made
    // for, as const void * hides any mismatch from the compiler.
    return untyped_writer_->register_instance_untyped(instance);
}
DDS_InstanceHandle_t DDSDummyDataWriter::register_instance_w_timestamp(const void *instance,
                                                                       const DDS_Time_t &source_timestamp) {
    return untyped_writer_->register_instance_w_timestamp_untyped(instance, source_timestamp);
}
DDS_InstanceHandle_t DDSDummyDataWriter::register_instance_w_params(const void *instance,
                                                                    DDS_WriteParameters_t &params) {
    return untyped_writer_->register_instance_w_params_untyped(instance, params);
}
DDS_ReturnCode_t DDSDummyDataWriter::unregister_instance(const void *instance,
                                                         const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->unregister_instance_untyped(instance, handle);
}
DDS_ReturnCode_t DDSDummyDataWriter::unregister_instance_w_timestamp(const void *instance,
                                                                     const DDS_InstanceHandle_t &handle,
                                                                     const DDS_Time_t &source_timestamp) {
    return untyped_writer_->unregister_instance_w_timestamp_untyped(instance, handle, source_timestamp);
}
DDS_ReturnCode_t DDSDummyDataWriter::unregister_instance_w_params(const void *instance,
                                                                  DDS_WriteParameters_t &params) {
    return untyped_writer_->unregister_instance_w_params_untyped(instance, params);
}
DDS_ReturnCode_t DDSDummyDataWriter::write(const void *sample, const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->write_untyped(sample, handle);
}
DDS_ReturnCode_t DDSDummyDataWriter::write_w_timestamp(const void *sample, const DDS_InstanceHandle_t &handle,
                                                       const DDS_Time_t &source_timestamp) {
    return untyped_writer_->write_w_timestamp_untyped(sample, handle, source_timestamp);
}
DDS_ReturnCode_t DDSDummyDataWriter::write_w_params(const void *sample, DDS_WriteParameters_t &params) {
    return untyped_writer_->write_w_params_untyped(sample, params);
}
DDS_ReturnCode_t DDSDummyDataWriter::dispose(const void *instance, const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->dispose_untyped(instance, handle);
}
DDS_ReturnCode_t DDSDummyDataWriter::dispose_w_timestamp(const void *instance,
                                                         const DDS_InstanceHandle_t &handle,
                                                         const DDS_Time_t &source_timestamp) {
    return untyped_writer_->dispose_w_timestamp_untyped(instance, handle, source_timestamp);
}
DDS_ReturnCode_t DDSDummyDataWriter::dispose_w_params(const void *instance, DDS_WriteParameters_t &params) {
    return untyped_writer_->dispose_w_params_untyped(instance, params);
}
// key_holder is not const since the result is written into it. It goes to the untyped writer
// directly, not wrapped in a sample as the char * keys above are.
DDS_ReturnCode_t DDSDummyDataWriter::get_key_value(void *key_holder, const DDS_InstanceHandle_t &handle) {
    return untyped_writer_->get_key_value_untyped(key_holder, handle);
}
DDS_InstanceHandle_t DDSDummyDataWriter::lookup_instance(const void *key_holder) {
    return untyped_writer_->lookup_instance_untyped(key_holder);
}

// ---- narrowing ----

#define DDS_BUILTIN_NARROW(Class, Base, TypeName, Method) \
    Class *Class::narrow(Base *entity) {                  \
        return narrowI<Class>(entity, TypeName, Method);  \
    }

// Each use defines Class::narrow, which hands the entity to narrowI<Class> with the type name and
// the method text. Base has to be the writer or reader base that Class belongs to. The type names
// are written out here, apart from the get_type_name() functions below, and do not follow a change
// there.
DDS_BUILTIN_NARROW(DDSStringDataWriter, DDSDataWriter, "DDS::String", "TDataWriter::narrow")
DDS_BUILTIN_NARROW(DDSOctetsDataWriter, DDSDataWriter, "DDS::Octets", "TDataWriter::narrow")
DDS_BUILTIN_NARROW(DDSOctetsDataReader, DDSDataReader, "DDS::Octets", "TDataReader::narrow")
DDS_BUILTIN_NARROW(DDSKeyedStringDataWriter, DDSDataWriter, "DDS::KeyedString", "TDataWriter::narrow")
DDS_BUILTIN_NARROW(DDSKeyedStringDataReader, DDSDataReader, "DDS::KeyedString", "TDataReader::narrow")
DDS_BUILTIN_NARROW(DDSKeyedOctetsDataWriter, DDSDataWriter, "DDS::KeyedOctets", "TDataWriter::narrow")
DDS_BUILTIN_NARROW(DDSKeyedOctetsDataReader, DDSDataReader, "DDS::KeyedOctets", "TDataReader::narrow")
DDS_BUILTIN_NARROW(DDSParticipantBuiltinTopicDataDataReader, DDSDataReader, "DDS_ParticipantBuiltinTopicData",
                   "TDataReader::narrow")
DDS_BUILTIN_NARROW(DDSPublicationBuiltinTopicDataDataReader, DDSDataReader, "DDS_PublicationBuiltinTopicData",
                   "TDataReader::narrow")
DDS_BUILTIN_NARROW(DDSSubscriptionBuiltinTopicDataDataReader, DDSDataReader,
                   "DDS_SubscriptionBuiltinTopicData", "TDataReader::narrow")
DDS_BUILTIN_NARROW(DDSTopicBuiltinTopicDataDataReader, DDSDataReader, "DDS_TopicBuiltinTopicData",
                   "TDataReader::narrow")

// ---- type supports ----

// The type supports stay for the life of the process: participants keep their addresses in their
// copies of the plug-ins, and an unregistration in one participant must not pull them from under
// another.
#define DDS_BUILTIN_TYPE_SUPPORT_DEFINE(Name, TypeNameExpression, NewPlugin, FreePlugin)                 \
    Name *Name::get_instanceI() {                                                                        \
        static Name instance;                                                                            \
        return &instance;                                                                                \
    }                                                                                                    \
    const char *Name::get_type_name() {                                                                  \
        return TypeNameExpression;                                                                       \
    }                                                                                                    \
    DDS_ReturnCode_t Name::register_type(DDSDomainParticipant *participant, const char *type_name) {     \
        return register_typeI(DDSTypeSupport_c_participantI(participant), type_name);                    \
    }                                                                                                    \
    DDS_ReturnCode_t Name::register_typeI(DDS_DomainParticipant *c_participant, const char *type_name) { \
        if (c_participant == nullptr) {                                                                  \
            return DDS_RETCODE_ERROR;                                                                    \
        }                                                                                                \
        PRESTypePlugin *plugin = NewPlugin();                                                            \
        if (plugin == nullptr) {                                                                         \
            return DDS_RETCODE_ERROR;                                                                    \
        }                                                                                                \
        const DDS_ReturnCode_t result =                                                                  \
            DDSTypeSupport_register_pluginI(c_participant, type_name, plugin, get_instanceI());          \
        FreePlugin(plugin);                                                                              \
        return result;                                                                                   \
    }                                                                                                    \
    DDS_ReturnCode_t Name::unregister_type(DDSDomainParticipant *participant, const char *type_name) {   \
        if (participant == nullptr) {                                                                    \
            return DDS_RETCODE_ERROR;                                                                    \
        }                                                                                                \
        return DDS_DomainParticipant_unregister_type(participant->get_c_participantI(), type_name);      \
    }

namespace {
// For the plug-ins of the string and octets types. The freeing function has to fit the allocator
// behind the matching _new function, so this one and the topic variant below must not be swapped.
void DDSBuiltinType_freeDataTypePlugin(PRESTypePlugin *plugin) {
    QAVOsapiHeap_freeStructure(plugin);
}
// For the plug-ins of the four built-in topic types, which are released through DISCBuiltin rather
// than the general heap.
void DDSBuiltinType_freeTopicTypePlugin(PRESTypePlugin *plugin) {
    DISCBuiltin_freeStructure(plugin);
}
}  // namespace

// In this first use, register_type fetches the C participant, and register_typeI makes a plug-in
// with DDS_StringPlugin_new, registers it with the single static instance and then frees it,
// whether or not the registration succeeded. The participant thus has to work from its copy, while
// the instance's address stays valid. A null C participant or a failed _new gives
// DDS_RETCODE_ERROR before anything is registered. unregister_type refuses a null participant and
// otherwise passes on the name alone, leaving the instance as it is.
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSStringTypeSupport, DDS_StringTypeSupport_get_type_name(),
                                DDS_StringPlugin_new, DDSBuiltinType_freeDataTypePlugin)
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSOctetsTypeSupport, DDS_OctetsTypeSupport_get_type_name(),
                                DDS_OctetsPlugin_new, DDSBuiltinType_freeDataTypePlugin)
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSKeyedStringTypeSupport, DDS_KeyedStringTypeSupport_get_type_name(),
                                DDS_KeyedStringPlugin_new, DDSBuiltinType_freeDataTypePlugin)
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSKeyedOctetsTypeSupport, DDS_KeyedOctetsTypeSupport_get_type_name(),
                                DDS_KeyedOctetsPlugin_new, DDSBuiltinType_freeDataTypePlugin)
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSParticipantBuiltinTopicDataTypeSupport,
                                DDS_ParticipantBuiltinTopicDataTypeSupport_get_type_name(),
                                DDS_ParticipantBuiltinTopicDataPlugin_new, DDSBuiltinType_freeTopicTypePlugin)
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSPublicationBuiltinTopicDataTypeSupport,
                                DDS_PublicationBuiltinTopicDataTypeSupport_get_type_name(),
                                DDS_PublicationBuiltinTopicDataPlugin_new, DDSBuiltinType_freeTopicTypePlugin)
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSSubscriptionBuiltinTopicDataTypeSupport,
                                DDS_SubscriptionBuiltinTopicDataTypeSupport_get_type_name(),
                                DDS_SubscriptionBuiltinTopicDataPlugin_new,
                                DDSBuiltinType_freeTopicTypePlugin)
DDS_BUILTIN_TYPE_SUPPORT_DEFINE(DDSTopicBuiltinTopicDataTypeSupport,
                                DDS_TopicBuiltinTopicDataTypeSupport_get_type_name(),
                                DDS_TopicBuiltinTopicDataPlugin_new, DDSBuiltinType_freeTopicTypePlugin)
