/*
 * Puts a list into the empty shape that the inline add and remove functions start from.
 */
#include "platform/reda/inline_list.h"

void REDAInlineList_init(REDAInlineList *list) {
    REDAInlineListNode_init(&list->sentinel);
    list->last = nullptr;
    list->count = 0;
}
