// The thread settings record and its CPU list in the thread factory's bitmap form.
//
// The CPU list is configuration text turned into numbers, so every entry is checked against the
// bitmap's 1024 bits before its word is indexed: an entry outside is reported and left out,
// never written past the bitmap.

#include "dds_c/qos/thread_settings_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/sequence_impl.h"

namespace {

// Number of words in cpuBits that the conversions index. With 32 bits each they cover CPUs 0 to
// 1023.
constexpr int32_t DDS_CPU_BITMAP_WORDS = 32;
constexpr int32_t DDS_CPU_BITS_PER_WORD = 32;
// The range check in DDSThreadSettings_setCpuBits uses DDS_THREAD_SETTINGS_CPU_MAX, while the
// index is derived from the word size. If the two drifted apart, an accepted CPU could index past
// the last word, so the build stops instead.
static_assert(DDS_CPU_BITMAP_WORDS * DDS_CPU_BITS_PER_WORD == DDS_THREAD_SETTINGS_CPU_MAX,
              "the API's CPU range is the bitmap's");

// The arguments are the position in the list and the value found there, in that order.
const QAVLogMessageTemplate DDS_LOG_CPU_OUT_OF_RANGE_dd = {
    0x020F4800, "ERROR: Bad parameter: cpu_list[%d] is %d, not a CPU from 0 to 1023\n"};

// Needs at least one argument after the template, because the comma before __VA_ARGS__ stays in
// the call. A message without arguments calls DDSLog_logIf directly, as
// DDS_ThreadSettings_t_finalize does.
#define DDSThreadSettings_error(METHOD, TEMPLATE, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD, &TEMPLATE, __VA_ARGS__)

// The sequence functions take a non-const pointer even for reading. These two helpers keep the
// cast in one place so that the callers can stay const.
DDS_Long DDSThreadSettings_listLength(const DDS_LongSeq *list) {
    return DDS_LongSeq_get_length(const_cast<DDS_LongSeq *>(list));
}

DDS_Long DDSThreadSettings_listElement(const DDS_LongSeq *list, DDS_Long index) {
    return DDS_LongSeq_get(const_cast<DDS_LongSeq *>(list), index);
}

// Sets the bits and the count of every CPU of list that fits; returns how many entries did not.
// methodName NULL: the entries left out are not logged (the equality test builds bitmaps too).
int32_t DDSThreadSettings_setCpuBits(QAVOsapiCpuBitmap *bitmap, const DDS_LongSeq *list, const char *methodName) {
    // Counted instead of stopping at the first bad entry, so that one call reports each of them
    // and still sets the CPUs that fit.
    int32_t refused = 0;
    const DDS_Long length = DDSThreadSettings_listLength(list);
    for (DDS_Long i = 0; i < length; ++i) {
        const DDS_Long cpu = DDSThreadSettings_listElement(list, i);
        // Has to come before the shift and the index: a negative cpu would give a negative
        // remainder and a negative word index.
        if (cpu < 0 || cpu >= DDS_THREAD_SETTINGS_CPU_MAX) {
            ++refused;
            if (methodName != nullptr) {
                DDSThreadSettings_error(methodName, DDS_LOG_CPU_OUT_OF_RANGE_dd, (int)i, (int)cpu);
            }
            continue;
        }
        // CPU 37 becomes bit 5 of word 1, as 37 % 32 is 5 and 37 / 32 is 1. The unsigned 1u keeps
        // the shift to bit 31 well defined.
        const uint32_t bit = 1u << (cpu % DDS_CPU_BITS_PER_WORD);
        uint32_t &word = bitmap->cpuBits[cpu / DDS_CPU_BITS_PER_WORD];
        // A CPU listed twice is counted once, so cpuCount follows the number of bits set: the list
        // 3, 3, 5 gives a count of 2. A repeated CPU is not an error.
        if ((word & bit) == 0) {
            word |= bit;
            ++bitmap->cpuCount;
        }
    }
    return refused;
}

// The two rotation kinds accepted in either direction. Callers decide what to do with another
// value: the equality test maps it to 0, the conversions report it.
bool DDSThreadSettings_isRotation(int32_t rotation) {
    return rotation == DDS_THREAD_SETTINGS_CPU_NO_ROTATION || rotation == DDS_THREAD_SETTINGS_CPU_RR_ROTATION;
}

// Needed before DDSThreadSettings_setCpuBits, which only adds bits and counts only the ones it
// adds. Leftovers of an earlier use would otherwise remain in the result.
void DDSThreadSettings_clearBitmap(QAVOsapiCpuBitmap *bitmap) {
    *bitmap = QAVOsapiCpuBitmap{};
}

// Gives the list length from the bits themselves, so that it matches what the loop in
// DDS_ThreadSettings_CpuListFromBitmap will write.
int32_t DDSThreadSettings_countBits(const QAVOsapiCpuBitmap *bitmap) {
    int32_t count = 0;
    for (uint32_t word : bitmap->cpuBits) {
        count += __builtin_popcount(word);
    }
    return count;
}

}  // namespace

// For storage not yet in use: cpu_list is set up afresh without releasing what it may hold.
// Settings already in use go through DDS_ThreadSettings_t_finalize first.
extern "C" void DDS_ThreadSettings_t_initialize(DDS_ThreadSettings_t *self) {
    if (self == nullptr) {
        DDSThreadSettings_error("DDS_ThreadSettings_t_initialize", DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    self->mask = DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT;
    self->priority = DDS_THREAD_PRIORITY_DEFAULT;
    self->stack_size = DDS_THREAD_STACK_SIZE_DEFAULT;
    DDS_LongSeq_initialize(&self->cpu_list);
    self->cpu_rotation = DDS_THREAD_SETTINGS_CPU_NO_ROTATION;
}

extern "C" void DDS_ThreadSettings_t_finalize(DDS_ThreadSettings_t *self) {
    const char *const METHOD_NAME = "DDS_ThreadSettings_t_finalize";
    if (self == nullptr) {
        DDSThreadSettings_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    // A list on loaned memory is not this record's to free. It is reported and left as it is, and
    // the loan has to be returned before finalizing again.
    if (!DDS_LongSeq_has_ownership(&self->cpu_list)) {
        DDSLog_logIf(DDS_SUBMODULE_MASK_QOS, QAVLog_LEVEL_ERROR, METHOD_NAME, &DDS_LOG_SEQUENCE_NOT_OWNER);
        return;
    }
    DDS_LongSeq_finalize(&self->cpu_list);
}

// The target must be initialized, since its cpu_list is copied into and not replaced. Returns
// self, or NULL on failure.
extern "C" DDS_ThreadSettings_t *DDS_ThreadSettings_t_copy(DDS_ThreadSettings_t *self,
                                                           const DDS_ThreadSettings_t *from) {
    const char *const METHOD_NAME = "DDS_ThreadSettings_t_copy";
    if (self == nullptr || from == nullptr) {
        DDSThreadSettings_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "from");
        return nullptr;
    }
    self->mask = from->mask;
    self->priority = from->priority;
    self->stack_size = from->stack_size;
    self->cpu_rotation = from->cpu_rotation;
    // The one step that can fail comes last, so after a failure self already has the new mask,
    // priority, stack size and rotation, but not a dependable CPU list.
    if (DDS_LongSeq_copy(&self->cpu_list, &from->cpu_list) == nullptr) {
        DDSThreadSettings_error(METHOD_NAME, DDS_LOG_COPY_FAILURE_s, "cpu_list");
        return nullptr;
    }
    return self;
}

// Expects two valid pointers; neither is checked.
extern "C" DDS_Boolean DDS_ThreadSettings_is_equalI(const DDS_ThreadSettings_t *left,
                                                    const DDS_ThreadSettings_t *right) {
    // The list lengths are compared before the bitmaps, so 1, 1 and 1 differ although they name
    // the same CPU, while 1, 2 and 2, 1 go on to compare equal.
    if (left->mask != right->mask || left->priority != right->priority || left->stack_size != right->stack_size ||
        DDSThreadSettings_listLength(&left->cpu_list) != DDSThreadSettings_listLength(&right->cpu_list)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The bitmaps, not the lists: the order of the CPUs does not matter to the thread.
    QAVOsapiCpuBitmap leftBitmap{};
    // Both bitmaps start empty and leave out entries beyond the range, without logging. Lists of
    // the same length that differ only in such entries are therefore equal.
    QAVOsapiCpuBitmap rightBitmap{};
    DDSThreadSettings_setCpuBits(&leftBitmap, &left->cpu_list, nullptr);
    DDSThreadSettings_setCpuBits(&rightBitmap, &right->cpu_list, nullptr);
    // An unknown rotation is replaced by 0 on each side, so two different unknown values do not
    // make the settings unequal.
    leftBitmap.cpuRotation = DDSThreadSettings_isRotation(left->cpu_rotation) ? left->cpu_rotation : 0;
    rightBitmap.cpuRotation = DDSThreadSettings_isRotation(right->cpu_rotation) ? right->cpu_rotation : 0;
    return QAVOsapiCpuBitmap_equal(&leftBitmap, &rightBitmap) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Carries on after an error: the bitmap receives the usable CPUs and, if valid, the rotation, even
// when DDS_RETCODE_BAD_PARAMETER is returned. A refused rotation leaves the cleared value in
// place.
DDS_ReturnCode_t DDS_ThreadSettings_CpuListToBitmap(QAVOsapiCpuBitmap *bitmap, const DDS_LongSeq *cpu_list,
                                                    DDS_ThreadSettingsCpuRotationKind rotation) {
    const char *const METHOD_NAME = "DDS_ThreadSettings_CpuListToBitmap";
    DDSThreadSettings_clearBitmap(bitmap);
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (DDSThreadSettings_setCpuBits(bitmap, cpu_list, METHOD_NAME) != 0) {
        result = DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDSThreadSettings_isRotation(rotation)) {
        bitmap->cpuRotation = rotation;
    } else {
        DDSThreadSettings_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, "rotation");
        result = DDS_RETCODE_BAD_PARAMETER;
    }
    return result;
}

// Rebuilds the list in ascending order without duplicates, so a list of 5, 3, 3 that went through
// the bitmap returns as 3, 5. cpu_list must be initialized, as it is resized in place.
DDS_ReturnCode_t DDS_ThreadSettings_CpuListFromBitmap(const QAVOsapiCpuBitmap *bitmap, DDS_LongSeq *cpu_list,
                                                      DDS_ThreadSettingsCpuRotationKind *rotation) {
    const char *const METHOD_NAME = "DDS_ThreadSettings_CpuListFromBitmap";
    // A count of zero means no CPU list. The bits and the rotation are not looked at in that case,
    // so an odd rotation value is not reported either.
    if (bitmap->cpuCount == 0) {
        DDS_LongSeq_set_length(cpu_list, 0);
        *rotation = DDS_THREAD_SETTINGS_CPU_NO_ROTATION;
        return DDS_RETCODE_OK;
    }
    // The count word is the bitmap's claim; the bits themselves say how long the list becomes.
    const DDS_Long length = DDSThreadSettings_countBits(bitmap);
    // Sets the length before the loop takes references into the list, so that each of them points
    // to an existing element.
    if (!DDS_LongSeq_ensure_length(cpu_list, length, length)) {
        DDSThreadSettings_error(METHOD_NAME, DDS_LOG_SET_FAILURE_s, "cpu_list");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    DDS_Long next = 0;
    for (int32_t cpu = 0; cpu < DDS_THREAD_SETTINGS_CPU_MAX; ++cpu) {
        // The reverse of the step in DDSThreadSettings_setCpuBits: bit 5 of word 1 yields CPU 37.
        if ((bitmap->cpuBits[cpu / DDS_CPU_BITS_PER_WORD] >> (cpu % DDS_CPU_BITS_PER_WORD)) & 1u) {
            *DDS_LongSeq_get_reference(cpu_list, next++) = cpu;
        }
    }
    // Checked after the list is filled, so with a bad rotation the caller has the CPUs, no
    // rotation, and DDS_RETCODE_BAD_PARAMETER.
    if (DDSThreadSettings_isRotation(bitmap->cpuRotation)) {
        *rotation = bitmap->cpuRotation;
        return DDS_RETCODE_OK;
    }
    *rotation = DDS_THREAD_SETTINGS_CPU_NO_ROTATION;
    DDSThreadSettings_error(METHOD_NAME, DDS_LOG_BAD_PARAMETER_s, "rotation");
    return DDS_RETCODE_BAD_PARAMETER;
}

// The plain fields are written first and cannot fail; the result is that of the CPU list and the
// rotation. A bad parameter therefore still leaves pres filled with what could be converted.
DDS_ReturnCode_t DDS_ThreadSettings_to_presentation_thread_settingsI(const DDS_ThreadSettings_t *self,
                                                                     QAVEventThreadSettings *pres) {
    pres->priority = self->priority;
    pres->stackSize = self->stack_size;
    pres->options = self->mask;
    return DDS_ThreadSettings_CpuListToBitmap(&pres->cpuBitmap, &self->cpu_list, self->cpu_rotation);
}

// self must be initialized, because its cpu_list is resized and not created. Priority, stack size
// and mask are already replaced when the CPU list fails.
DDS_ReturnCode_t DDS_ThreadSettings_from_presentation_thread_settingsI(DDS_ThreadSettings_t *self,
                                                                       const QAVEventThreadSettings *pres) {
    self->priority = pres->priority;
    self->stack_size = pres->stackSize;
    self->mask = pres->options;
    return DDS_ThreadSettings_CpuListFromBitmap(&pres->cpuBitmap, &self->cpu_list, &self->cpu_rotation);
}
