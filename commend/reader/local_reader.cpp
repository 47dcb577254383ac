// The local reader's read-only area: its entry ports and its fragment pool.

#include <cstring>

#include "commend/common/log.h"
#include "commend/facade/facade.h"
#include "commend/reader/reader_service.h"
#include "platform/log/common_messages.h"

// Turns a reader property into the entry ports and the optional fragment pool that a local reader
// holds, and gives them back. Init opens ports through the facade, unicast before multicast, and
// creates the pool last, returning false at the first step that fails without undoing earlier
// ones. The two counts in the area link init to finalize: they tell how many leading slots of each
// array hold a port to remove.
#define COMMENDLocalReader_log(level, ...) \
    QAVLog_logIf(QAVLog_g_maskCommend, COMMEND_SUBMODULE_LOCAL_READER, level, __VA_ARGS__)

namespace {

// An IPv4 multicast address in the last four octets (224.0.0.0/4), or an IPv6 one.
bool COMMENDLocalReader_isMulticastI(const QAVNetioAddress *address) {
    // An IPv6 multicast address begins with the octet 0xFF.
    if (address->octets[0] == 0xFF) {
        return true;
    }
    // A non-zero octet among the first twelve means the address is not in the IPv4 form, so its
    // last four octets must not be tested as one.
    for (int i = 0; i < 12; ++i) {
        if (address->octets[i] != 0) {
            return false;
        }
    }
    return (address->octets[12] & 0xF0) == 0xE0;
}

}  // namespace

bool COMMENDLocalReaderRO_init(COMMENDLocalReaderRO *area, COMMENDFacade *facade,
                               const COMMENDReaderProperty *property,
                               COMMENDReaderSampleListener *sampleListener, REDAWorker *worker) {
    const char *const METHOD_NAME = "COMMENDLocalReaderRO_init";
    area->sampleListener = sampleListener;
    area->unicastEntryportCount = 0;
    area->multicastEntryportCount = 0;

    // Entry-port keys compare whole records: everything not set stays zero.
    QAVNetioLocatorInfo descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.locator.transport = VORN_TRANSPORT_CLASSID_INVALID;
    descriptor.aliasList = property->transportAliases;

    // The arrays have 4 slots, so a count of 6 opens the first 4 locators and drops the rest
    // without an error.
    const int32_t unicastCount = property->unicastLocatorCount < COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX
                                     ? property->unicastLocatorCount
                                     : COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX;
    for (int32_t i = 0; i < unicastCount; ++i) {
        const QAVNetioLocator *locator = &property->unicastLocators[i];
        // Only transport, address and port reach the key; the rest of the locator record is zero
        // again for each round.
        memset(&descriptor.locator, 0, sizeof(descriptor.locator));
        descriptor.locator.transport = locator->transport;
        descriptor.locator.address = locator->address;
        descriptor.locator.port = locator->port;
        if (!facade->addEntryport(facade, &area->unicastEntryports[area->unicastEntryportCount], &descriptor,
                                  worker)) {
            COMMENDLocalReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                   "unicast entryPort");
            return false;
        }
        // Counted only after success, so a slot whose port could not be added stays outside the
        // range finalize walks.
        ++area->unicastEntryportCount;
    }
    const int32_t multicastCount = property->multicastLocatorCount < COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX
                                       ? property->multicastLocatorCount
                                       : COMMEND_LOCAL_READER_ENTRYPORT_COUNT_MAX;
    for (int32_t i = 0; i < multicastCount; ++i) {
        const QAVNetioLocator *locator = &property->multicastLocators[i];
        // Skipped locators leave no gap: with a unicast address first and a multicast one second,
        // the second lands in slot 0. They still use up the limit of 4, which is applied before
        // this test.
        if (!COMMENDLocalReader_isMulticastI(&locator->address)) {
            continue;
        }
        descriptor.locator = *locator;
        if (!facade->addEntryport(facade, &area->multicastEntryports[area->multicastEntryportCount],
                                  &descriptor, worker)) {
            COMMENDLocalReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                   "multicast entryPort");
            return false;
        }
        ++area->multicastEntryportCount;
    }

    area->furtherValue = property->furtherValue;
    area->use43LargeDataFormat = property->use43LargeDataFormat;
    area->fragmentReassembly = property->fragmentReassembly;
    area->fragmentPool = NULL;
    if (area->fragmentReassembly != 0) {
        area->fragmentPool = COMMENDFragmentedSampleTableResourcePool_new(&property->fragmentedSampleTable);
        if (area->fragmentPool == NULL) {
            COMMENDLocalReader_log(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s,
                                   "fstResourcePool");
            return false;
        }
    }
    return true;
}

void COMMENDLocalReaderRO_finalize(COMMENDLocalReaderRO *area, COMMENDFacade *facade, REDAWorker *worker) {
    // Goes by the counts of ports added, not by the property, whose counts may be larger.
    for (int32_t i = 0; i < area->unicastEntryportCount; ++i) {
        facade->removeEntryport(facade, &area->unicastEntryports[i], worker);
    }
    for (int32_t i = 0; i < area->multicastEntryportCount; ++i) {
        facade->removeEntryport(facade, &area->multicastEntryports[i], worker);
    }
    COMMENDFragmentedSampleTableResourcePool_delete(area->fragmentPool);
    area->fragmentPool = NULL;
}
