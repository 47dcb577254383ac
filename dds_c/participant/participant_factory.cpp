// The participant factory: the process's instance, construction and destruction, the mutex, the
// factory QoS and the default participant QoS, and the workers.
//
// Locks: the factory mutex (recursive) guards the participant list, the profile tree, the
// default names and the factory QoS; the globals mutex is only ever taken after it. The
// process-wide lock serializes making the process's instance and every change of the globals'
// reference count.

#include <atomic>
#include <cstddef>

#include "dds_c/entity/content_filtered_topic_impl.h"
#include "dds_c/entity/flow_controller_impl.h"
#include "dds_c/entity/topic_impl.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/xml_configuration_services.h"
#include "dds_c/publication/data_writer_impl.h"
#include "dds_c/publication/publisher_impl.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/subscription/data_reader_impl.h"
#include "dds_c/subscription/read_condition_impl.h"
#include "dds_c/subscription/subscriber_impl.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "pres/participant/inter_participant.h"
#include "pres/participant/participant.h"
#include "pres/service/ps_service.h"

const QAVLogMessageTemplate DDS_FACTORY_LOG_WELCOME_s = {0x020F4100, "Welcome to VORN %s\n"};
// Takes two integers, the domain first and the index second; the order of the arguments at the
// logging call has to match, since the format cannot tell them apart.
const QAVLogMessageTemplate DDS_FACTORY_LOG_CREATED_PARTICIPANT_dd = {
    0x020F4101, "created participant: domain=%d, index=%d\n"};
const QAVLogMessageTemplate DDS_FACTORY_LOG_DELETED_PARTICIPANT_dd = {
    0x020F4102, "deleted participant: domain=%d, index=%d\n"};

// Never read: its address stands for the factory's default.
const DDS_DomainParticipantQos DDS_PARTICIPANT_QOS_DEFAULT_RECORD = DDS_DomainParticipantQos_INITIALIZER;

// The presentation participant keeps the address of the topic hook and reads the two pairs after
// it; the service copies the first five pairs. Both are views of the factory's array.
static_assert(sizeof(DDS_EntityFinalizeHook) == 2 * sizeof(void *));
// The casts at the end of the file depend on these sizes. With 8-byte pointers a hook is 16 bytes,
// so this view must be 48 bytes and the service's 80. A member added on either side stops the
// build here instead of shifting what is read at run time.
static_assert(sizeof(PRESParticipantFinalizerHooks) == 3 * sizeof(DDS_EntityFinalizeHook));
static_assert(sizeof(PRESPsServiceFinalizeCallbacks) == 5 * sizeof(DDS_EntityFinalizeHook));

namespace {

// Index of DDS_Topic_finalizeI in the table that DDSFactory_fillFinalizeHooks writes. The view
// that starts here spans three hooks, 5 to 7, and so ends exactly at the end of the eight; moving
// the topic's entry means changing this number too.
constexpr int DDS_FACTORY_TOPIC_HOOK = 5;

// Set once the instance is complete; read without the process-wide lock from then on.
std::atomic<DDS_DomainParticipantFactory *> g_instance{nullptr};

void DDSFactory_log(uint32_t level, const char *method, const QAVLogMessageTemplate *message,
                    const char *argument = nullptr) {
    // The argument is passed on only when there is one, so a template with a %s must be given a
    // non-null argument: with NULL the message is logged with nothing to fill its format.
    if (argument != nullptr) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, method, message, argument);
    } else {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, level, method, message);
    }
}

void DDSFactory_badParameter(const char *method, const char *name) {
    DDSFactory_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_BAD_PARAMETER_s, name);
}

void DDSFactory_fillFinalizeHooks(DDS_DomainParticipantFactory *factory) {
    // The order is a contract, not a convenience: entries 0 to 4 are handed to the service and 5
    // to 7 to the presentation participant by position. TABLE_ENTRY_OF_HOOK in set_callback_dataI
    // follows the same order and has to change along with it.
    const DDS_EntityFinalizeHook::Function functions[8] = {
        DDS_DataReader_finalizeI,           DDS_DataWriter_finalizeI,
        DDS_Subscriber_finalizeI,           DDS_Publisher_finalizeI,
        DDS_ReadCondition_finalizeI,        DDS_Topic_finalizeI,
        DDS_ContentFilteredTopic_finalizeI, DDS_FlowController_finalizeI};
    for (int i = 0; i < 8; ++i) {
        // The data half stays null until DDS_DomainParticipantFactory_set_callback_dataI supplies
        // a table.
        factory->entity_finalize_hooks[i] = {functions[i], nullptr};
    }
}

// Logs a missing service record but still returns the null, so the caller has to handle it. Code
// that runs once a factory is complete calls DDS_XMLConfigurationServices_get directly, because a
// factory is not completed without a parser from that record.
const DDS_XMLConfigurationServices *DDSFactory_xml(const char *method) {
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (xml == nullptr) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, method, &DDS_LOG_GET_s, "XML configuration services");
    }
    return xml;
}

}  // namespace

DDS_DomainParticipantFactory *DDS_DomainParticipantFactory_get_instance(void) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_get_instance";
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees everything written while the factory was built, so the usual call needs no lock.
    DDS_DomainParticipantFactory *instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    if (QAVOsapi_global_lock() != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "QAVOsapi_global_lock");
        return nullptr;
    }
    // Read again under the lock, because another thread may have made the instance between the
    // first load and the lock. Without this second look two threads could each build a factory,
    // and one would be lost.
    instance = g_instance.load(std::memory_order_acquire);
    if (instance == nullptr) {
        instance = DDS_DomainParticipantFactory_newI(VORN_Config_Version_to_string());
        if (instance != nullptr) {
            // Published only after newI has returned a complete factory. After a failure the
            // pointer stays null, so a later call tries again.
            g_instance.store(instance, std::memory_order_release);
        } else {
            DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant factory");
        }
    }
    // A failed unlock is only logged; the instance exists by then and is still returned.
    if (QAVOsapi_global_unlock() != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "QAVOsapi_global_unlock");
    }
    return instance;
}

// The same process-wide lock as get_instance's, so that a factory is never made and deleted at
// once; a caller that still holds the old pointer is told not to use it (public header).
DDS_ReturnCode_t DDS_DomainParticipantFactory_finalize_instance(void) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_finalize_instance";
    // Having no instance counts as success, so finalizing before the first get_instance, or twice
    // in a row, returns DDS_RETCODE_OK.
    if (g_instance.load(std::memory_order_acquire) == nullptr) {
        return DDS_RETCODE_OK;
    }
    if (QAVOsapi_global_lock() != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "QAVOsapi_global_lock");
        return DDS_RETCODE_ERROR;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    // Another thread may have finalized the factory while this one waited for the lock; the
    // pointer is then null and the result stays DDS_RETCODE_OK.
    DDS_DomainParticipantFactory *instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        // The calling thread's worker belongs to the globals the factory may be the last user of.
        if (instance->participant_count == 0) {
            // Has to come before deleteI, which frees the factory and gives up its reference to
            // the globals. The count is tested first because with participants left deleteI
            // refuses, and the thread should then keep its worker.
            DDS_DomainParticipantFactory_delete_thread_worker(instance);
        }
        result = DDS_DomainParticipantFactory_deleteI(instance);
        if (result == DDS_RETCODE_OK) {
            // Cleared only on success. If participants were still outstanding, the pointer stays,
            // get_instance goes on returning the same factory, and the application can finalize
            // again after deleting them.
            g_instance.store(nullptr, std::memory_order_release);
        } else {
            DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "participant factory");
        }
    }
    if (QAVOsapi_global_unlock() != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "QAVOsapi_global_unlock");
    }
    return result;
}

// Builds the factory in two stages: initializeI makes the parts the factory owns, then the globals
// gain a reference. It returns NULL on failure and does not publish the pointer; get_instance does
// that.
DDS_DomainParticipantFactory *DDS_DomainParticipantFactory_newI(const char *version_text) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_newI";
    DDS_DomainParticipantFactory *factory = nullptr;
    QAVOsapiHeap_allocateStructure(&factory, DDS_DomainParticipantFactory);
    if (factory == nullptr) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant factory");
        return nullptr;
    }
    *factory = DDS_DomainParticipantFactory{};
    if (DDS_DomainParticipantFactory_initializeI(version_text, factory) != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant globals");
        QAVOsapiHeap_freeStructure(factory);
        return nullptr;
    }
    // The reference count of the globals changes only under the process-wide lock.
    int globalsFailed = 1;
    // The failure flag starts at 1, so a lock that cannot be taken is handled like a failed
    // initialization. When get_instance is the caller it already holds this lock, so the same
    // thread must be able to take it twice; the same is true of deleteI under finalize_instance.
    if (QAVOsapi_global_lock() == 0) {
        globalsFailed =
            DDS_DomainParticipantGlobals_initializeI(DDS_DomainParticipantGlobals_get_instanceI());
        QAVOsapi_global_unlock();
    }
    if (globalsFailed != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant globals");
        // What initializeI made goes again: nothing but the factory's own parts exists yet.
        DDS_DomainParticipantFactoryQos_finalize(&factory->qos);
        DDS_DomainParticipantQos_finalize(&factory->default_participant_qos);
        const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
        if (xml != nullptr) {
            xml->parser_delete(factory->xml_parser);
        }
        DDS_Registry_delete(factory->registry);
        QAVOsapiSemaphore_delete(factory->mutex);
        QAVOsapiHeap_freeStructure(factory);
        return nullptr;
    }
    return factory;
}

// Returns 0 when the factory's own parts exist and 1 otherwise. It does not touch the globals:
// newI adds that reference afterwards and undoes these parts itself if that fails.
int DDS_DomainParticipantFactory_initializeI(const char *version_text,
                                             DDS_DomainParticipantFactory *factory) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_initializeI";
    // Each QoS is initialized first and then given its default values.
    DDS_DomainParticipantFactoryQos_initialize(&factory->qos);
    DDS_DomainParticipantFactoryQos_get_defaultI(&factory->qos);
    DDS_DomainParticipantQos_initialize(&factory->default_participant_qos);
    DDS_DomainParticipantQos_get_defaultI(&factory->default_participant_qos);
    // Logged at warning level although nothing is wrong. A null version_text falls back to the
    // library's own version string.
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING, METHOD_NAME, &DDS_FACTORY_LOG_WELCOME_s,
                 version_text != nullptr ? version_text : VORN_Config_Version_to_string());
    factory->participant_list = DDS_DomainParticipantFactoryList{};
    factory->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    if (factory->mutex == nullptr) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                       "DomainParticipantFactory Mutex");
        return 1;
    }
    DDSFactory_fillFinalizeHooks(factory);
    factory->hooks = DDS_EntityHookRecord{};
    factory->participant_created = 0;
    // These flags record what has been created on the factory's behalf. deleteI reads the
    // participant and type plugin flags to decide what to delete, so they have to start at 0.
    factory->spdp_type_plugins_created = 0;
    factory->sedp_type_plugins_created = 0;
    factory->worker_factory_obtained = 0;
    factory->profile_tree = nullptr;
    const DDS_XMLConfigurationServices *xml = DDSFactory_xml(METHOD_NAME);
    // A missing service record and a failed parser_new both end up as a null parser, so the single
    // check below covers both.
    factory->xml_parser = xml != nullptr ? xml->parser_new() : nullptr;
    if (factory->xml_parser == nullptr) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s,
                       "DomainParticipantFactory QAVXMLParser_new");
        QAVOsapiSemaphore_delete(factory->mutex);
        factory->mutex = nullptr;
        return 1;
    }
    factory->registry = DDS_Registry_new(nullptr, &DDS_REGISTRY_PROPERTY_DEFAULT);
    if (factory->registry == nullptr) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "dds registry");
        QAVOsapiSemaphore_delete(factory->mutex);
        factory->mutex = nullptr;
        // xml cannot be null here, because the parser came from it and was found non-null above.
        xml->parser_delete(factory->xml_parser);
        factory->xml_parser = nullptr;
        return 1;
    }
    return 0;
}

// Takes the factory apart in dependency order and frees it; after DDS_RETCODE_OK the pointer is
// dead. It does not clear the process's instance pointer, which is left to finalize_instance.
DDS_ReturnCode_t DDS_DomainParticipantFactory_deleteI(DDS_DomainParticipantFactory *factory) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_deleteI";
    if (factory == nullptr) {
        DDSFactory_badParameter(METHOD_NAME, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Checked before anything is released, so a refusal leaves the factory intact: with one
    // participant left the caller gets DDS_RETCODE_PRECONDITION_NOT_MET and can go on using it.
    // The load is atomic because the factory mutex is not held here.
    if (std::atomic_ref<int32_t>(factory->participant_count).load() > 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s,
                       "factory instance: outstanding participant(s)");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (factory->participant_created) {
        PRESInterParticipantDataTypePlugin_delete();
    }
    // The two flags are passed on separately, so that only the plugins that were created are
    // deleted, for instance 1 and 0 when only the first kind exists.
    DDS_DomainParticipantDiscovery_delete_type_plugins(factory->spdp_type_plugins_created ? 1 : 0,
                                                       factory->sedp_type_plugins_created ? 1 : 0);
    DDS_DomainParticipantFactoryQos_finalize(&factory->qos);
    DDS_DomainParticipantQos_finalize(&factory->default_participant_qos);
    if (QAVOsapiSemaphore_take(factory->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_TAKE_MUTEX_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    const DDS_XMLConfigurationServices *xml = DDS_XMLConfigurationServices_get();
    if (factory->profile_tree != nullptr) {
        // The tree is freed through the parser, so it has to go before parser_delete. xml needs no
        // check, since a factory that got this far has a parser made by it.
        xml->parser_free_dom(factory->xml_parser, factory->profile_tree);
        factory->profile_tree = nullptr;
    }
    xml->parser_delete(factory->xml_parser);
    factory->xml_parser = nullptr;
    // The three names are strings the factory owns, and the getters hand out these very pointers,
    // so a name obtained from a getter must not be used after this.
    DDS_String_free(factory->default_library);
    DDS_String_free(factory->default_profile_library);
    DDS_String_free(factory->default_profile);
    factory->default_library = factory->default_profile_library = factory->default_profile = nullptr;
    DDS_Registry_delete(factory->registry);
    factory->registry = nullptr;
    if (QAVOsapiSemaphore_give(factory->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_GIVE_MUTEX_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    // The mutex is given back before it is deleted, and it goes after the parts it guards.
    QAVOsapiSemaphore_delete(factory->mutex);
    QAVOsapiHeap_freeStructure(factory);
    if (QAVOsapi_global_lock() == 0) {
        // Comes last because the globals may be used until the factory's parts are gone, and runs
        // under the process-wide lock because it changes their reference count.
        DDS_DomainParticipantGlobals_finalizeI(DDS_DomainParticipantGlobals_get_instanceI());
        QAVOsapi_global_unlock();
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos(DDS_DomainParticipantFactory *self,
                                                      DDS_DomainParticipantFactoryQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_get_qos";
    if (self == nullptr || qos == nullptr) {
        DDSFactory_badParameter(METHOD_NAME, self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_DomainParticipantFactory_lockI(self) != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "lock factory");
        return DDS_RETCODE_ERROR;
    }
    // Copied under the factory mutex, so the caller cannot get a mixture of old and new values
    // while set_qos is writing. The copy's own result is returned even if the unlock afterwards
    // fails.
    const DDS_ReturnCode_t result = DDS_DomainParticipantFactoryQos_copy(qos, &self->qos);
    if (DDS_DomainParticipantFactory_unlockI(self) != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "unlock factory");
    }
    return result;
}

// Requires: the factory mutex. Whether the new QoS keeps the per-thread object limit that the
// process's worker factory was made with; refusals are logged by the check.
static bool DDSFactory_limitAccepted(DDS_DomainParticipantFactory *self,
                                     const DDS_DomainParticipantFactoryQos *qos,
                                     DDS_DomainParticipantGlobals *globals) {
    // Without a worker factory no per-thread limit is fixed yet, so any consistent QoS may be set.
    if (globals->worker_factory == nullptr) {
        return true;
    }
    // The new QoS is compared with both the current one and the capacity the worker factory really
    // has. The flag tells the check whether the worker factory was asked for through this factory.
    return DDS_DomainParticipantFactoryQos_check_immutableI(
               &self->qos, qos, self->worker_factory_obtained ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
               globals->worker_factory->descriptorCapacity) == DDS_BOOLEAN_TRUE;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_qos(DDS_DomainParticipantFactory *self,
                                                      const DDS_DomainParticipantFactoryQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_set_qos";
    if (self == nullptr || qos == nullptr) {
        DDSFactory_badParameter(METHOD_NAME, self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Consistency depends only on the caller's QoS, so it is tested before any lock is taken.
    if (!DDS_DomainParticipantFactoryQos_is_consistentI(qos)) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    if (DDS_DomainParticipantFactory_lockI(self) != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "lock factory");
        return DDS_RETCODE_ERROR;
    }
    DDS_DomainParticipantGlobals *globals = DDS_DomainParticipantFactory_get_globalsI(self);
    // The globals mutex is taken second, in the order the file requires, and held only while
    // worker_factory is examined. On failure the factory mutex has to be given back before
    // returning.
    if (QAVOsapiSemaphore_take(globals->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_TAKE_MUTEX_FAILURE);
        DDS_DomainParticipantFactory_unlockI(self);
        return DDS_RETCODE_ERROR;
    }
    const bool accepted = DDSFactory_limitAccepted(self, qos, globals);
    QAVOsapiSemaphore_give(globals->mutex);
    // The result when the limit check refuses; the copy replaces it when the QoS is accepted. A
    // refused QoS leaves self->qos as it was.
    DDS_ReturnCode_t result = DDS_RETCODE_IMMUTABLE_POLICY;
    if (accepted) {
        result = DDS_DomainParticipantFactoryQos_copy(&self->qos, qos);
    }
    if (accepted && result == DDS_RETCODE_OK) {
        // Done only once the new QoS is stored, so that the load below also retries sources that
        // were refused under the old one.
        DDS_DomainParticipantFactory_forget_profile_faultsI(self);
    }
    // Released before the profiles are loaded. If that load then fails, its error is returned
    // although the new QoS is already in place.
    if (DDS_DomainParticipantFactory_unlockI(self) != 0) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_FAILURE_s, "unlock factory");
    }
    if (!accepted || result != DDS_RETCODE_OK) {
        return result;
    }
    // A new profile policy takes effect at once.
    return DDS_DomainParticipantFactory_load_profilesI(self, DDS_BOOLEAN_TRUE);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos(
    DDS_DomainParticipantFactory *self, const DDS_DomainParticipantQos *qos) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_set_default_participant_qos";
    if (self == nullptr || qos == nullptr) {
        DDSFactory_badParameter(METHOD_NAME, self == nullptr ? "self" : "qos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // No mutex: profile loading sets the default while it holds it.
    DDS_DomainParticipantQos defaults = DDS_DomainParticipantQos_INITIALIZER;
    // The default is recognized by address, not by content. A caller's own copy of the record is
    // treated as an ordinary QoS, while the macro's address is replaced by freshly built default
    // values.
    if (qos == DDS_PARTICIPANT_QOS_DEFAULT) {
        DDS_DomainParticipantQos_get_defaultI(&defaults);
        qos = &defaults;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_INCONSISTENT_POLICY;
    if (!DDS_DomainParticipantQos_is_consistentI(qos, nullptr, nullptr)) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
    } else {
        // The stored default changes only after the consistency check has passed, so an
        // inconsistent QoS leaves the previous default in force.
        result = DDS_DomainParticipantQos_copy(&self->default_participant_qos, qos);
    }
    // Runs on both outcomes and only after the copy, because qos may point at this local record.
    DDS_DomainParticipantQos_finalize(&defaults);
    return result;
}

// One body for the three name getters; the pointer to member selects the field. It returns the
// factory's own string, not a copy, so the caller must not free it, and the result is null as long
// as no such name has been set.
static const char *DDSFactory_defaultName(DDS_DomainParticipantFactory *self,
                                          char *DDS_DomainParticipantFactoryImpl::*name, const char *method) {
    if (self == nullptr) {
        DDSFactory_badParameter(method, "self");
        return nullptr;
    }
    return self->*name;
}

const char *DDS_DomainParticipantFactory_get_default_library(DDS_DomainParticipantFactory *self) {
    return DDSFactory_defaultName(self, &DDS_DomainParticipantFactoryImpl::default_library,
                                  "DDS_DomainParticipantFactory_get_default_library");
}

const char *DDS_DomainParticipantFactory_get_default_profile(DDS_DomainParticipantFactory *self) {
    return DDSFactory_defaultName(self, &DDS_DomainParticipantFactoryImpl::default_profile,
                                  "DDS_DomainParticipantFactory_get_default_profile");
}

const char *DDS_DomainParticipantFactory_get_default_profile_library(DDS_DomainParticipantFactory *self) {
    return DDSFactory_defaultName(self, &DDS_DomainParticipantFactoryImpl::default_profile_library,
                                  "DDS_DomainParticipantFactory_get_default_profile_library");
}

// Drops the parsed profile tree only. The parser stays for the next load, and the factory QoS, the
// default participant QoS and the default names keep their values.
DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_profiles(DDS_DomainParticipantFactory *self) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_unload_profiles";
    if (self == nullptr) {
        DDSFactory_badParameter(METHOD_NAME, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (QAVOsapiSemaphore_take(self->mutex, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_TAKE_MUTEX_FAILURE);
        return DDS_RETCODE_ERROR;
    }
    // With no tree loaded there is nothing to free, but the remembered faults are still cleared
    // and the call succeeds.
    if (self->profile_tree != nullptr) {
        DDS_XMLConfigurationServices_get()->parser_free_dom(self->xml_parser, self->profile_tree);
        self->profile_tree = nullptr;
    }
    // The next load reads every source again, a file refused before included.
    DDS_DomainParticipantFactory_forget_profile_faultsI(self);
    QAVOsapiSemaphore_give(self->mutex);
    return DDS_RETCODE_OK;
}

// A factory with globals of its own uses those; otherwise the process's instance serves. The
// functions that need globals go through here so that they agree on the choice. The factory must
// not be null.
DDS_DomainParticipantGlobals *DDS_DomainParticipantFactory_get_globalsI(
    DDS_DomainParticipantFactory *factory) {
    return factory->globals != nullptr ? factory->globals : DDS_DomainParticipantGlobals_get_instanceI();
}

REDAWorkerFactory *DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory *factory,
                                                                    DDS_Boolean *already) {
    if (factory == nullptr) {
        DDSFactory_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipantFactory_get_worker_factoryI", &DDS_LOG_GET_s,
                       "factory instance");
        return nullptr;
    }
    // Participants are created from any thread at once; the flag only ever goes from 0 to 1.
    std::atomic_ref<int32_t>(factory->worker_factory_obtained).store(1, std::memory_order_relaxed);
    DDS_Boolean ignored = DDS_BOOLEAN_FALSE;
    // The factory's QoS and mutex are handed over along with the globals. A caller that passes no
    // already pointer gets a local one, so the callee has an address to write to.
    return DDS_DomainParticipantGlobals_initializeWorkerFactoryI(
        DDS_DomainParticipantFactory_get_globalsI(factory), &factory->qos, factory->mutex,
        already != nullptr ? already : &ignored);
}

// Makes sure the worker factory exists, then returns the calling thread's worker. Unlike
// get_worker_factoryI it does not set worker_factory_obtained, and it requires a non-null factory.
REDAWorker *DDS_DomainParticipantFactory_get_workerI(DDS_DomainParticipantFactory *factory) {
    DDS_DomainParticipantGlobals *globals = DDS_DomainParticipantFactory_get_globalsI(factory);
    // A record without a mutex (a bare record of the entity tests) only reads what exists.
    if (factory->mutex != nullptr) {
        DDS_Boolean already = DDS_BOOLEAN_FALSE;
        if (DDS_DomainParticipantGlobals_initializeWorkerFactoryI(globals, &factory->qos, factory->mutex,
                                                                  &already) == nullptr) {
            DDSFactory_log(QAVLog_LEVEL_ERROR, "DDS_DomainParticipantFactory_get_workerI",
                           &DDS_LOG_INIT_FAILURE_s, "worker factory");
            return nullptr;
        }
    }
    return DDS_DomainParticipantGlobals_get_worker_per_threadI(globals);
}

// Affects the calling thread only; other threads' workers stay. The result is 0 on each path, a
// null self included, so it tells the caller nothing about success.
DDS_Long DDS_DomainParticipantFactory_delete_thread_worker(DDS_DomainParticipantFactory *self) {
    if (self == nullptr) {
        DDSFactory_badParameter("DDS_DomainParticipantFactory_delete_thread_worker", "self");
        return 0;
    }
    DDS_DomainParticipantGlobals *globals = DDS_DomainParticipantFactory_get_globalsI(self);
    // The key is consulted only when tss_factory exists. A thread that has no worker is left
    // alone, which makes a repeated call harmless.
    if (globals->tss_factory != nullptr && QAVOsapiThread_getTssValue(globals->tss_key) != nullptr) {
        DDS_DomainParticipantGlobals_set_worker_per_threadI(globals, nullptr);
    }
    return 0;
}

// Only the data halves are written; the functions stay as initializeI set them. The hooks keep
// addresses inside the caller's table, so it has to outlive their use. Passing null clears the
// data of all eight.
void DDS_DomainParticipantFactory_set_callback_dataI(DDS_DomainParticipantFactory *factory, void *data) {
    // Each kind's finalizer gets the entry of its own kind: the table lists topic, content-filtered
    // topic, flow controller, publisher, subscriber, reader, writer, read condition, while the hooks
    // run reader, writer, subscriber, publisher, (none), topic, content-filtered topic, flow
    // controller.
    static const int TABLE_ENTRY_OF_HOOK[8] = {5, 6, 4, 3, 7, 0, 1, 2};
    auto *table = static_cast<DDS_EntityOnDeleteHook *>(data);
    for (int i = 0; i < 8; ++i) {
        // For example hook 2, the subscriber's, gets entry 4 of the table, and hook 5, the
        // topic's, gets entry 0. Indexing the table with i directly would give finalizers the data
        // of another kind.
        factory->entity_finalize_hooks[i].data = table != nullptr ? &table[TABLE_ENTRY_OF_HOOK[i]] : nullptr;
    }
}

// Returns the address of the factory's own record, so what a caller writes through it changes the
// factory. The record starts out empty in initializeI.
DDS_EntityHookRecord *DDS_DomainParticipantFactory_get_participant_listener(
    DDS_DomainParticipantFactory *factory) {
    if (factory == nullptr) {
        DDSFactory_badParameter("DDS_DomainParticipantFactory_get_participant_listener", "self");
        return nullptr;
    }
    return &factory->hooks;
}

// The registry stays the factory's property: deleteI deletes it, so callers only borrow the
// pointer.
DDS_Registry *DDS_DomainParticipantFactory_get_registry(DDS_DomainParticipantFactory *self) {
    if (self == nullptr) {
        DDSFactory_badParameter("DDS_DomainParticipantFactory_get_registry", "self");
        return nullptr;
    }
    return self->registry;
}

// A view of hooks 5 to 7, not a copy, so data set later by set_callback_dataI shows through it.
// The factory must therefore outlive each participant that holds the address.
const PRESParticipantFinalizerHooks *DDS_DomainParticipantFactory_get_participant_finalizer_hooksI(
    DDS_DomainParticipantFactory *factory) {
    return reinterpret_cast<const PRESParticipantFinalizerHooks *>(
        &factory->entity_finalize_hooks[DDS_FACTORY_TOPIC_HOOK]);
}

// A view of hooks 0 to 4: reader, writer, subscriber, publisher and read condition. Because the
// service copies them, the callback data has to be set before the service takes its copy; later
// changes reach only the factory's array.
const PRESPsServiceFinalizeCallbacks *DDS_DomainParticipantFactory_get_service_finalize_callbacksI(
    DDS_DomainParticipantFactory *factory) {
    return reinterpret_cast<const PRESPsServiceFinalizeCallbacks *>(&factory->entity_finalize_hooks[0]);
}
