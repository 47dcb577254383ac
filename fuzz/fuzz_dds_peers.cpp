// Peer lists and the other comma lists of the configuration: what a user writes in an environment
// variable, a peers file or a QoS string, split and read by the readers that take them apart.
//
// Input layout: [selector] [delimiter] [text...]. selector bits 0-1 pick the source of the list
// (a string, the environment variable, a file, an encapsulation pair property), bits 2-7 are the
// participant index limit. Every element of the list then goes through the peer descriptor
// reader, the locator string splitter, the address reader and the alias matcher; the multicast
// peers are counted and copied. The text lies in a heap block of exactly its size.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dds_c/dds_discovery_qos.h"
#include "dds_c/dds_string_seq.h"
#include "platform/log/log.h"
#include "wire/cdr/type_plugin.h"
#include "wire/netio/address.h"
#include "wire/netio/alias_list.h"
#include "wire/netio/configurator.h"

namespace {

constexpr const char *FUZZ_PEERS_VARIABLE = "VORN_FUZZ_DDS_PEERS";

void silence() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    QAVLog_g_maskDds.levelMask = 0;
    QAVLog_g_maskPres.levelMask = 0;
    QAVLog_g_maskNetio.levelMask = 0;
    QAVLog_g_maskReda.levelMask = 0;
}

// A file of this process only; removed at exit. The removal is registered once the name is made:
// registered while it was being made, it ran after the name was destroyed and removed nothing.
const std::string &peersFile() {
    static const std::string path = "/tmp/fuzz_dds_peers." + std::to_string(getpid());
    static const bool removedAtExit = std::atexit([] { unlink(peersFile().c_str()); }) == 0;
    (void)removedAtExit;
    return path;
}

void readElement(const char *element, DDS_Long limit) {
    DDS_Long maxIndex = -7;
    const char *locator = nullptr;
    if (DDS_DiscoveryQosPolicy_parse_peer_descriptor_string(&maxIndex, &locator, element, limit) == 0) {
        if (locator == nullptr || locator < element || locator > element + strlen(element) || maxIndex < 0 ||
            (limit > 0 && maxIndex > limit)) {
            abort();
        }
    } else {
        locator = element;
    }
    const char *aliasPart = nullptr;
    const char *addressPart = nullptr;
    char aliases[QAVNetioAliasList_LENGTH_MAX + 1];
    if (QAVNetioConfigurator_splitLocatorString(&aliasPart, &addressPart, aliases, locator, "://")) {
        QAVNetioAddress address{};
        if (addressPart != nullptr) {
            (void)QAVNetioAddress_fromString(&address, addressPart);
        }
        if (aliasPart != nullptr) {
            (void)QAVNetioAliasList_match(aliasPart, "builtin.udpv4,builtin.shmem");
            QAVNetioAliasList list{};
            (void)QAVNetioAliasList_append(&list, aliasPart);
        }
    }
}

void readEncapsulationPairs(const char *text) {
    const PRESPropertyEntry entry = {"fuzz.encapsulation", text, 0};
    const PRESPropertyList list = {1, &entry};
    const uint16_t ids[3] = {0, 1, 0x8001};
    int32_t values[3];
    int found = 0;
    if (PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, &found, "fuzz.encapsulation", &list, 3,
                                                          ids)) {
        for (int32_t value : values) {
            if (value < -1) {
                abort();
            }
        }
    }
    uint16_t id = 0;
    (void)PRESTypePlugin_tokenToEncapsulationId(&id, text);
}

bool fillFromSource(DDS_StringSeq *peers, uint8_t source, const char *text, char delimiter) {
    switch (source) {
        case 0:
            return DDS_StringSeq_from_delimited_string(peers, text, delimiter) == DDS_RETCODE_OK;
        case 1:
            if (setenv(FUZZ_PEERS_VARIABLE, text, 1) != 0) {
                return false;
            }
            return DDS_StringSeq_from_environment_variable_or_file(peers, FUZZ_PEERS_VARIABLE,
                                                                   "/nonexistent/fuzz_dds_peers", delimiter,
                                                                   '#') == DDS_RETCODE_OK;
        case 2: {
            FILE *file = fopen(peersFile().c_str(), "w");
            if (file == nullptr) {
                return false;
            }
            fputs(text, file);
            fclose(file);
            unsetenv(FUZZ_PEERS_VARIABLE);
            return DDS_StringSeq_from_environment_variable_or_file(
                       peers, FUZZ_PEERS_VARIABLE, peersFile().c_str(), delimiter, '#') == DDS_RETCODE_OK;
        }
        default:
            readEncapsulationPairs(text);
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    silence();
    if (size < 2) {
        return 0;
    }
    const uint8_t selector = data[0];
    const char delimiter = data[1] == 0 ? ',' : (char)data[1];
    const size_t length = size - 2;
    std::unique_ptr<char[]> text(new char[length + 1]);
    memcpy(text.get(), data + 2, length);
    text[length] = '\0';

    DDS_StringSeq peers = DDS_SEQUENCE_INITIALIZER;
    if (fillFromSource(&peers, selector & 3, text.get(), delimiter)) {
        const DDS_Long limit = (DDS_Long)(selector >> 2);
        const DDS_Long count = DDS_StringSeq_get_length(&peers);
        for (DDS_Long i = 0; i < count; ++i) {
            const char *element = DDS_StringSeq_get(&peers, i);
            if (element != nullptr) {
                readElement(element, limit);
            }
        }
        const DDS_Long multicast = DDS_DiscoveryQosPolicy_count_multicast_peersI(&peers);
        DDS_StringSeq addresses = DDS_SEQUENCE_INITIALIZER;
        if (DDS_DiscoveryQosPolicy_copy_multicast_addresses(&peers, &addresses) == DDS_RETCODE_OK &&
            DDS_StringSeq_get_length(&addresses) != multicast) {
            abort();
        }
        DDS_StringSeq_finalize(&addresses);
    }
    DDS_StringSeq_finalize(&peers);
    return 0;
}
