/*
 * Orders, searches, merges and prints locators, and keeps them in two kinds of container: a
 * caller-allocated array with a fixed maximum, and a linked list whose nodes come from a buffer
 * pool. QAVNetioLocator_compare decides equality for both; the searches call it without the
 * encapsulation ids, so locators that differ only in those ids count as the same one. Ids enter an
 * array entry through QAVNetioLocator_addEncapsulations, which drops duplicates, while the linked
 * list copies whole locators and lets duplicates in.
 */
#include "wire/netio/locator.h"

#include <cstddef>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/reda/string.h"

static_assert(offsetof(QAVNetioLocatorInlineListNode, node) == 0,
              "the inline-list node must head the record so that a node converts back to it");

namespace {

// Reads the first encapsulationCount slots with no bound of its own, so the count must already be
// within the array.
bool QAVNetioLocator_holdsEncapsulation(const QAVNetioLocator *locator, uint16_t id) {
    for (int32_t i = 0; i < locator->encapsulationCount; ++i) {
        if (locator->encapsulations[i] == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

QAVNetioLocator *QAVNetioLocator_initialize(QAVNetioLocator *locator) {
    memset(locator, 0, sizeof(*locator));
    return locator;
}

// Fields are compared with > rather than subtracted, because port is unsigned and a difference
// could wrap: port 1 against 4000000000 gives -1 here.
int QAVNetioLocator_compare(const QAVNetioLocator *a, const QAVNetioLocator *b, bool withEncapsulations) {
    if (a->transport != b->transport) {
        return a->transport > b->transport ? 1 : -1;
    }
    // Host-order words: the order only has to be total and stable within this process, and
    // tables keyed by locator depend on exactly this order.
    for (size_t offset = 0; offset < sizeof(a->address.octets); offset += sizeof(uint32_t)) {
        // Copied out with memcpy, so the octets need no alignment. memcmp would give another
        // order: on a little-endian host 0,0,0,2 reads as 0x02000000 and sorts after 1,0,0,1,
        // which reads as 0x01000001.
        uint32_t wordA;
        uint32_t wordB;
        memcpy(&wordA, &a->address.octets[offset], sizeof(wordA));
        memcpy(&wordB, &b->address.octets[offset], sizeof(wordB));
        if (wordA != wordB) {
            return wordA > wordB ? 1 : -1;
        }
    }
    if (a->port != b->port) {
        return a->port > b->port ? 1 : -1;
    }
    if (!withEncapsulations) {
        return 0;
    }
    // As unsigned, a negative count sorts above every valid one, and the loop below still stops at
    // the array's end.
    const uint32_t countA = (uint32_t)a->encapsulationCount;
    const uint32_t countB = (uint32_t)b->encapsulationCount;
    if (countA != countB) {
        return countA > countB ? 1 : -1;
    }
    for (uint32_t i = 0; i < countA && i < (uint32_t)QAVNetioLocator_ENCAPSULATION_COUNT_MAX; ++i) {
        if (a->encapsulations[i] != b->encapsulations[i]) {
            return a->encapsulations[i] > b->encapsulations[i] ? 1 : -1;
        }
    }
    return 0;
}

bool QAVNetioLocator_isInArray(const QAVNetioLocator *locator, int32_t count, const QAVNetioLocator *array) {
    for (int32_t i = 0; i < count; ++i) {
        if (QAVNetioLocator_compare(locator, &array[i], false) == 0) {
            return true;
        }
    }
    return false;
}

void QAVNetioLocator_addEncapsulations(QAVNetioLocator *locator, int32_t idCount, const uint16_t *ids,
                                       bool *overflow) {
    if (overflow != NULL) {
        *overflow = false;
    }
    // Order of arrival is kept: the first id is the one preferred.
    for (int32_t i = 0; i < idCount; ++i) {
        // Tested before the room is, so an id already held does not count as overflow, even when
        // all eight slots are taken. Ids appended earlier in this loop are seen too: holding {1},
        // the input {0, 1, 0} gives {1, 0}.
        if (QAVNetioLocator_holdsEncapsulation(locator, ids[i])) {
            continue;
        }
        if (locator->encapsulationCount < QAVNetioLocator_ENCAPSULATION_COUNT_MAX) {
            locator->encapsulations[locator->encapsulationCount++] = ids[i];
        } else if (overflow != NULL) {
            *overflow = true;
        }
    }
}

bool QAVNetioLocatorList_addLocator(QAVNetioLocatorList *list, const QAVNetioLocator *locator,
                                    int32_t idCount, const uint16_t *ids, bool merge, bool *overflow) {
    QAVNetioLocator *entry = NULL;
    if (merge) {
        for (uint32_t i = 0; i < list->length; ++i) {
            if (QAVNetioLocator_compare(locator, &list->locators[i], false) == 0) {
                entry = &list->locators[i];
                break;
            }
        }
    }
    // Also reached with merge off, in which case an equal locator is stored a second time.
    if (entry == NULL) {
        // The array has room for `maximum` entries only; a full list refuses rather than
        // writing past it.
        if (list->locators == NULL || list->maximum <= 0 || list->length >= (uint32_t)list->maximum) {
            if (overflow != NULL) {
                *overflow = true;
            }
            return false;
        }
        entry = &list->locators[list->length];
        // Clears what the slot held before, since the ids are appended from encapsulationCount,
        // which has to start at 0. The ids in locator itself are not carried over, only those
        // passed in ids.
        QAVNetioLocator_initialize(entry);
        entry->transport = locator->transport;
        entry->address = locator->address;
        entry->port = locator->port;
        ++list->length;
    }
    QAVNetioLocator_addEncapsulations(entry, idCount, ids, overflow);
    // The result is true even when ids were dropped; only *overflow tells the caller.
    return true;
}

void QAVNetioLocator_print(const QAVNetioLocator *locator, const char *label, int indent) {
    REDAString_printIndent(indent);
    if (label != NULL) {
        QAVLog_print("%s: ", label);
    }
    QAVLog_print("\n");
    if (locator == NULL) {
        REDAString_printIndent(indent + 1);
        QAVLog_print("NULL\n");
        return;
    }
    REDAString_printIndent(indent + 1);
    QAVLog_print("transport: %d\n", locator->transport);
    QAVNetioAddress_print(&locator->address, "address", indent + 1);
    REDAString_printIndent(indent + 1);
    QAVLog_print("port: %d\n", (int)locator->port);
    // Clamped so that a count out of range cannot make the array print read past the eight slots.
    int count = locator->encapsulationCount;
    if (count < 0) {
        count = 0;
    } else if (count > QAVNetioLocator_ENCAPSULATION_COUNT_MAX) {
        count = QAVNetioLocator_ENCAPSULATION_COUNT_MAX;
    }
    QAVLog_printArray(locator->encapsulations, count, (int)sizeof(locator->encapsulations[0]),
                      &QAVLog_printInt, "encapsulation", indent + 1);
}

void QAVNetioLocatorInlineList_init(QAVNetioLocatorInlineList *list) {
    REDAInlineList_init(&list->list);
}

QAVNetioLocatorInlineListNode *QAVNetioLocatorInlineList_addEA(QAVNetioLocatorInlineList *list,
                                                               REDAFastBufferPool *nodePool,
                                                               const QAVNetioLocator *locator) {
    auto *node = static_cast<QAVNetioLocatorInlineListNode *>(REDAFastBufferPool_getBuffer(nodePool));
    if (node == NULL) {
        QAVLog_logIf(QAVLog_g_maskNetio, QAVNetioLocator_SUBMODULE, QAVLog_LEVEL_ERROR,
                     "QAVNetioLocatorInlineList_addEA", &QAVLOG_MALLOC_FAILURE_lu,
                     (unsigned long)sizeof(QAVNetioLocatorInlineListNode));
        return NULL;
    }
    REDAInlineListNode_init(&node->node);
    node->locator = *locator;
    REDAInlineList_addNodeToFront(&list->list, &node->node);
    return node;
}

QAVNetioLocatorInlineListNode *QAVNetioLocatorInlineList_findEA(const QAVNetioLocatorInlineList *list,
                                                                const QAVNetioLocator *locator) {
    // Nodes are added at the front, so among equal locators the one added last is found.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->list); n != NULL;
         n = REDAInlineListNode_getNext(n)) {
        auto *node = REDAInlineListNode_getRecord<QAVNetioLocatorInlineListNode>(n);
        if (QAVNetioLocator_compare(&node->locator, locator, false) == 0) {
            return node;
        }
    }
    return NULL;
}

void QAVNetioLocatorInlineList_removeAllEA(QAVNetioLocatorInlineList *list, REDAFastBufferPool *nodePool) {
    REDAInlineListNode *n;
    // The first node is fetched anew each round, because a node's next link must not be read once
    // its buffer is back in the pool. nodePool must be the pool the nodes came from.
    while ((n = REDAInlineList_getFirst(&list->list)) != NULL) {
        REDAInlineList_removeNode(&list->list, n);  // leaves the node's links and owner NULL
        REDAFastBufferPool_returnBuffer(nodePool,
                                        REDAInlineListNode_getRecord<QAVNetioLocatorInlineListNode>(n));
    }
}
