/*
 * Keeps one process-wide pointer to the XML layer's table, null until installed; the release store
 * pairs with the acquire load for readers.
 */
#include "dds_c/participant/xml_configuration_services.h"

#include <atomic>

namespace {

std::atomic<const DDS_XMLConfigurationServices *> g_services{nullptr};

}  // namespace

void DDS_XMLConfigurationServices_install(const DDS_XMLConfigurationServices *services) {
    g_services.store(services, std::memory_order_release);
}

const DDS_XMLConfigurationServices *DDS_XMLConfigurationServices_get(void) {
    return g_services.load(std::memory_order_acquire);
}
