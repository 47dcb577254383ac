#pragma once
// The logger record and the operations the participant globals start and stop the advanced
// logger with. C++ only.

#include <cstdint>

#include "dds_c/dds_config.h"
#include "platform/log/advlog.h"

struct QAVClock;
struct QAVPortFile;
struct QAVOsapiThreadTssFactory;
struct REDAWorkerFactory;

constexpr int32_t VORN_CONFIG_LOGGER_FLAG_STARTED = 0x1;
constexpr int32_t VORN_CONFIG_LOGGER_FLAG_PRINT_FORMAT_SET = 0x2;
constexpr int32_t VORN_CONFIG_LOGGER_FLAG_OUTPUT_BY_APPLICATION = 0x4;  // starting installs no device
constexpr int32_t VORN_CONFIG_LOGGER_FLAG_DISABLED = 0x8;               // starting does nothing

// The advanced logger's device kind of the adapter over an application's device.
constexpr int32_t VORN_CONFIG_LOGGER_DEVICE_KIND_ADAPTER = 101;
// Bytes the built-in file device may write.
constexpr int32_t VORN_CONFIG_LOGGER_FILE_CAPACITY = 0x7fffffff;

// One record per process, all zero at first. Written without a lock: the application configures
// logging from one thread, normally before it creates participants.
struct VORN_Config_Logger {
    int32_t flags;                         // VORN_CONFIG_LOGGER_FLAG_*
    QAVPortFile *outputFile;               // opened and closed by the record; NULL: none
    VORN_Config_LoggerDevice *userDevice;  // the application's; NULL: none
    ADVLOGLoggerDevice *deviceAdapter;     // made at start for userDevice, freed by its close
};

// Sets the DDS C layer's masks.
void DDSLog_setBitmaps(uint32_t submoduleMask, uint32_t levelMask);

// Starts the advanced logger with the worker factory, the worker accessor, the clock for time
// stamps and the thread-specific-storage factory, installs the output and attaches the logger to
// the core log. callerName names the caller in the failure message. 1 when started or disabled,
// 0 when the advanced logger could not be initialized. A start while started only counts: the
// running logger, its accessor and its output stay as the first start made them.
int VORN_Config_Logger_initializeI(REDAWorkerFactory *workerFactory,
                                   const ADVLOGLoggerWorkerAccessor *accessor, QAVClock *clock,
                                   QAVOsapiThreadTssFactory *tssFactory, const char *callerName);
// Undoes one start: the last one detaches and finalizes the advanced logger. When that leaves it
// stopped (or it was), closes the device adapter and clears every flag but the print-format one.
void VORN_Config_Logger_finalizeI(void);

// The adapter over an application's device; NULL when it cannot be allocated.
ADVLOGLoggerDevice *VORN_Config_Logger_create_device_adapterI(VORN_Config_LoggerDevice *device);
void VORN_Config_Logger_device_adapter_writeI(ADVLOGLoggerDevice *adapter, REDAWorker *worker,
                                              const char *line);
// Closes the application's device, then frees the adapter.
void VORN_Config_Logger_device_adapter_closeI(ADVLOGLoggerDevice *adapter);
