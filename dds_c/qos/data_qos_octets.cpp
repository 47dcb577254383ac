// User, group and topic data: three records of one octet sequence each, so one set of steps
// serves all three and only the names in the log differ.

#include "dds_c/qos/data_qos_presentation.h"
#include "dds_c/qos/qos_policy_presentation.h"
#include "dds_c/types/dds_log.h"

namespace {

// The macro puts the address operator before TEMPLATE, so callers pass the name of a log template,
// not a pointer to it. It leaves out the final semicolon, which each use supplies.
#define DDSDataQos_error(METHOD, TEMPLATE, ARG) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, ARG)

// Policy is deduced from self and needs only a member named value that is an octet sequence.
// Success is a DDS_Boolean here, while finalize below answers with a return code, so the two
// results cannot be tested alike.
template <typename Policy>
DDS_Boolean DDSDataQos_initialize(Policy *self, const char *methodName) {
    if (self == nullptr) {
        DDSDataQos_error(methodName, DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_OctetSeq_initialize(&self->value);
}

template <typename Policy>
DDS_ReturnCode_t DDSDataQos_finalize(Policy *self, const char *methodName) {
    if (self == nullptr) {
        DDSDataQos_error(methodName, DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The sequence is emptied by lowering its maximum to 0. That request can be refused, and the
    // refusal is reported as DDS_RETCODE_ERROR, distinct from the bad parameter code for a null
    // self.
    if (!DDS_OctetSeq_set_maximum(&self->value, 0)) {
        DDSDataQos_error(methodName, DDS_LOG_SET_FAILURE_s, "maximum to 0");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// Returns self on success and null on failure, so a caller can test or chain the result. When both
// pointers are null, the log names self, because it is tested first.
template <typename Policy>
Policy *DDSDataQos_copy(Policy *self, const Policy *src, const char *methodName) {
    if (self == nullptr || src == nullptr) {
        DDSDataQos_error(methodName, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "src");
        return nullptr;
    }
    if (DDS_OctetSeq_copy(&self->value, &src->value) == nullptr) {
        DDSDataQos_error(methodName, DDS_LOG_COPY_FAILURE_s, "value");
        return nullptr;
    }
    return self;
}

// The default is an empty value, reached by setting the length to 0 without asking for a change of
// maximum. The sequence's true-on-success answer is turned into 0 for success and 1 for failure.
// Self is not checked and nothing is logged.
template <typename Policy>
int DDSDataQos_getDefault(Policy *self) {
    return DDS_OctetSeq_set_length(&self->value, 0) ? 0 : 1;
}

template <typename Policy>
int DDSDataQos_setupPresentation(Policy *self, PRESSequenceOctet *view, DDS_Long maximum,
                                 const char *methodName) {
    // Room for maximum octets is ensured before the view is taken. In the opposite order the view
    // would describe the sequence as it stood before that room was ensured. If this step fails,
    // the function returns before it touches view.
    if (DDS_OctetSeq_ensure_maximumI(&self->value, maximum) != 0) {
        DDSDataQos_error(methodName, DDS_LOG_SET_FAILURE_s, "maximum");
        return 1;
    }
    // The result of this step is passed straight to the caller, and a failure here is not logged
    // by this function.
    return DDS_OctetSeq_to_presentation_sequenceI(&self->value, view);
}

// Translates the sequence call's integer result, where 0 is success, into a return code: 0 gives
// DDS_RETCODE_OK and anything else DDS_RETCODE_ERROR. It logs nothing, which is why it takes no
// method name.
template <typename Policy>
DDS_ReturnCode_t DDSDataQos_fromPresentation(Policy *self, const PRESSequenceOctet *view) {
    return DDS_OctetSeq_from_presentation_sequenceI(&self->value, view) == 0 ? DDS_RETCODE_OK
                                                                             : DDS_RETCODE_ERROR;
}

}  // namespace

// C linkage allows no overloading, so each record needs its own exported name. The wrapper passes
// that name as a literal, since the shared template could not otherwise tell the log which entry
// point was called.
extern "C" DDS_Boolean DDS_UserDataQosPolicy_initialize(DDS_UserDataQosPolicy *self) {
    return DDSDataQos_initialize(self, "DDS_UserDataQosPolicy_initialize");
}
extern "C" DDS_Boolean DDS_GroupDataQosPolicy_initialize(DDS_GroupDataQosPolicy *self) {
    return DDSDataQos_initialize(self, "DDS_GroupDataQosPolicy_initialize");
}
extern "C" DDS_Boolean DDS_TopicDataQosPolicy_initialize(DDS_TopicDataQosPolicy *self) {
    return DDSDataQos_initialize(self, "DDS_TopicDataQosPolicy_initialize");
}

extern "C" DDS_ReturnCode_t DDS_UserDataQosPolicy_finalize(DDS_UserDataQosPolicy *self) {
    return DDSDataQos_finalize(self, "DDS_UserDataQosPolicy_finalize");
}
extern "C" DDS_ReturnCode_t DDS_GroupDataQosPolicy_finalize(DDS_GroupDataQosPolicy *self) {
    return DDSDataQos_finalize(self, "DDS_GroupDataQosPolicy_finalize");
}
extern "C" DDS_ReturnCode_t DDS_TopicDataQosPolicy_finalize(DDS_TopicDataQosPolicy *self) {
    return DDSDataQos_finalize(self, "DDS_TopicDataQosPolicy_finalize");
}
// Forwards to the public finalize, so a null self is logged under that function's name, not this
// one's.
extern "C" DDS_ReturnCode_t DDS_UserDataQosPolicy_finalizeI(DDS_UserDataQosPolicy *self) {
    return DDS_UserDataQosPolicy_finalize(self);
}

// The copy wrappers forward both pointers unchecked; the template rejects a null one and logs it
// under the wrapper's name.
extern "C" DDS_UserDataQosPolicy *DDS_UserDataQosPolicy_copy(DDS_UserDataQosPolicy *self,
                                                             const DDS_UserDataQosPolicy *src) {
    return DDSDataQos_copy(self, src, "DDS_UserDataQosPolicy_copy");
}
extern "C" DDS_GroupDataQosPolicy *DDS_GroupDataQosPolicy_copy(DDS_GroupDataQosPolicy *self,
                                                               const DDS_GroupDataQosPolicy *src) {
    return DDSDataQos_copy(self, src, "DDS_GroupDataQosPolicy_copy");
}
extern "C" DDS_TopicDataQosPolicy *DDS_TopicDataQosPolicy_copy(DDS_TopicDataQosPolicy *self,
                                                               const DDS_TopicDataQosPolicy *src) {
    return DDSDataQos_copy(self, src, "DDS_TopicDataQosPolicy_copy");
}

// All three overloads share this one name, and the type of self selects the record: a
// DDS_UserDataQosPolicy pointer resets user data in spite of the name. They rely on C++ linkage
// for this, and a bare nullptr argument would be ambiguous.
int DDS_TopicDataQosPolicy_get_default(DDS_TopicDataQosPolicy *self) {
    return DDSDataQos_getDefault(self);
}
int DDS_TopicDataQosPolicy_get_default(DDS_UserDataQosPolicy *self) {
    return DDSDataQos_getDefault(self);
}
int DDS_TopicDataQosPolicy_get_default(DDS_GroupDataQosPolicy *self) {
    return DDSDataQos_getDefault(self);
}

// The three setup functions have distinct names, unlike the overloads above, and return 0 on
// success. Neither self nor view is checked for null on the way to the sequence calls.
int DDS_UserDataQosPolicy_setup_presentation_policyI(DDS_UserDataQosPolicy *self, PRESSequenceOctet *view,
                                                     DDS_Long maximum) {
    return DDSDataQos_setupPresentation(self, view, maximum,
                                        "DDS_UserDataQosPolicy_setup_presentation_policyI");
}
int DDS_GroupDataQosPolicy_setup_presentation_policyI(DDS_GroupDataQosPolicy *self, PRESSequenceOctet *view,
                                                      DDS_Long maximum) {
    return DDSDataQos_setupPresentation(self, view, maximum,
                                        "DDS_GroupDataQosPolicy_setup_presentation_policyI");
}
int DDS_TopicDataQosPolicy_setup_presentation_policyI(DDS_TopicDataQosPolicy *self, PRESSequenceOctet *view,
                                                      DDS_Long maximum) {
    return DDSDataQos_setupPresentation(self, view, maximum,
                                        "DDS_TopicDataQosPolicy_setup_presentation_policyI");
}

// As with the defaults, one name covers all three records and the type of self picks the overload.
// Success is DDS_RETCODE_OK here, not the plain 0 or 1 used by the setup functions.
DDS_ReturnCode_t DDS_GroupDataQosPolicy_from_presentation_qos_policy(DDS_GroupDataQosPolicy *self,
                                                                     const PRESSequenceOctet *view) {
    return DDSDataQos_fromPresentation(self, view);
}
DDS_ReturnCode_t DDS_GroupDataQosPolicy_from_presentation_qos_policy(DDS_UserDataQosPolicy *self,
                                                                     const PRESSequenceOctet *view) {
    return DDSDataQos_fromPresentation(self, view);
}
DDS_ReturnCode_t DDS_GroupDataQosPolicy_from_presentation_qos_policy(DDS_TopicDataQosPolicy *self,
                                                                     const PRESSequenceOctet *view) {
    return DDSDataQos_fromPresentation(self, view);
}
