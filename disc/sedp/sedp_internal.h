#pragma once
// What the files of simple endpoint discovery share: the log call, the message templates used in
// more than one file, and the steps the listener slots are made of.

#include "disc/builtin/disc_log.h"
#include "disc/sedp/simple_endpoint_discovery.h"

#define DISCSedp_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskDisc, DISC_SUBMODULE_MASK_SIMPLE, level, methodName, __VA_ARGS__)

extern const QAVLogMessageTemplate DISC_SEDP_REMOVE_REMOTE_ENDPOINT;  // "!remove remote endpoint\n"

// A GUID as discovery prints it, "%#X,%#X,%#X,%#X".
struct DISCSedpGuidText {
    char text[48];
};
DISCSedpGuidText DISCSedp_guidText(const MIGGuid &guid);
// Logs the template (one "%s": the GUID) and then the facade clock's time, both at level.
void DISCSedp_logWithTime(const DISCSimpleEndpointDiscoveryPlugin *plugin, uint32_t level, const char *methodName,
                          const QAVLogMessageTemplate *message, const MIGGuid &guid);

// The key holder of both topics' instances and back: with key kind 1 it is the GUID's four words
// in this host's order, as the GUID record holds them (the key hash with each word's octets
// reversed), the form the announcers register and the detectors' readers give back.
void DISCSedp_guidToKeyHash(const MIGGuid &guid, unsigned char out[16]);
MIGGuid DISCSedp_guidFromKeyHash(const unsigned char in[16]);

// The plug-in of the endpoint discovery listener.
DISCSimpleEndpointDiscoveryPlugin *DISCSedp_pluginOfListener(DISCEndpointDiscoveryPDFListener *listener);
void DISCSimpleEndpointDiscoveryPlugin_fillEndpointDiscoveryListener(DISCSimpleEndpointDiscoveryPlugin *plugin);

// Enables the topics, the groups and the four endpoints; the first failure stops it.
bool DISCSimpleEndpointDiscoveryPlugin_enable(DISCSimpleEndpointDiscoveryPlugin *plugin, REDAWorker *worker);
// Removes the remote built-in endpoints of every remote participant (only when enabled), then
// destroys the local entities; clears enabled.
void DISCSimpleEndpointDiscoveryPlugin_shutdown(DISCSimpleEndpointDiscoveryPlugin *plugin, REDAWorker *worker);
void DISCSimpleEndpointDiscoveryPlugin_destroyLocalEntities(DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                            const char *methodName, REDAWorker *worker);
