#pragma once
// Intrusive doubly linked list. A node sits at the start of the record it links, so a
// node pointer converts back to its record (REDAInlineListNode_getRecord). The list owns
// no memory: adding and removing only rewrite links, and a record is in at most one list
// per node it carries.
//
// Shape: sentinel.next is the first node (NULL when empty); the first node's previous is
// &sentinel; the last node's next is NULL; last is the last node (NULL when empty).
// Iteration:
//   for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != NULL;
//        n = REDAInlineListNode_getNext(n)) { ... }
// A node may be removed while iterating as long as its next node was read first.
//
// No locking: the owner of the list says which lock guards it.

#include <cstdint>

struct REDAInlineList;

struct REDAInlineListNode {
    REDAInlineList *list;          // the list holding the node, NULL when unlinked
    REDAInlineListNode *next;      // toward the back; NULL at the last node
    REDAInlineListNode *previous;  // toward the front; the list's sentinel at the first node
};

struct REDAInlineList {
    REDAInlineListNode sentinel;  // sentinel.next is the first node; its other fields are unused
    REDAInlineListNode *last;     // NULL when the list is empty
    int32_t count;                // number of nodes linked
};

// Empty list.
void REDAInlineList_init(REDAInlineList *list);

// An unlinked node (all links NULL).
inline void REDAInlineListNode_init(REDAInlineListNode *node) {
    node->list = nullptr;
    node->next = nullptr;
    node->previous = nullptr;
}

// Adding and removing are inline: they are a handful of stores, done on every area entry and
// leave and in most queue steps, where a call costs as much as the work.

// Requires: node is not linked in any list.
inline void REDAInlineList_addNodeToFront(REDAInlineList *list, REDAInlineListNode *node) {
    REDAInlineListNode *first = list->sentinel.next;
    node->list = list;
    node->previous = &list->sentinel;
    node->next = first;
    if (first != nullptr) {
        first->previous = node;
    } else {
        list->last = node;
    }
    list->sentinel.next = node;
    ++list->count;
}

inline void REDAInlineList_addNodeToBack(REDAInlineList *list, REDAInlineListNode *node) {
    REDAInlineListNode *last = list->last;
    if (last == nullptr) {
        REDAInlineList_addNodeToFront(list, node);
        return;
    }
    node->list = list;
    node->previous = last;
    node->next = nullptr;
    last->next = node;
    list->last = node;
    ++list->count;
}

// Requires: node is linked in list. The node comes back unlinked (links NULL).
inline void REDAInlineList_removeNode(REDAInlineList *list, REDAInlineListNode *node) {
    // previous is never NULL for a linked node: the first node points at the sentinel.
    REDAInlineListNode *next = node->next;
    REDAInlineListNode *previous = node->previous;
    previous->next = next;
    if (next != nullptr) {
        next->previous = previous;
    } else {
        list->last = (previous == &list->sentinel) ? nullptr : previous;
    }
    --list->count;
    REDAInlineListNode_init(node);
}

inline REDAInlineListNode *REDAInlineList_getFirst(const REDAInlineList *list) {
    return list->sentinel.next;
}

inline REDAInlineListNode *REDAInlineList_getLast(const REDAInlineList *list) {
    return list->last;
}

inline int32_t REDAInlineList_getSize(const REDAInlineList *list) {
    return list->count;
}

// The node after this one, NULL at the last node.
inline REDAInlineListNode *REDAInlineListNode_getNext(const REDAInlineListNode *node) {
    return node->next;
}

// The node before this one, NULL at the first node (the sentinel is never handed out).
inline REDAInlineListNode *REDAInlineListNode_getPrevious(const REDAInlineListNode *node) {
    return (node->list != nullptr && node->previous == &node->list->sentinel) ? nullptr : node->previous;
}

inline int REDAInlineListNode_isLinked(const REDAInlineListNode *node) {
    return node->list != nullptr ? 1 : 0;
}

// The record whose first member is the node. Requires: the node is at offset 0 of Record
// (the records that use this list assert that with offsetof).
template <typename Record>
inline Record *REDAInlineListNode_getRecord(REDAInlineListNode *node) {
    return reinterpret_cast<Record *>(node);
}
