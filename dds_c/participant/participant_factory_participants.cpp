// The factory's participants: creation (the checks around building the layers, then the
// registrations a C API participant gets), deletion, the list and the lookups. Creation and
// deletion are not serialized by the factory mutex; only the list is.

#include <strings.h>

#include <atomic>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/participant/participant_accessors.h"
#include "dds_c/participant/participant_create_internal.h"
#include "dds_c/participant/participant_factory_internal.h"
#include "dds_c/participant/participant_factory_profiles.h"
#include "dds_c/participant/participant_globals.h"
#include "dds_c/participant/participant_impl.h"
#include "dds_c/participant/participant_time_listeners.h"
#include "dds_c/qos/participant_qos_presentation.h"
#include "dds_c/types/dds_log.h"
#include "platform/log/advlog.h"

namespace {

// Creates, lists, finds and deletes the participants of a factory. Creation first builds the
// layers, which leaves nothing behind on failure, then finishes the participant with
// registrations, its place in the list and monitoring; a failure in that second stage goes through
// the internal deletion. The public deletion first confirms that the address is in the list, which
// the internal one skips because a half-finished participant may not be there yet. The lookups
// share one walk under the mutex, and the participant count is kept by atomic operations instead.
const QAVLogMessageTemplate DDS_FACTORY_ACTIVITY_CREATE_s = {0x020F4140, "CREATE %s"};
const QAVLogMessageTemplate DDS_FACTORY_ACTIVITY_DELETE_s = {0x020F4141, "DELETE %s"};
const QAVLogMessageTemplate DDS_FACTORY_LOG_LOADING_PROFILES = {0x020F4142, "ERROR: loading profiles\n"};
constexpr uint32_t DDS_PARTICIPANT_OBJECT_ID = 0x1c1;

// The text in what fills the template's single string argument, so this helper suits only
// templates that take exactly one string.
void DDSFactory_error(const char *method, const QAVLogMessageTemplate *message, const char *what) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, method, message, what);
}

// Whether the property "dds.builtin_type.auto_register" leaves the predefined types to be
// registered: only "0", "false" or "no", in any case, turn it off.
bool DDSFactory_autoRegister(const DDS_DomainParticipantQos *qos) {
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(
        const_cast<DDS_PropertyQosPolicy *>(&qos->property), "dds.builtin_type.auto_register");
    // A missing property or one without a value leaves registration on, and so does other text:
    // "FALSE" turns it off, but "off" does not.
    if (property == nullptr || property->value == nullptr) {
        return true;
    }
    return strcasecmp(property->value, "0") != 0 && strcasecmp(property->value, "false") != 0 &&
           strcasecmp(property->value, "no") != 0;
}

// Stops at the first type that fails and returns its code. Types registered before it are not
// taken back here; the caller reports failure and the whole participant is deleted.
DDS_ReturnCode_t DDSFactory_registerPredefinedTypes(DDS_DomainParticipant *participant) {
    DDS_ReturnCode_t result =
        DDS_StringTypeSupport_register_type(participant, DDS_StringTypeSupport_get_type_name());
    if (result == DDS_RETCODE_OK) {
        result = DDS_OctetsTypeSupport_register_type(participant, DDS_OctetsTypeSupport_get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result =
            DDS_KeyedStringTypeSupport_register_type(participant, DDS_KeyedStringTypeSupport_get_type_name());
    }
    if (result == DDS_RETCODE_OK) {
        result =
            DDS_KeyedOctetsTypeSupport_register_type(participant, DDS_KeyedOctetsTypeSupport_get_type_name());
    }
    return result;
}

// With domain gain above participant gain every domain has its ports; otherwise the domain's
// ports must stay below the first participant's of the next index.
bool DDSFactory_domainIdFits(const DDS_DomainParticipantQos *qos, DDS_DomainId_t domainId) {
    const DDS_RtpsWellKnownPorts_t &ports = qos->wire_protocol.rtps_well_known_ports;
    // With a domain gain of 250 and a participant gain of 2, this test passes for any domain id,
    // and the division below is not reached.
    if (ports.domain_id_gain > ports.participant_id_gain) {
        return true;
    }
    // The gain is tested first so that a zero never becomes the divisor. With a domain gain of 10
    // and a participant gain of 105, the integer division gives 10, so domain ids up to 9 fit and
    // 10 does not. Equal gains give 1, which leaves domain 0.
    return ports.domain_id_gain > 0 && domainId < ports.participant_id_gain / ports.domain_id_gain;
}

// Links the participant's node at the head of the list, under the mutex.
bool DDSFactory_link(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant,
                     DDS_DomainId_t domainId) {
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        return false;
    }
    DDS_DomainParticipantFactoryList &list = factory->participant_list;
    DDS_DomainParticipantFactoryNode &node = participant->factory_node;
    // Fills the node in the order list, next, previous, participant, domain id. The old head is
    // read as next before the sentinel is changed; setting the sentinel first would make the node
    // point to itself.
    node = {&list, list.sentinel.next, &list.sentinel, participant, domainId};
    if (list.sentinel.next != nullptr) {
        list.sentinel.next->previous = &node;
    } else {
        // In an empty list the new node is both head and tail. Otherwise the tail stays as it was,
        // because nodes are added only at the head.
        list.last = &node;
    }
    list.sentinel.next = &node;
    ++list.count;
    // A failed give counts as failure although the node is linked by now. The creating caller then
    // deletes the participant, and that deletion unlinks the node.
    return DDS_DomainParticipantFactory_unlockI(factory) == 0;
}

// Unlinks the participant's node under the mutex; false when the list does not hold it.
bool DDSFactory_unlink(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant) {
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        return false;
    }
    bool found = false;
    DDS_DomainParticipantFactoryList &list = factory->participant_list;
    // Walks the list instead of using the pointers in the participant's own node, so a participant
    // that was never linked is just not found.
    for (DDS_DomainParticipantFactoryNode *node = list.sentinel.next; node != nullptr; node = node->next) {
        if (node->participant != participant) {
            continue;
        }
        // The head's previous is the sentinel, so removing the head needs no special case. Taking
        // B out of C, B, A sets C's next to A and A's previous to C, and the tail stays A.
        node->previous->next = node->next;
        if (node->next != nullptr) {
            node->next->previous = node->previous;
        }
        if (list.last == node) {
            // When the only node goes, the tail becomes NULL and never the sentinel, which stands
            // for no participant.
            list.last = node->previous != &list.sentinel ? node->previous : nullptr;
        }
        --list.count;
        // Clears the links so that the node keeps no pointers to neighbours that may be deleted
        // before it. A later link fills them all again.
        node->list = nullptr;
        node->next = node->previous = nullptr;
        found = true;
        break;
    }
    DDS_DomainParticipantFactory_unlockI(factory);
    return found;
}

// Whether the address is one of the factory's participants now, compared without reading it:
// a participant deleted already has no record left to read.
bool DDSFactory_holds(DDS_DomainParticipantFactory *factory, const DDS_DomainParticipant *participant) {
    // A failed lock answers like an address that is not in the list, so the public deletion
    // refuses it instead of going on unchecked.
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        return false;
    }
    bool found = false;
    for (const DDS_DomainParticipantFactoryNode *node = factory->participant_list.sentinel.next;
         node != nullptr && !found; node = node->next) {
        // Only the pointer value is compared. Reading any field through participant here would
        // defeat the purpose, since the address may belong to a record already gone.
        found = node->participant == participant;
    }
    DDS_DomainParticipantFactory_unlockI(factory);
    return found;
}

// Steps after the layers exist: registrations, the log line, the list. false: the caller
// deletes the participant.
bool DDSFactory_finishParticipant(DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant,
                                  const DDS_DomainParticipantQos *qos, DDS_DomainId_t domainId,
                                  DDS_Boolean registerTypes, DDS_Boolean registerFilters) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_create_participant_disabledI";
    // A failure in any step below returns at once without undoing the earlier ones; the deletion
    // done by the caller takes the participant down as a whole.
    if (registerTypes) {
        if (DDS_Builtin_register_typesI(participant) != DDS_RETCODE_OK) {
            DDSFactory_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "register builtin types");
            return false;
        }
        // The property governs only the predefined string and octets types. The built-in topic
        // types above are registered whenever registerTypes is set.
        if (DDSFactory_autoRegister(qos) &&
            DDSFactory_registerPredefinedTypes(participant) != DDS_RETCODE_OK) {
            DDSFactory_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "register predef types");
            return false;
        }
    }
    if (registerFilters) {
        if (DDS_DomainParticipant_register_sql_filterI(participant) != 0) {
            DDSFactory_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "register sql filter");
            return false;
        }
        if (DDS_DomainParticipant_register_stringmatch_filterI(participant) != 0) {
            DDSFactory_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "register stringmatch filter");
            return false;
        }
    }
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                 &DDS_FACTORY_LOG_CREATED_PARTICIPANT_dd, domainId, qos->wire_protocol.participant_id);
    // Linking comes after the registrations because any thread can find the participant through
    // the lookups from here on, and it would otherwise meet one without its types or filters.
    if (!DDSFactory_link(factory, participant, domainId)) {
        return false;
    }
    // The participant is already listed at this step, so a failure here relies on the deletion to
    // unlink it as well as destroy it.
    if (DDS_DomainParticipantMonitoring_enableI(&participant->monitoring, participant) != 0) {
        DDSFactory_error(METHOD_NAME, &DDS_LOG_ENABLE_FAILURE_s, "monitoring");
        return false;
    }
    return true;
}

// Steps 4 to 9 of creation: the legality, the profiles, the QoS and domain checks, the layers and
// the hooks around them. Nothing of the participant exists on a NULL result.
DDS_DomainParticipant *DDSFactory_buildParticipant(DDS_DomainParticipantFactory *factory,
                                                   DDS_DomainId_t domainId,
                                                   const DDS_DomainParticipantQos *qos,
                                                   const struct DDS_DomainParticipantListener *listener,
                                                   DDS_StatusMask mask, void *options[4], REDAWorker *worker,
                                                   DDS_DomainParticipantQos *local) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_create_participant_disabledI";
    DDS_DomainParticipantGlobals *globals = DDS_DomainParticipantFactory_get_globalsI(factory);
    // No participant is passed to the check because none exists yet; the deletion asks the same
    // question with its participant.
    if (!DDS_DomainParticipantGlobals_is_operation_legalI(globals, nullptr, nullptr, worker)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
        return nullptr;
    }
    // The load is needed even when the caller brings a complete QoS: a failure ends the creation
    // whichever QoS was given.
    if (DDS_DomainParticipantFactory_load_profilesI(factory, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        // A broken profile file is told in full once per change; each call it fails says so in short.
        DDS_DomainParticipantFactory_log_profile_failureI(factory, DDS_SUBMODULE_MASK_DOMAIN, METHOD_NAME,
                                                          "participant not created",
                                                          &DDS_FACTORY_LOG_LOADING_PROFILES);
        return nullptr;
    }
    // The default is recognized by its address and not by its contents. Once it is resolved, qos
    // and local are the same pointer, which is what the copy step below tests for.
    if (qos == DDS_PARTICIPANT_QOS_DEFAULT) {
        if (DDS_DomainParticipantFactory_get_default_participant_qos(factory, local) != DDS_RETCODE_OK) {
            return nullptr;
        }
        qos = local;
    }
    // Both checks read the QoS before it is copied, so one that is refused costs no copy.
    if (!DDS_DomainParticipantQos_is_consistentI(qos, nullptr, nullptr)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_INCONSISTENT_QOS);
        return nullptr;
    }
    if (!DDSFactory_domainIdFits(qos, domainId)) {
        DDSFactory_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "domainId");
        return nullptr;
    }
    // From here on local holds the QoS in effect, whether it came from the caller or the default.
    // The calling function reads it again for the finishing steps and finalizes it, also when the
    // copy fails.
    if (qos != local && DDS_DomainParticipantQos_copy(local, qos) != DDS_RETCODE_OK) {
        return nullptr;
    }
    const DDS_EntityHookRecord &hooks = factory->hooks;
    // Whatever the first hook returns is handed to the second one, so the pair can carry state
    // across the creation without storing it. Without a first hook the second gets NULL.
    void *hookValue = hooks.before_create_participant != nullptr
                          ? hooks.before_create_participant(domainId, local, listener, mask, hooks.hook_data)
                          : nullptr;
    DDS_DomainParticipant *participant =
        DDS_DomainParticipant_createI(factory, domainId, local, listener, mask, globals, nullptr, options[0],
                                      options[1], options[2], options[3]);
    // This hook also runs when the creation failed, and then receives a NULL participant; a hook
    // has to test for that before reading it.
    if (hooks.after_create_participant != nullptr) {
        hooks.after_create_participant(participant, hookValue, hooks.hook_data);
    }
    if (participant == nullptr) {
        DDSFactory_error(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, "participant");
    }
    return participant;
}

}  // namespace

// Declared ahead of its definition because a creation that fails in its finishing steps needs it.
static DDS_ReturnCode_t DDSFactory_deleteParticipant(DDS_DomainParticipantFactory *self,
                                                     DDS_DomainParticipant *participant);

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_disabledI(
    DDS_DomainParticipantFactory *factory, DDS_Boolean *need_enable, DDS_DomainId_t domain_id,
    const DDS_DomainParticipantQos *qos, const struct DDS_DomainParticipantListener *listener,
    DDS_StatusMask mask, void *option1, void *option2, void *option3, void *option4,
    DDS_Boolean register_types, DDS_Boolean register_filters) {
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_create_participant_disabledI";
    if (factory == nullptr || qos == nullptr || !DDS_DomainParticipantListener_check_maskI(listener, mask)) {
        // The name in the message is chosen in the order of the tests above, so with several bad
        // arguments the first one is reported.
        DDSFactory_error(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s,
                         factory == nullptr ? "self"
                         : qos == nullptr   ? "qos"
                                            : "listener");
        return nullptr;
    }
    // Makes the process's worker factory if this is the first use, ahead of asking the globals for
    // this thread's worker.
    if (DDS_DomainParticipantFactory_get_worker_factoryI(factory, nullptr) == nullptr) {
        DDSFactory_error(METHOD_NAME, &DDS_LOG_GET_s, "worker factory");
        return nullptr;
    }
    REDAWorker *worker = DDS_DomainParticipantGlobals_get_worker_per_threadI(
        DDS_DomainParticipantFactory_get_globalsI(factory));
    // Returning here needs no cleanup, because the activity context is not yet entered and the
    // local QoS not yet set up.
    if (worker == nullptr) {
        return nullptr;
    }
    // From here to the matching leave there is a single way out; an early return in between would
    // leave the context entered and the local QoS unfinalized.
    ADVLOGLogger_enterContext(worker, &DDS_FACTORY_ACTIVITY_CREATE_s, 1, "Participant");
    void *options[4] = {option1, option2, option3, option4};
    // Lives in this function and not in the building step because the finishing steps still read
    // it. It starts initialized, so finalizing it is valid even if the building step stopped
    // before filling it.
    DDS_DomainParticipantQos local = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipant *participant =
        DDSFactory_buildParticipant(factory, domain_id, qos, listener, mask, options, worker, &local);
    // The count goes up before the finishing steps because the deletion takes one off when it
    // succeeds. With 2 participants, a creation that fails late goes to 3 and back to 2; if the
    // destruction fails too, it stays 3, as the participant still exists.
    if (participant != nullptr) {
        // Creation and deletion run on any thread at once; only the list takes the mutex.
        std::atomic_ref<int32_t>(factory->participant_count).fetch_add(1);
        std::atomic_ref<int32_t>(factory->participant_created).store(1);
        // Written only once a participant has been built, so a caller that reads it after a NULL
        // result sees its own initial value.
        if (need_enable != nullptr) {
            *need_enable = factory->qos.entity_factory.autoenable_created_entities;
        }
        // Passes the local QoS and not the caller's, which may be just the address that stands for
        // the default.
        if (!DDSFactory_finishParticipant(factory, participant, &local, domain_id, register_types,
                                          register_filters)) {
            // It may not be listed yet: deleted without the check of the list.
            DDSFactory_deleteParticipant(factory, participant);
            participant = nullptr;
        }
    }
    DDS_DomainParticipantQos_finalize(&local);
    ADVLOGLogger_leaveContext(worker, &DDS_FACTORY_ACTIVITY_CREATE_s);
    return participant;
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const DDS_DomainParticipantQos *qos,
    const struct DDS_DomainParticipantListener *listener, DDS_StatusMask mask) {
    DDS_Boolean needEnable = DDS_BOOLEAN_FALSE;
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant_disabledI(
        self, &needEnable, domain_id, qos, listener, mask, nullptr, nullptr, nullptr, nullptr,
        DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);
    // If the factory QoS does not ask for automatic enabling, the participant is returned disabled
    // and the caller has to enable it.
    if (participant != nullptr && needEnable &&
        DDS_Entity_enable(&participant->as_entity) != DDS_RETCODE_OK) {
        DDSFactory_error("DDS_DomainParticipantFactory_create_participant", &DDS_LOG_ENABLE_FAILURE_s,
                         "participant");
        // The participant is listed by now, so the public deletion with its check of the list
        // accepts it.
        DDS_DomainParticipantFactory_delete_participant(self, participant);
        return nullptr;
    }
    return participant;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_delete_participant_permissionI(
    DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant) {
    // The worker is taken from the participant, so the participant must still exist when this is
    // called.
    REDAWorker *worker = DDS_DomainParticipant_get_workerI(participant);
    if (!DDS_DomainParticipantGlobals_is_operation_legalI(DDS_DomainParticipantFactory_get_globalsI(factory),
                                                          nullptr, participant, worker)) {
        // Logged as a warning because this call only answers whether deletion is allowed; the
        // deletion adds its own error line when it gets a refusal.
        DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_WARNING,
                     "DDS_DomainParticipantFactory_get_delete_participant_permissionI",
                     &DDS_LOG_ILLEGAL_OPERATION);
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    return DDS_RETCODE_OK;
}

void DDS_DomainParticipantFactory_remove_participant_node(DDS_DomainParticipantFactory *factory,
                                                          DDS_DomainParticipant *participant) {
    // The result is dropped, so the caller is not told whether the list held the participant.
    DDSFactory_unlink(factory, participant);
}

// The deletion of a participant known to be the factory's.
static DDS_ReturnCode_t DDSFactory_deleteParticipant(DDS_DomainParticipantFactory *self,
                                                     DDS_DomainParticipant *participant) {
    // This is the public operation's name, so the cleanup of a failed creation also logs under it.
    const char *const METHOD_NAME = "DDS_DomainParticipantFactory_delete_participant";
    REDAWorker *context = DDS_DomainParticipant_push_activity_contextI(participant, nullptr);
    ADVLOGLogger_enterContext(context, &DDS_FACTORY_ACTIVITY_DELETE_s, 1, "Participant");
    const DDS_EntityHookRecord &hooks = self->hooks;
    // Runs before the permission is asked, while the hook after it runs only once permission was
    // given: a refused deletion makes a first call with no second.
    void *hookValue = hooks.before_delete_participant != nullptr
                          ? hooks.before_delete_participant(participant, hooks.hook_data)
                          : nullptr;
    DDS_ReturnCode_t result =
        DDS_DomainParticipantFactory_get_delete_participant_permissionI(self, participant);
    if (result == DDS_RETCODE_OK) {
        // Copied now because the log line after a successful destruction needs them and the record
        // is gone by then.
        const int32_t domainId = participant->domain_id;
        const int32_t index = participant->participant_index;
        // Unlinked before the destruction because the node lives inside the participant's record;
        // in the other order the list would point into a record that no longer exists. It also
        // hides the participant from lookups while it is being taken down.
        const bool listed = DDSFactory_unlink(self, participant);
        result = DDS_DomainParticipant_destroyI(participant);
        // The participant's address only names it to the hook: after a successful destruction
        // its record is gone.
        if (hooks.after_delete_participant != nullptr) {
            hooks.after_delete_participant(participant, result, hookValue, hooks.hook_data);
        }
        // A participant that could not be destroyed goes back at the head, not to its old place: a
        // failed deletion of B in C, B, A leaves B, C, A. One that was not listed before, such as
        // a creation that failed early, stays unlisted.
        if (result == DDS_RETCODE_OK) {
            DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_LOCAL, METHOD_NAME,
                         &DDS_FACTORY_LOG_DELETED_PARTICIPANT_dd, domainId, index);
            std::atomic_ref<int32_t>(self->participant_count).fetch_sub(1);
        } else if (listed) {
            // It still exists: it stays the factory's, so that it can be deleted once what kept
            // it is gone.
            DDSFactory_link(self, participant, domainId);
        }
    }
    // Covers both a refused permission and a failed destruction; the code returned tells them
    // apart.
    if (result != DDS_RETCODE_OK) {
        DDSFactory_error(METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "participant");
    }
    // Undone in the reverse order of the start: first the context entered last, then the activity
    // context pushed with the participant.
    ADVLOGLogger_leaveContext(context, &DDS_FACTORY_ACTIVITY_DELETE_s);
    DDS_DomainParticipant_pop_activity_contextI(context);
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory *self,
                                                                 DDS_DomainParticipant *participant) {
    // Deleting NULL counts as done, and this comes before the factory is looked at.
    if (participant == nullptr) {
        return DDS_RETCODE_OK;
    }
    // Nothing of the participant is read before it is known to be one of ours: deleting one twice
    // (or one of another factory) is refused, not a read of freed memory.
    if (!DDSFactory_holds(self, participant)) {
        DDSFactory_error("DDS_DomainParticipantFactory_delete_participant", &DDS_LOG_BAD_PARAMETER_s,
                         "participant (not a participant of this factory: deleted already?)");
        // A NULL factory ends here as well: taking its mutex fails, and the check of the list then
        // answers false.
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDSFactory_deleteParticipant(self, participant);
}

// Under the factory mutex: the first participant from the head that the test accepts.
template <typename Accept>
static DDS_DomainParticipant *DDSFactory_find(DDS_DomainParticipantFactory *factory, Accept accept) {
    if (DDS_DomainParticipantFactory_lockI(factory) != 0) {
        return nullptr;
    }
    DDS_DomainParticipant *found = nullptr;
    for (DDS_DomainParticipantFactoryNode *node = factory->participant_list.sentinel.next; node != nullptr;
         node = node->next) {
        // The test runs with the mutex held, so the node cannot be unlinked while it is read. The
        // mutex is recursive, so the test may call factory operations that take it again on the
        // same thread.
        if (accept(*node)) {
            found = node->participant;
            break;
        }
    }
    // A failed give turns even a match into NULL. The lock protects only the search, so the caller
    // must see to it that the participant is not deleted while it uses the result.
    if (DDS_DomainParticipantFactory_unlockI(factory) != 0) {
        return nullptr;
    }
    return found;
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_find_participantI(
    DDS_DomainParticipantFactory *factory,
    DDS_Boolean (*accept)(DDS_DomainParticipant *participant, void *data), void *data) {
    if (factory == nullptr || accept == nullptr) {
        return nullptr;
    }
    // Adapts the C callback and its data to the shared search; any value other than
    // DDS_BOOLEAN_FALSE accepts the participant.
    return DDSFactory_find(factory, [accept, data](const DDS_DomainParticipantFactoryNode &node) {
        return accept(node.participant, data) != DDS_BOOLEAN_FALSE;
    });
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant(DDS_DomainParticipantFactory *self,
                                                                       DDS_DomainId_t domain_id) {
    if (self == nullptr) {
        DDSFactory_error("DDS_DomainParticipantFactory_lookup_participant", &DDS_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return DDSFactory_find(self, [domain_id](const DDS_DomainParticipantFactoryNode &node) {
        // With two participants in domain 5 the newer one is returned, since new ones are linked
        // at the head. Those marked vendor_specific_entity are passed over here, but the search by
        // key and the search by callback still reach them.
        return node.domain_id == domain_id && !node.participant->vendor_specific_entity;
    });
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant_by_builtin_topic_key(
    DDS_DomainParticipantFactory *self, const DDS_BuiltinTopicKey_t *key) {
    if (self == nullptr || key == nullptr) {
        DDSFactory_error("DDS_DomainParticipantFactory_lookup_participant_by_builtin_topic_key",
                         &DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "key");
        return nullptr;
    }
    return DDSFactory_find(self, [key](const DDS_DomainParticipantFactoryNode &node) {
        MIGGuid guid;
        // The GUID is fetched from the presentation layer for each node, since the node itself
        // holds only the domain id.
        PRESParticipant_getGuid(node.participant->presentation.participant, &guid);
        // All four words must match: the three of the prefix and then the object id, so a key with
        // the right prefix but another entity's id finds nothing.
        return guid.prefix.hostId == key->value[0] && guid.prefix.appId == key->value[1] &&
               guid.prefix.instanceId == key->value[2] && guid.objectId == key->value[3];
    });
}

DDS_Entity *DDS_DomainParticipantFactory_lookup_entity_by_key(DDS_DomainParticipantFactory *factory,
                                                              const DDS_BuiltinTopicKey_t *key) {
    // Refuses other entity ids before the mutex is taken, so the key of a reader or writer gives
    // NULL without a walk. A NULL key is refused silently here, while a NULL factory is logged by
    // the lookup below.
    if (key == nullptr || key->value[3] != DDS_PARTICIPANT_OBJECT_ID) {
        return nullptr;
    }
    DDS_DomainParticipant *participant =
        DDS_DomainParticipantFactory_lookup_participant_by_builtin_topic_key(factory, key);
    // The NULL test keeps a failed lookup from being turned into the address of a member of no
    // participant.
    return participant != nullptr ? &participant->as_entity : nullptr;
}

DDS_DomainId_t DDS_DomainParticipant_get_domain_id(DDS_DomainParticipant *self) {
    if (self == nullptr) {
        DDSFactory_error("DDS_DomainParticipant_get_domain_id", &DDS_LOG_BAD_PARAMETER_s, "self");
        // Zero is also a valid domain id, so the result alone does not show the error; only the
        // log line does.
        return 0;
    }
    return self->domain_id;
}
