#pragma once
// Locators: where a message can go to or arrive at. A plain record copied by value: transport
// class, 16-octet address, port and up to eight encapsulation ids.
//
// Order (QAVNetioLocator_compare, and every table or sorted list keyed by locator): transport
// (signed), then the address as four 32-bit words in memory order read in host order, then
// port (unsigned); the encapsulation ids take part only when asked.

#include <cstdint>

#include "platform/reda/inline_list.h"
#include "wire/netio/address.h"

struct REDAFastBufferPool;

// Transport class ids. Any value from the reserved start up belongs to transports loaded
// by the user.
constexpr int32_t VORN_TRANSPORT_CLASSID_INVALID = -1;
constexpr int32_t VORN_TRANSPORT_CLASSID_ANY = 0;
constexpr int32_t VORN_TRANSPORT_CLASSID_UDPv4 = 1;
constexpr int32_t VORN_TRANSPORT_CLASSID_SHMEM = 2;
constexpr int32_t VORN_TRANSPORT_CLASSID_INTRA = 3;
constexpr int32_t VORN_TRANSPORT_CLASSID_UDPv6 = 5;
constexpr int32_t VORN_TRANSPORT_CLASSID_WAN = 7;
constexpr int32_t VORN_TRANSPORT_CLASSID_DTLS = 100;
constexpr int32_t VORN_TRANSPORT_CLASSID_RESERVED_RANGE = 1000;

constexpr int32_t QAVNetioLocator_ENCAPSULATION_COUNT_MAX = 8;

// Submodule bit of QAVLog_g_maskNetio for locators, addresses and alias lists.
constexpr uint32_t QAVNetioLocator_SUBMODULE = 0x1;

struct QAVNetioLocator {
    int32_t transport;        // transport class id; VORN_TRANSPORT_CLASSID_INVALID when unset
    QAVNetioAddress address;  // network order
    uint32_t port;
    int32_t encapsulationCount;  // 0 to QAVNetioLocator_ENCAPSULATION_COUNT_MAX
    uint16_t encapsulations[8];  // only the first encapsulationCount are meaningful
};

// The owner allocates `locators` with room for `maximum` entries.
struct QAVNetioLocatorList {
    int32_t maximum;
    uint32_t length;
    QAVNetioLocator *locators;
};

// Nodes come from a REDAFastBufferPool of sizeof(QAVNetioLocatorInlineListNode) buffers.
// node.list is the owning list; the first node's previous link is the list's head.
struct QAVNetioLocatorInlineListNode {
    REDAInlineListNode node;  // owning list, next, previous
    QAVNetioLocator locator;
};

// No lock of its own: the EA operations expect the caller to hold the area guarding the list.
struct QAVNetioLocatorInlineList {
    REDAInlineList list;  // head (its next link is the first node), last node, count
};

// Every field zero. Returns locator.
QAVNetioLocator *QAVNetioLocator_initialize(QAVNetioLocator *locator);
// -1, 0 or 1: a relative to b.
int QAVNetioLocator_compare(const QAVNetioLocator *a, const QAVNetioLocator *b, bool withEncapsulations);
// True when an entry has the same transport, address and port.
bool QAVNetioLocator_isInArray(const QAVNetioLocator *locator, int32_t count, const QAVNetioLocator *array);
// Merges ids not already held, in order of arrival, up to eight; *overflow (when not NULL) is
// set when an id had to be dropped, else cleared.
void QAVNetioLocator_addEncapsulations(QAVNetioLocator *locator, int32_t idCount, const uint16_t *ids,
                                       bool *overflow);
// Adds {transport, address, port} of locator with the given ids, or with merge set merges the
// ids into the first entry of equal transport, address and port. A list already holding
// `maximum` entries refuses a new one: false, *overflow set, nothing written.
bool QAVNetioLocatorList_addLocator(QAVNetioLocatorList *list, const QAVNetioLocator *locator,
                                    int32_t idCount, const uint16_t *ids, bool merge, bool *overflow);
void QAVNetioLocator_print(const QAVNetioLocator *locator, const char *label, int indent);

void QAVNetioLocatorInlineList_init(QAVNetioLocatorInlineList *list);
// Inserts a copy of locator at the front. NULL (logged) when the pool gives no node.
QAVNetioLocatorInlineListNode *QAVNetioLocatorInlineList_addEA(QAVNetioLocatorInlineList *list,
                                                               REDAFastBufferPool *nodePool,
                                                               const QAVNetioLocator *locator);
// First node from the front with the same transport, address and port; NULL when none.
QAVNetioLocatorInlineListNode *QAVNetioLocatorInlineList_findEA(const QAVNetioLocatorInlineList *list,
                                                                const QAVNetioLocator *locator);
// Unlinks every node and returns it to the pool.
void QAVNetioLocatorInlineList_removeAllEA(QAVNetioLocatorInlineList *list, REDAFastBufferPool *nodePool);
