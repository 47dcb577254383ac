// The participant factory singleton and its implementation over the C factory.

#include <atomic>
#include <new>

#include "dds_c/dds_qos_profiles.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_cpp/entity/cpp_log.h"
#include "dds_cpp/participant/participant_impl.h"
#include "dds_cpp/publication/data_writer_impl.h"
#include "dds_cpp/subscription/data_reader_impl.h"
#include "platform/osapi/semaphore.h"

namespace {

// get_instance reads the flag without the lock; it is set only after the instance is stored.
DDSDomainParticipantFactory *g_instance = nullptr;
// The release store in get_instance pairs with the acquire load on its fast path, so a thread that
// sees true here also sees the pointer written to g_instance before it. With a plain bool, a
// thread could read true and still see a null g_instance.
std::atomic<bool> g_created{false};

// Every message of this file goes out at error level under the domain submodule mask. The what
// argument is the text that the message template is given to name the object concerned.
void log_error(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_CPP_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, message, what);
}

// Fills the callback slots that have no C++ object to release here, so that each slot holds a
// function that can be called.
void finalize_nothing(void *, void *, REDAWorker *) {}

// A finalized reader or writer takes its typed object with it; the wrapper itself goes with the C
// entity's memory.
void finalize_reader(void *, void *user_object, REDAWorker *) {
    // An entity without a C++ object attached has nothing to delete, and the method call below
    // needs a real object.
    if (user_object == nullptr) {
        return;
    }
    // The void pointer is first turned back into DDSEntity_impl and only then cast down. Casting
    // straight from void to the derived type would skip the address adjustment that is needed when
    // the entity base does not sit at offset zero.
    auto *impl = static_cast<DDSDataReader_impl *>(static_cast<DDSEntity_impl *>(user_object));
    // Only the typed object is deleted here; deleting impl as well would free memory that belongs
    // to the C entity. A null typed object is harmless, since delete on null does nothing.
    delete impl->get_typed_datareaderI();
}

// The counterpart of finalize_reader for writers. The two can't be swapped, because each casts
// without a check to its own implementation class.
void finalize_writer(void *, void *user_object, REDAWorker *) {
    if (user_object == nullptr) {
        return;
    }
    auto *impl = static_cast<DDSDataWriter_impl *>(static_cast<DDSEntity_impl *>(user_object));
    delete impl->get_typed_datawriterI();
}

}  // namespace

// ---- the singleton ----

DDSDomainParticipantFactory *DDSDomainParticipantFactory::get_instance() {
    // Once the factory exists, calls return from here without taking the global lock.
    if (g_created.load(std::memory_order_acquire)) {
        return g_instance->get_implI();
    }
    QAVOsapi_global_lock();
    // Two threads can both find the flag false above. The second one waits for the lock, then
    // finds the flag true here and skips creation, so only one factory is made. A relaxed load is
    // enough because the lock already orders it after the first thread's writes.
    if (!g_created.load(std::memory_order_relaxed)) {
        DDSDomainParticipantFactory *made =
            create_instanceI(VORNConfigVersion::get_instance()->get_version_string());
        // The flag stays false when creation fails, so the failure isn't remembered and the next
        // call tries again.
        if (made != nullptr) {
            g_instance = made->get_implI();
            g_created.store(true, std::memory_order_release);
        } else {
            log_error("DDSDomainParticipantFactory::get_instance", &DDS_LOG_CREATE_FAILURE_s,
                      "participant factory");
        }
    }
    // Read while the lock is still held, so a finalize_instance in another thread can't change the
    // pointer between the check and this copy. The result is null when creation failed, and
    // callers have to test for that.
    DDSDomainParticipantFactory *result = g_instance;
    QAVOsapi_global_unlock();
    return result;
}

// Deletes the singleton and resets both globals, so that a later get_instance builds a new
// factory. Finalizing when there is no factory counts as success. The result is otherwise that of
// delete_instanceI, including a refusal while participants remain.
DDS_ReturnCode_t DDSDomainParticipantFactory::finalize_instance() {
    if (!g_created.load(std::memory_order_acquire)) {
        return DDS_RETCODE_OK;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    QAVOsapi_global_lock();
    // Checked again under the lock, because another thread may have finalized the factory after
    // the flag was read above. In that case the result stays DDS_RETCODE_OK.
    if (g_instance != nullptr) {
        result = delete_instanceI(g_instance);
        // The globals are cleared only after a successful deletion. On a refusal they keep
        // pointing at the living factory, so the application can delete its participants and call
        // finalize_instance again.
        if (result == DDS_RETCODE_OK) {
            g_instance = nullptr;
            g_created.store(false, std::memory_order_release);
        } else {
            log_error("DDSDomainParticipantFactory::finalize_instance", &DDS_LOG_DELETE_FAILURE_s,
                      "participant factory");
        }
    }
    QAVOsapi_global_unlock();
    return result;
}

// Builds the C factory first and then the C++ wrapper around it. It doesn't touch g_instance or
// g_created; get_instance records the result. A null version_string is replaced by the current
// version string, and null is returned if either half can't be made.
DDSDomainParticipantFactory *DDSDomainParticipantFactory::create_instanceI(const char *version_string) {
    const char *const METHOD_NAME = "DDSDomainParticipantFactory::create_instanceI";
    if (version_string == nullptr) {
        version_string = VORNConfigVersion::get_instance()->get_version_string();
    }
    DDS_DomainParticipantFactory *c_factory = DDS_DomainParticipantFactory_newI(version_string);
    if (c_factory == nullptr) {
        log_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant factory infrastructure");
        return nullptr;
    }
    DDSDomainParticipantFactory_impl *factory = DDSDomainParticipantFactory_impl::createI(c_factory);
    if (factory == nullptr) {
        log_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant factory");
        // No wrapper owns the C factory yet at this point, so it has to be deleted here or it
        // would leak.
        DDS_DomainParticipantFactory_deleteI(c_factory);
        return nullptr;
    }
    return factory->get_implI();
}

// Undoes create_instanceI for the given factory but leaves g_instance and g_created alone. The
// singleton therefore has to go through finalize_instance, or the globals would keep pointing at a
// deleted object.
DDS_ReturnCode_t DDSDomainParticipantFactory::delete_instanceI(DDSDomainParticipantFactory *factory) {
    if (factory == nullptr) {
        return DDS_RETCODE_OK;
    }
    // get_implI yields the interface type, so it is cast down to reach the implementation's
    // deleteI. The failure is logged here because deleteI itself logs nothing.
    DDS_ReturnCode_t result = DDSDomainParticipantFactory_impl::deleteI(
        static_cast<DDSDomainParticipantFactory_impl *>(factory->get_implI()));
    if (result != DDS_RETCODE_OK) {
        log_error("DDSDomainParticipantFactory::delete_instanceI", &DDS_LOG_DELETE_FAILURE_s,
                  "participant factory");
    }
    return result;
}

// ---- the implementation ----

DDSDomainParticipantFactory_impl::DDSDomainParticipantFactory_impl(DDS_DomainParticipantFactory *c_factory)
    : c_factory_(c_factory), finalize_callbacks_{{finalize_nothing, nullptr}, {finalize_nothing, nullptr},
                                                 {finalize_nothing, nullptr}, {finalize_nothing, nullptr},
                                                 {finalize_nothing, nullptr}, {finalize_reader, nullptr},
                                                 {finalize_writer, nullptr},  {finalize_nothing, nullptr}} {}

// Takes a C factory that already exists. On failure that factory is left untouched and still
// belongs to the caller, which is why create_instanceI deletes it.
DDSDomainParticipantFactory_impl *DDSDomainParticipantFactory_impl::createI(
    DDS_DomainParticipantFactory *c_factory) {
    // The nothrow form returns null when memory runs out, which lets the failure be logged and
    // reported by return value instead of an exception.
    auto *factory = new (std::nothrow) DDSDomainParticipantFactory_impl(c_factory);
    if (factory == nullptr) {
        log_error("DDSDomainParticipantFactory_impl::createI", &DDS_LOG_CREATE_FAILURE_s,
                  "DDSDomainParticipantFactory_impl");
        return nullptr;
    }
    // The table has eight entries, and an entry carries nothing that says which kind of entity it
    // serves, so its position matters: finalize_reader is at index 5 and finalize_writer at index
    // 6. Reordering the constructor's list would run a callback on the wrong kind of object.
    DDS_DomainParticipantFactory_set_callback_dataI(c_factory, factory->finalize_callbacks_);
    return factory;
}

// The C factory goes first because it is the step that can refuse. The wrapper is deleted only
// after that succeeded, so a refusal leaves both halves intact. After success the factory pointer
// is dangling.
DDS_ReturnCode_t DDSDomainParticipantFactory_impl::deleteI(DDSDomainParticipantFactory_impl *factory) {
    if (factory == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Refused (PRECONDITION_NOT_MET) while participants remain; the factory then stays usable.
    DDS_ReturnCode_t result = DDS_DomainParticipantFactory_deleteI(factory->c_factory_);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    delete VORNConfigVersion::get_instance();
    delete factory;
    return DDS_RETCODE_OK;
}

DDSDomainParticipant *DDSDomainParticipantFactory_impl::create_participant(
    DDS_DomainId_t domain_id, const DDS_DomainParticipantQos &qos, DDSDomainParticipantListener *listener,
    DDS_StatusMask mask) {
    DDSDomainParticipant_impl *participant =
        DDSDomainParticipant_impl::createI(this, domain_id, qos, listener, mask);
    if (participant == nullptr) {
        log_error("DDSDomainParticipantFactory_impl::create_participant", &DDS_LOG_CREATE_FAILURE_s,
                  "failure creating participant");
        return nullptr;
    }
    // The caller gets the address of the DDSDomainParticipant part of the object, and
    // delete_participant later recognizes the participant by that address.
    return static_cast<DDSDomainParticipant *>(participant);
}

// Differs from create_participant in going through create_disabledI. The need_enable reference is
// passed on, so whatever is written to it there reaches the caller's variable.
DDSDomainParticipant *DDSDomainParticipantFactory_impl::create_participant_disabled(
    DDS_DomainId_t domain_id, DDS_Boolean &need_enable, DDS_Boolean register_predefined_types,
    const DDS_DomainParticipantQos &qos, DDSDomainParticipantListener *listener, DDS_StatusMask mask) {
    // The argument order changes here: need_enable and register_predefined_types come before
    // domain_id, unlike in this method's own signature.
    DDSDomainParticipant_impl *participant = DDSDomainParticipant_impl::create_disabledI(
        this, need_enable, register_predefined_types, domain_id, qos, listener, mask);
    if (participant == nullptr) {
        log_error("DDSDomainParticipantFactory_impl::create_participant_disabled", &DDS_LOG_CREATE_FAILURE_s,
                  "failure creating participant");
        return nullptr;
    }
    return static_cast<DDSDomainParticipant *>(participant);
}

// Shared body of the two public profile methods: it settles the profile and library names, reads
// the QoS into a temporary and creates the participant from it. The enabled flag picks the
// creating method, and method_name makes log lines show the public method that was called.
DDSDomainParticipant *DDSDomainParticipantFactory_impl::create_participant_with_profileI(
    DDS_DomainId_t domain_id, DDS_Boolean *need_enable, DDS_Boolean register_predefined_types,
    const char *library_name, const char *profile_name, DDSDomainParticipantListener *listener,
    DDS_StatusMask mask, bool enabled, const char *method_name) {
    // A null profile selects the default profile together with that profile's library, and a
    // library_name given by the caller is dropped. For example, with library "A", a null profile
    // and a default profile "P" in library "B", the QoS is read from "P" in "B", not from "A".
    if (profile_name == nullptr) {
        profile_name = get_default_profile();
        library_name = get_default_profile_library();
        if (profile_name == nullptr) {
            log_error(method_name, &DDS_CPP_LOG_CREATE_FAILURE_s, "profile");
            return nullptr;
        }
    }
    // Reached with a null library in two cases: the caller named a profile without a library, or
    // the default profile has no library of its own. Both fall back to the factory's default
    // library. With library null, profile "P" and default library "D", the lookup is for "P" in
    // "D".
    if (library_name == nullptr) {
        library_name = get_default_library();
        if (library_name == nullptr) {
            log_error(method_name, &DDS_CPP_LOG_CREATE_FAILURE_s, "library");
            return nullptr;
        }
    }
    DDS_DomainParticipantQos qos;
    // The QoS structure has to be initialized before the C call fills it, and the name checks
    // return before this point so that they have nothing to clean up.
    DDS_DomainParticipantQos_initialize(&qos);
    DDSDomainParticipant *participant = nullptr;
    if (DDS_DomainParticipantFactory_get_participant_qos_from_profile(c_factory_, &qos, library_name,
                                                                      profile_name) != DDS_RETCODE_OK) {
        log_error(method_name, &DDS_LOG_GET_FAILURE_s, "participant from a profile");
    } else {
        // create_participant_disabled takes need_enable by reference, so a null pointer needs a
        // real variable to stand in for it. Its value is thrown away.
        DDS_Boolean ignored = DDS_BOOLEAN_FALSE;
        // Only the chosen branch is evaluated, so need_enable and register_predefined_types play
        // no part when enabled is true.
        participant =
            enabled ? create_participant(domain_id, qos, listener, mask)
                    : create_participant_disabled(domain_id, need_enable != nullptr ? *need_enable : ignored,
                                                  register_predefined_types, qos, listener, mask);
        // The creating method has already logged its own failure; this second message adds the
        // name of the public profile method.
        if (participant == nullptr) {
            log_error(method_name, &DDS_CPP_LOG_CREATE_FAILURE_s, "participant from a profile");
        }
    }
    // Reached after success, a failed profile read and a failed creation alike, so what the QoS
    // structure holds is released on each of these paths.
    DDS_DomainParticipantQos_finalize(&qos);
    return participant;
}

DDSDomainParticipant *DDSDomainParticipantFactory_impl::create_participant_with_profile(
    DDS_DomainId_t domain_id, const char *library_name, const char *profile_name,
    DDSDomainParticipantListener *listener, DDS_StatusMask mask) {
    // The null need_enable and the DDS_BOOLEAN_TRUE after it merely fill the parameter list, since
    // only the disabled branch reads them.
    return create_participant_with_profileI(
        domain_id, nullptr, DDS_BOOLEAN_TRUE, library_name, profile_name, listener, mask, true,
        "DomainParticipantFactory_impl::create_participant_with_profile()");
}

DDSDomainParticipant *DDSDomainParticipantFactory_impl::create_participant_disabled_with_profile(
    DDS_DomainId_t domain_id, DDS_Boolean &need_enable, DDS_Boolean register_predefined_types,
    const char *library_name, const char *profile_name, DDSDomainParticipantListener *listener,
    DDS_StatusMask mask) {
    // Passing the address of need_enable lets the shared method bind the caller's own variable
    // again when it calls create_participant_disabled.
    return create_participant_with_profileI(
        domain_id, &need_enable, register_predefined_types, library_name, profile_name, listener, mask, false,
        "DomainParticipantFactory_impl::create_participant_disabled_with_profile()");
}

// Deleting null is a successful no-op. A pointer that matches none of this factory's participants
// is logged and answered with DDS_RETCODE_BAD_PARAMETER; otherwise the result is that of the
// participant's deleteI.
DDS_ReturnCode_t DDSDomainParticipantFactory_impl::delete_participant(DDSDomainParticipant *participant) {
    if (participant == nullptr) {
        return DDS_RETCODE_OK;
    }
    // The participant is found among the factory's by its address before anything of it is read:
    // one deleted already took its wrapper with its memory.
    const auto is_wanted = [](DDS_DomainParticipant *c_participant, void *wanted) {
        // A C participant with no C++ wrapper gives null here and counts as no match, so the
        // search goes on past it.
        DDSEntity_impl *impl = DDSEntity_impl::from_c_entityI(DDS_DomainParticipant_as_entity(c_participant));
        const bool same =
            impl != nullptr && dynamic_cast<DDSDomainParticipant *>(impl->get_interfaceI()) == wanted;
        return same ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    };
    // The lambda captures nothing, so it converts to the plain function pointer that a C function
    // can take. The wanted address therefore travels as the separate void argument.
    DDS_DomainParticipant *c_participant =
        DDS_DomainParticipantFactory_find_participantI(c_factory_, is_wanted, participant);
    if (c_participant == nullptr) {
        log_error("DDSDomainParticipantFactory_impl::delete_participant", &DDS_LOG_BAD_PARAMETER_s,
                  "participant (not a participant of this factory: deleted already?)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The wrapper is fetched again from the C participant that was found instead of being cast
    // from the caller's pointer. It can't be null, because is_wanted accepts only participants
    // that have one.
    return DDSDomainParticipant_impl::deleteI(static_cast<DDSDomainParticipant_impl *>(
        DDSEntity_impl::from_c_entityI(DDS_DomainParticipant_as_entity(c_participant))));
}

// Returns null when the C factory finds no participant for the domain, when the one found has no
// C++ wrapper, or when its interface isn't a DDSDomainParticipant. No error is logged, so a caller
// can use this to test whether a participant exists.
DDSDomainParticipant *DDSDomainParticipantFactory_impl::lookup_participant(DDS_DomainId_t domain_id) {
    DDS_DomainParticipant *c_participant =
        DDS_DomainParticipantFactory_lookup_participant(c_factory_, domain_id);
    DDSEntity_impl *impl =
        c_participant != nullptr
            ? DDSEntity_impl::from_c_entityI(DDS_DomainParticipant_as_entity(c_participant))
            : nullptr;
    return impl != nullptr ? dynamic_cast<DDSDomainParticipant *>(impl->get_interfaceI()) : nullptr;
}

// ---- forwarded one to one ----

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::set_default_participant_qos(
    const DDS_DomainParticipantQos &qos) {
    // References turn into pointers for the C interface, here and in the methods below, so these
    // arguments are never null. The C return code goes back unchanged and nothing is logged.
    return DDS_DomainParticipantFactory_set_default_participant_qos(c_factory_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::set_default_participant_qos_with_profile(
    const char *library_name, const char *profile_name) {
    return DDS_DomainParticipantFactory_set_default_participant_qos_with_profile(c_factory_, library_name,
                                                                                 profile_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_default_participant_qos(
    DDS_DomainParticipantQos &qos) {
    return DDS_DomainParticipantFactory_get_default_participant_qos(c_factory_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::set_default_library(const char *library_name) {
    return DDS_DomainParticipantFactory_set_default_library(c_factory_, library_name);
}

// May return null, which create_participant_with_profileI treats as having no library to fall back
// on.
const char *DDSDomainParticipantFactory_impl::get_default_library() {
    return DDS_DomainParticipantFactory_get_default_library(c_factory_);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::set_default_profile(const char *library_name,
                                                                       const char *profile_name) {
    return DDS_DomainParticipantFactory_set_default_profile(c_factory_, library_name, profile_name);
}

const char *DDSDomainParticipantFactory_impl::get_default_profile() {
    return DDS_DomainParticipantFactory_get_default_profile(c_factory_);
}

// Separate from get_default_library: this library belongs to the default profile, while the other
// one serves when a profile is named without a library.
const char *DDSDomainParticipantFactory_impl::get_default_profile_library() {
    return DDS_DomainParticipantFactory_get_default_profile_library(c_factory_);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_participant_qos_from_profile(
    DDS_DomainParticipantQos &qos, const char *library_name, const char *profile_name) {
    return DDS_DomainParticipantFactory_get_participant_qos_from_profile(c_factory_, &qos, library_name,
                                                                         profile_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_publisher_qos_from_profile(DDS_PublisherQos &qos,
                                                                                  const char *library_name,
                                                                                  const char *profile_name) {
    return DDS_DomainParticipantFactory_get_publisher_qos_from_profile(c_factory_, &qos, library_name,
                                                                       profile_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_subscriber_qos_from_profile(DDS_SubscriberQos &qos,
                                                                                   const char *library_name,
                                                                                   const char *profile_name) {
    return DDS_DomainParticipantFactory_get_subscriber_qos_from_profile(c_factory_, &qos, library_name,
                                                                        profile_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_datawriter_qos_from_profile(DDS_DataWriterQos &qos,
                                                                                   const char *library_name,
                                                                                   const char *profile_name) {
    // The overload without a topic name calls a C function of its own instead of passing a null
    // topic_name to the other one. The reader and topic overloads below are split the same way.
    return DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_no_topic(c_factory_, &qos,
                                                                                 library_name, profile_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_datawriter_qos_from_profile(DDS_DataWriterQos &qos,
                                                                                   const char *library_name,
                                                                                   const char *profile_name,
                                                                                   const char *topic_name) {
    // Here topic_name is handed to the C function as given, with no check for null.
    return DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(c_factory_, &qos, library_name,
                                                                        profile_name, topic_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_datareader_qos_from_profile(DDS_DataReaderQos &qos,
                                                                                   const char *library_name,
                                                                                   const char *profile_name) {
    return DDS_DomainParticipantFactory_get_datareader_qos_from_profile_no_topic(c_factory_, &qos,
                                                                                 library_name, profile_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_datareader_qos_from_profile(DDS_DataReaderQos &qos,
                                                                                   const char *library_name,
                                                                                   const char *profile_name,
                                                                                   const char *topic_name) {
    return DDS_DomainParticipantFactory_get_datareader_qos_from_profile(c_factory_, &qos, library_name,
                                                                        profile_name, topic_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_topic_qos_from_profile(DDS_TopicQos &qos,
                                                                              const char *library_name,
                                                                              const char *profile_name) {
    return DDS_DomainParticipantFactory_get_topic_qos_from_profile_no_topic(c_factory_, &qos, library_name,
                                                                            profile_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_topic_qos_from_profile(DDS_TopicQos &qos,
                                                                              const char *library_name,
                                                                              const char *profile_name,
                                                                              const char *topic_name) {
    return DDS_DomainParticipantFactory_get_topic_qos_from_profile(c_factory_, &qos, library_name,
                                                                   profile_name, topic_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_qos_profile_libraries(DDS_StringSeq &library_names) {
    return DDS_DomainParticipantFactory_get_qos_profile_libraries(c_factory_, &library_names);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_qos_profiles(DDS_StringSeq &profile_names,
                                                                    const char *library_name) {
    return DDS_DomainParticipantFactory_get_qos_profiles(c_factory_, &profile_names, library_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_type_libraries(DDS_StringSeq &library_names) {
    return DDS_DomainParticipantFactory_get_type_libraries(c_factory_, &library_names);
}

const DDS_TypeCode *DDSDomainParticipantFactory_impl::get_typecode_from_type_library(const char *library_name,
                                                                                     const char *type_name) {
    // The pointer comes straight from the C factory and no copy is made here; it is const, so the
    // caller gets read access only.
    return DDS_DomainParticipantFactory_get_typecode_from_type_library(c_factory_, library_name, type_name);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::set_qos(const DDS_DomainParticipantFactoryQos &qos) {
    return DDS_DomainParticipantFactory_set_qos(c_factory_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::get_qos(DDS_DomainParticipantFactoryQos &qos) {
    return DDS_DomainParticipantFactory_get_qos(c_factory_, &qos);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::load_profiles() {
    return DDS_DomainParticipantFactory_load_profiles(c_factory_);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::reload_profiles() {
    return DDS_DomainParticipantFactory_reload_profiles(c_factory_);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::unload_profiles() {
    return DDS_DomainParticipantFactory_unload_profiles(c_factory_);
}

DDS_ReturnCode_t DDSDomainParticipantFactory_impl::unregister_thread() {
    // The C function goes by another name than this method: it deletes the factory's worker for a
    // thread. No thread is passed along, only the factory.
    return DDS_DomainParticipantFactory_delete_thread_worker(c_factory_);
}
