// The logger configuration record. Verbosity and print format write the module masks and the
// print masks directly, so they act at once in every state. The output is installed only when the
// participant globals start the advanced logger: its global device set may change only while no
// thread logs through it, so the output choices are refused while it is started.
//
//   stopped --VORN_Config_Logger_initializeI--> started (flag 0x1; the core log goes through
//   the advanced logger) --VORN_Config_Logger_finalizeI--> stopped (console output again).
//   Further starts while started are counted, and as many stops undo them before the last stops.

#include <new>

#include "dds_c/participant/logger_config.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "platform/port/file.h"

const QAVLogMessageTemplate VORN_CONFIG_LOGGER_LOG_STARTED = {
    0x020F9400, "ERROR: the output cannot change while the logger is started\n"};

namespace {

VORN_Config_Logger VORN_Config_Logger_g_instance = {0, NULL, NULL, NULL};

// The starts still in force. The advanced logger is one per process and every participant
// globals that makes a worker factory starts it: only the first start initializes it and only
// the last stop finalizes it. A start while it runs would rewrite the worker accessor and the
// outputs that the other starters' threads read as they start and log, and an early stop
// would take them away under those threads. Changed by the starters, which serialize their
// starts and stops as they do every other change of this record.
int32_t VORN_Config_Logger_g_starts = 0;

typedef void (*VORN_Config_Logger_VerbositySetter)(uint32_t submoduleMask, uint32_t levelMask);

// Every submodule of a module is switched on with its level mask; the C layer has more of them.
constexpr uint32_t VORN_CONFIG_LOGGER_SUBMODULES_ALL = 0xffff;
constexpr uint32_t VORN_CONFIG_LOGGER_SUBMODULES_ALL_DDS = 0xffffff;

struct VORN_Config_LoggerModule {
    VORN_Config_Logger_VerbositySetter setVerbosity;
    uint32_t submoduleMask;
};

constexpr int VORN_CONFIG_LOGGER_CATEGORY_COUNT = 5;
constexpr int VORN_CONFIG_LOGGER_MODULES_PER_CATEGORY_MAX = 5;

// The modules of each category, in the order they are set; a NULL setter ends a row.
const VORN_Config_LoggerModule
    VORN_Config_Logger_g_categories[VORN_CONFIG_LOGGER_CATEGORY_COUNT]
                                   [VORN_CONFIG_LOGGER_MODULES_PER_CATEGORY_MAX] = {
                                       {{QAVLog_setVerbosityOsapi, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityClock, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityAdvlog, VORN_CONFIG_LOGGER_SUBMODULES_ALL}},
                                       {{QAVLog_setVerbosityCdr, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityMig, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityTransport, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityNetio, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityCommend, VORN_CONFIG_LOGGER_SUBMODULES_ALL}},
                                       {{QAVLog_setVerbosityEvent, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityReda, VORN_CONFIG_LOGGER_SUBMODULES_ALL}},
                                       {{QAVLog_setVerbosityWriterHistory, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityPres, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {QAVLog_setVerbosityDisc, VORN_CONFIG_LOGGER_SUBMODULES_ALL}},
                                       {{QAVLog_setVerbosityApiReserved, VORN_CONFIG_LOGGER_SUBMODULES_ALL},
                                        {DDSLog_setBitmaps, VORN_CONFIG_LOGGER_SUBMODULES_ALL_DDS}},
};

void VORN_Config_Logger_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                                 const char *argument) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_CONFIG, QAVLog_LEVEL_ERROR, methodName, messageTemplate, argument);
}

void VORN_Config_Logger_setCategory(int category, uint32_t levelMask) {
    for (const VORN_Config_LoggerModule &module : VORN_Config_Logger_g_categories[category]) {
        if (module.setVerbosity == NULL) {
            break;
        }
        module.setVerbosity(module.submoduleMask, levelMask);
    }
}

// The checks of the output choices: a record, and a stopped logger.
bool VORN_Config_Logger_mayChooseOutput(const VORN_Config_Logger *self, const char *methodName) {
    if (self == NULL) {
        VORN_Config_Logger_logError(methodName, &DDS_LOG_BAD_PARAMETER_s, "self");
        return false;
    }
    if ((self->flags & VORN_CONFIG_LOGGER_FLAG_STARTED) != 0) {
        VORN_Config_Logger_logError(methodName, &VORN_CONFIG_LOGGER_LOG_STARTED, NULL);
        return false;
    }
    return true;
}

void VORN_Config_Logger_setFlag(VORN_Config_Logger *self, int32_t flag, DDS_Boolean set) {
    if (set) {
        self->flags |= flag;
    } else {
        self->flags &= ~flag;
    }
}

void VORN_Config_Logger_freeAdapter(ADVLOGLoggerDevice *adapter) {
    adapter->~ADVLOGLoggerDevice();
    QAVOsapiHeap_freeStructure(adapter);
}

// Step 4 of starting: the application's device through an adapter, else the output file, else
// standard output.
void VORN_Config_Logger_installOutput(VORN_Config_Logger *self, const char *callerName) {
    if (self->userDevice != NULL) {
        self->deviceAdapter = VORN_Config_Logger_create_device_adapterI(self->userDevice);
        if (self->deviceAdapter == NULL) {
            VORN_Config_Logger_logError(callerName, &DDS_LOG_CREATE_FAILURE_s, "device adapter");
        } else if (!ADVLOGLogger_setDevice(ADVLOG_DEVICE_SLOT_USER, self->deviceAdapter, NULL,
                                           ADVLOG_SCOPE_GLOBAL)) {
            VORN_Config_Logger_logError(callerName, &DDS_LOG_SET_FAILURE_s, "device adapter");
            VORN_Config_Logger_freeAdapter(self->deviceAdapter);
            self->deviceAdapter = NULL;
        }
    } else if (self->outputFile != NULL) {
        if (!ADVLOGLogger_setDeviceBuiltinFile(self->outputFile, VORN_CONFIG_LOGGER_FILE_CAPACITY, NULL,
                                               ADVLOG_SCOPE_GLOBAL)) {
            VORN_Config_Logger_logError(callerName, &DDS_LOG_SET_FAILURE_s, "file device");
        }
    } else if (!ADVLOGLogger_setDeviceBuiltinStdio(NULL, ADVLOG_SCOPE_GLOBAL)) {
        VORN_Config_Logger_logError(callerName, &DDS_LOG_SET_FAILURE_s, "standard output device");
    }
}

}  // namespace

void DDSLog_setBitmaps(uint32_t submoduleMask, uint32_t levelMask) {
    QAVLog_setMask(&QAVLog_g_maskDds, submoduleMask, levelMask);
}

VORN_Config_Logger *VORN_Config_Logger_get_instance(void) {
    return &VORN_Config_Logger_g_instance;
}

void VORN_Config_Logger_set_verbosity(VORN_Config_Logger *self, VORN_Config_LogVerbosity verbosity) {
    if (self == NULL) {
        VORN_Config_Logger_logError("VORN_Config_Logger_set_verbosity", &DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    for (int category = 0; category < VORN_CONFIG_LOGGER_CATEGORY_COUNT; ++category) {
        VORN_Config_Logger_setCategory(category, verbosity);
    }
}

void VORN_Config_Logger_set_verbosity_by_category(VORN_Config_Logger *self, VORN_Config_LogCategory category,
                                                  VORN_Config_LogVerbosity verbosity) {
    const char *const METHOD_NAME = "VORN_Config_Logger_set_verbosity_by_category";
    if (self == NULL) {
        VORN_Config_Logger_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "self");
        return;
    }
    if (category < 0 || category >= VORN_CONFIG_LOGGER_CATEGORY_COUNT) {
        VORN_Config_Logger_logError(METHOD_NAME, &DDS_LOG_BAD_PARAMETER_s, "category");
        return;
    }
    VORN_Config_Logger_setCategory(category, verbosity);
}

DDS_Boolean VORN_Config_Logger_set_print_format(VORN_Config_Logger *self, VORN_Config_LogPrintFormat format) {
    if (self == NULL) {
        VORN_Config_Logger_logError("VORN_Config_Logger_set_print_format", &DDS_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    ADVLOGLogger_setPrintMask((uint32_t)format & 0xff00u, NULL, ADVLOG_SCOPE_GLOBAL);
    QAVLogPrintFormat = (uint32_t)format & 0xffu;
    self->flags |= VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VORN_Config_Logger_set_output_file(VORN_Config_Logger *self, const char *file_name) {
    const char *const METHOD_NAME = "VORN_Config_Logger_set_output_file";
    if (!VORN_Config_Logger_mayChooseOutput(self, METHOD_NAME)) {
        return DDS_BOOLEAN_FALSE;
    }
    QAVPortFile *file = NULL;
    if (file_name != NULL) {
        // Opened directly by name, never through a shell; emptied so each run starts a new log.
        file = QAVPortFile_open(file_name, false);
        if (file == NULL) {
            VORN_Config_Logger_logError(METHOD_NAME, &DDS_LOG_SET_FAILURE_s, "output file");
            return DDS_BOOLEAN_FALSE;
        }
    }
    QAVPortFile_close(self->outputFile);
    self->outputFile = file;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VORN_Config_Logger_set_output_device(VORN_Config_Logger *self, VORN_Config_LoggerDevice *device) {
    if (!VORN_Config_Logger_mayChooseOutput(self, "VORN_Config_Logger_set_output_device")) {
        return DDS_BOOLEAN_FALSE;
    }
    self->userDevice = device;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VORN_Config_Logger_set_output_by_application(VORN_Config_Logger *self, DDS_Boolean chosen) {
    if (!VORN_Config_Logger_mayChooseOutput(self, "VORN_Config_Logger_set_output_by_application")) {
        return DDS_BOOLEAN_FALSE;
    }
    VORN_Config_Logger_setFlag(self, VORN_CONFIG_LOGGER_FLAG_OUTPUT_BY_APPLICATION, chosen);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VORN_Config_Logger_set_disabled(VORN_Config_Logger *self, DDS_Boolean disabled) {
    if (!VORN_Config_Logger_mayChooseOutput(self, "VORN_Config_Logger_set_disabled")) {
        return DDS_BOOLEAN_FALSE;
    }
    VORN_Config_Logger_setFlag(self, VORN_CONFIG_LOGGER_FLAG_DISABLED, disabled);
    return DDS_BOOLEAN_TRUE;
}

int VORN_Config_Logger_initializeI(REDAWorkerFactory *workerFactory,
                                   const ADVLOGLoggerWorkerAccessor *accessor, QAVClock *clock,
                                   QAVOsapiThreadTssFactory *tssFactory, const char *callerName) {
    VORN_Config_Logger *self = &VORN_Config_Logger_g_instance;
    if ((self->flags & VORN_CONFIG_LOGGER_FLAG_STARTED) != 0) {
        ++VORN_Config_Logger_g_starts;
        return 1;
    }
    if ((self->flags & VORN_CONFIG_LOGGER_FLAG_DISABLED) != 0) {
        return 1;
    }
    if (!ADVLOGLogger_init(workerFactory, accessor, clock, tssFactory)) {
        // A failed init keeps what it made (the accessor to the caller's thread-specific workers,
        // the worker factory, its blocking key), and finalize does not undo a logger that never
        // started: undone here, every facade thread would later set its worker through an
        // accessor whose owner is gone, into a key that may since belong to someone else.
        ADVLOGLogger_finalize();
        VORN_Config_Logger_logError(callerName, &DDS_LOG_INIT_FAILURE_s, "ADVLOGLogger");
        return 0;
    }
    if ((self->flags & VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET) == 0) {
        VORN_Config_Logger_set_print_format(self, VORN_CONFIG_LOG_PRINT_FORMAT_DEFAULT);
    }
    if ((self->flags & VORN_CONFIG_LOGGER_FLAG_OUTPUT_BY_APPLICATION) == 0) {
        VORN_Config_Logger_installOutput(self, callerName);
    }
    ADVLOGLogger_attachToLog();
    self->flags |= VORN_CONFIG_LOGGER_FLAG_STARTED;
    VORN_Config_Logger_g_starts = 1;
    return 1;
}

void VORN_Config_Logger_finalizeI(void) {
    VORN_Config_Logger *self = &VORN_Config_Logger_g_instance;
    if ((self->flags & VORN_CONFIG_LOGGER_FLAG_STARTED) != 0) {
        if (--VORN_Config_Logger_g_starts > 0) {
            return;
        }
        ADVLOGLogger_detachFromLog();
        ADVLOGLogger_finalize();
    }
    // The advanced logger never closes a device; the adapter is out of every slot now.
    if (self->deviceAdapter != NULL) {
        VORN_Config_Logger_device_adapter_closeI(self->deviceAdapter);
        self->deviceAdapter = NULL;
    }
    self->flags &= VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET;
}

ADVLOGLoggerDevice *VORN_Config_Logger_create_device_adapterI(VORN_Config_LoggerDevice *device) {
    ADVLOGLoggerDevice *adapter = NULL;
    if (QAVOsapiHeap_allocateStructure(&adapter, ADVLOGLoggerDevice) == NULL) {
        return NULL;
    }
    return new (adapter) ADVLOGLoggerDevice{VORN_CONFIG_LOGGER_DEVICE_KIND_ADAPTER,
                                            VORN_Config_Logger_device_adapter_writeI,
                                            VORN_Config_Logger_device_adapter_closeI,
                                            device,
                                            0xffffffffu,
                                            {0}};
}

void VORN_Config_Logger_device_adapter_writeI(ADVLOGLoggerDevice *adapter, REDAWorker *worker,
                                              const char *line) {
    VORN_Config_LoggerDevice *device = (VORN_Config_LoggerDevice *)adapter->parameter;
    if (device != NULL && device->write != NULL) {
        const VORN_Config_LogMessage message = {line, worker};
        device->write(device, &message);
    }
}

void VORN_Config_Logger_device_adapter_closeI(ADVLOGLoggerDevice *adapter) {
    if (adapter == NULL) {
        return;
    }
    VORN_Config_LoggerDevice *device = (VORN_Config_LoggerDevice *)adapter->parameter;
    if (device != NULL && device->close != NULL) {
        device->close(device);
    }
    VORN_Config_Logger_freeAdapter(adapter);
}
