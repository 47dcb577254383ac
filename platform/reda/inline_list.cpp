#include "platform/reda/inline_list.h"

void REDAInlineList_init(REDAInlineList *list) {
    REDAInlineListNode_init(&list->sentinel);
    list->last = nullptr;
    list->count = 0;
}

void REDAInlineListNode_init(REDAInlineListNode *node) {
    node->list = nullptr;
    node->next = nullptr;
    node->previous = nullptr;
}

void REDAInlineList_addNodeToFront(REDAInlineList *list, REDAInlineListNode *node) {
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

void REDAInlineList_addNodeToBack(REDAInlineList *list, REDAInlineListNode *node) {
    if (list->last == nullptr) {
        REDAInlineList_addNodeToFront(list, node);
        return;
    }
    node->list = list;
    node->previous = list->last;
    node->next = nullptr;
    list->last->next = node;
    list->last = node;
    ++list->count;
}

void REDAInlineList_removeNode(REDAInlineList *list, REDAInlineListNode *node) {
    // previous is never NULL for a linked node: the first node points at the sentinel.
    node->previous->next = node->next;
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    } else {
        list->last = (node->previous == &list->sentinel) ? nullptr : node->previous;
    }
    --list->count;
    REDAInlineListNode_init(node);
}
