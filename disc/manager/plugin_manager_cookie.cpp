// Cookies: records of DISC_Cookies, owned by one plug-in registration and named by the plug-in's
// key, whose four lists remember the remote records asserted under them. The list entries come
// from the manager's _cookieAssertedEntitiesPool and always go back to it: when an entry is
// unlinked, when its cookie is removed and when a cookie record is deleted with entries left.

#include <cstring>

#include "disc/manager/plugin_manager.h"
#include "platform/reda/cursor.h"
#include "platform/reda/database.h"

namespace {

// Finishes a started cursor on every exit.
class DISCCookieCursorGuard {
public:
    // Takes a cursor that is already started and locked. The methods below build the guard only
    // after DISCCookie_startAndLock returned true, since that function finishes the cursor itself
    // when the lock fails.
    explicit DISCCookieCursorGuard(REDACursor *cursor) : cursor_(cursor) {}
    ~DISCCookieCursorGuard() { REDACursor_finish(cursor_); }
    // A copy would finish the same cursor a second time.
    DISCCookieCursorGuard(const DISCCookieCursorGuard &) = delete;
    DISCCookieCursorGuard &operator=(const DISCCookieCursorGuard &) = delete;

private:
    REDACursor *cursor_;
};

// Called on entry, before anything is checked, so the status reads 1 on failure as well; only the
// return value tells how the call went. A caller that doesn't want the status passes null.
void DISCCookie_setStatus(int32_t *status) {
    if (status != nullptr) {
        *status = 1;
    }
}

// Compares the registration's address with the one DISCPluginManager_assertCookie wrote into the
// handle, so one plug-in can't use a cookie of another. A null handle is refused with the same
// message.
bool DISCCookie_checkOwner(const void *registration, const DISCCookieHandle *handle, const char *methodName) {
    if (handle == nullptr || handle->_plugin != registration) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return false;
    }
    return true;
}

// Starts the cursor and locks its table; false (logged) when either fails.
bool DISCCookie_startAndLock(REDACursor *cursor, const char *methodName) {
    // A null cursor, as DISCPluginManager_getCursor may return, is reported as a failure to start.
    if (cursor == nullptr || !REDACursor_start(cursor, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_START_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        return false;
    }
    if (!REDACursor_lockTable(cursor)) {
        // No guard exists yet at this point, so the started cursor has to be finished by hand.
        REDACursor_finish(cursor);
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, methodName, &REDA_TABLE_LOCK_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        return false;
    }
    return true;
}

}  // namespace

// Accepts linked and unlinked entries. The list is used only for a linked one, which is why
// DISCPluginManager_addToCookie may pass null for an entry it never linked. The node must have
// been initialised, because its link state is read first.
void DISCPluginManager_returnCookieEntity(DISCPluginManager *manager, REDAInlineList *list,
                                          DISCCookieEntity *entity) {
    if (REDAInlineListNode_isLinked(&entity->node)) {
        REDAInlineList_removeNode(list, &entity->node);
    }
    // Clears the reference so that the buffer doesn't carry an old entity back into the pool.
    entity->entity = REDA_WEAK_REFERENCE_INVALID;
    REDAFastBufferPool_returnBuffer(manager->_cookieAssertedEntitiesPool, entity);
}

void DISCPluginManager_emptyCookieList(DISCPluginManager *manager, REDAInlineList *list) {
    REDAInlineListNode *node = REDAInlineList_getFirst(list);
    while (node != nullptr) {
        // The successor is read first: once returned, the entry belongs to the pool and its links
        // may no longer be followed.
        REDAInlineListNode *next = REDAInlineListNode_getNext(node);
        DISCPluginManager_returnCookieEntity(manager, list,
                                             REDAInlineListNode_getRecord<DISCCookieEntity>(node));
        node = next;
    }
}

// Gives the entries of all cookies back to the pool while the cookie records themselves stay in
// the table. Its log lines carry the name of the shutdown it is a step of.
int DISCPluginManager_emptyCookies(DISCPluginManager *manager, REDAWorker *worker) {
    const char *const METHOD_NAME = "DISCPluginManager_shutdown";
    // Without a cookie table there is nothing to give back, which counts as success.
    if (manager->tables[DISC_PLUGIN_MANAGER_TABLE_COOKIES].manager == nullptr) {
        return 1;
    }
    REDACursor *cursor = DISCPluginManager_getCursor(manager, DISC_PLUGIN_MANAGER_CURSOR_COOKIES, worker);
    if (!DISCCookie_startAndLock(cursor, METHOD_NAME)) {
        return 0;
    }
    DISCCookieCursorGuard guard(cursor);
    while (REDACursor_gotoNext(cursor)) {
        auto *cookie = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor));
        // Stops at the first record that can't be modified; the guard still finishes the cursor.
        if (cookie == nullptr) {
            DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                                DISC_COOKIES_TABLE_NAME);
            return 0;
        }
        for (REDAInlineList &list : cookie->lists) {
            DISCPluginManager_emptyCookieList(manager, &list);
        }
        // Ends the change to this record before the cursor moves on to the next.
        REDACursor_finishReadWriteArea(cursor);
    }
    return 1;
}

// Finds or creates the record for this registration and key. Asserting the same key twice leads to
// the same record, while equal key bytes from two registrations name two cookies.
int DISCPluginManager_assertCookie(DISCPluginManager *manager, int32_t *status, DISCCookieHandle *handleOut,
                                   REDACursor *cursor, const void *registration, const void *cookieKey,
                                   REDAWorker *) {
    const char *const METHOD_NAME = "DISCPluginManager_assertCookie";
    DISCCookie_setStatus(status);
    if (manager->disabled) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_LOG_PLUGGABLE_DISABLED);
        return 0;
    }
    // The handle is filled before the table is touched, so after a later failure it names its
    // owner but refers to no cookie.
    handleOut->_plugin = registration;
    handleOut->cookie = REDA_WEAK_REFERENCE_INVALID;
    DISCCookieKey key = {};
    key.registration = registration;
    // Copies a fixed number of bytes, so the caller's key must be at least DISC_COOKIE_KEY_SIZE
    // long.
    memcpy(key.key, cookieKey, DISC_COOKIE_KEY_SIZE);
    if (!DISCCookie_startAndLock(cursor, METHOD_NAME)) {
        return 0;
    }
    DISCCookieCursorGuard guard(cursor);
    // Needed for the call only: new and existing cookies both return 1.
    int alreadyExisted = 0;
    // A new record's read-write area comes zero-filled: four empty lists.
    if (REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &alreadyExisted, &handleOut->cookie, &key,
                                                nullptr, manager->exclusiveArea) == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        return 0;
    }
    return 1;
}

namespace {

// Whether the list holds a node for the entity.
bool DISCCookie_lists(const REDAInlineList &list, const REDAWeakReference &entity) {
    // Walks from the sentinel to the null at the end. The cast from node to entry relies on the
    // node being the entry's first member.
    for (const REDAInlineListNode *n = list.sentinel.next; n != nullptr; n = n->next) {
        if (REDAWeakReference_compare(&reinterpret_cast<const DISCCookieEntity *>(n)->entity, &entity) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Takes an entry from the pool first and then looks for the cookie. From there on each way out
// either links the entry or returns it, else the pool would lose it.
int DISCPluginManager_addToCookie(DISCPluginManager *manager, int32_t *status, REDACursor *cursor,
                                  const void *registration, const DISCCookieHandle *handle, int32_t kindIndex,
                                  const REDAWeakReference *entity, REDAWorker *) {
    const char *const METHOD_NAME = "DISCPluginManager_addToCookie";
    DISCCookie_setStatus(status);
    if (manager->disabled) {
        DISCPluggable_logIf(QAVLog_LEVEL_WARNING, METHOD_NAME, &DISC_LOG_PLUGGABLE_DISABLED);
        return 0;
    }
    if (!DISCCookie_checkOwner(registration, handle, METHOD_NAME)) {
        return 0;
    }
    // The index selects one of the cookie's lists below, so it is checked before any entry is
    // taken.
    if (kindIndex < 0 || kindIndex >= DISC_ENTITY_KIND_INDEX_COUNT) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "kindIndex");
        return 0;
    }
    auto *node =
        static_cast<DISCCookieEntity *>(REDAFastBufferPool_getBuffer(manager->_cookieAssertedEntitiesPool));
    if (node == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_CREATION_FAILURE_s, "assertedEntity");
        return 0;
    }
    // Must come before the first failure exit, because returning the entry reads its link state.
    REDAInlineListNode_init(&node->node);
    node->entity = *entity;
    if (!DISCCookie_startAndLock(cursor, METHOD_NAME)) {
        DISCPluginManager_returnCookieEntity(manager, nullptr, node);
        return 0;
    }
    DISCCookieCursorGuard guard(cursor);
    // A cookie that has been removed is an error here, whereas DISCPluginManager_removeCookie
    // takes it as done.
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &handle->cookie)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_GOTO_WR_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        DISCPluginManager_returnCookieEntity(manager, nullptr, node);
        return 0;
    }
    auto *cookie = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (cookie == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        DISCPluginManager_returnCookieEntity(manager, nullptr, node);
        return 0;
    }
    // A plug-in asserts the same entity again at every refresh of it: the cookie lists each entity
    // once, else its list would grow with every announcement for as long as the cookie lives.
    if (DISCCookie_lists(cookie->lists[kindIndex], *entity)) {
        DISCPluginManager_returnCookieEntity(manager, nullptr, node);
        return 1;
    }
    REDAInlineList_addNodeToFront(&cookie->lists[kindIndex], &node->node);
    return 1;
}

// Does not test the disabled flag, unlike asserting and adding, so a plug-in can still remove its
// cookies after the manager was disabled.
int DISCPluginManager_removeCookie(DISCPluginManager *manager, int32_t *status, REDACursor *cursor,
                                   const void *registration, const DISCCookieHandle *handle, REDAWorker *) {
    const char *const METHOD_NAME = "DISCPluginManager_removeCookie";
    DISCCookie_setStatus(status);
    if (!DISCCookie_checkOwner(registration, handle, METHOD_NAME)) {
        return 0;
    }
    if (!DISCCookie_startAndLock(cursor, METHOD_NAME)) {
        return 0;
    }
    DISCCookieCursorGuard guard(cursor);
    if (!REDACursor_gotoWeakReference(cursor, nullptr, &handle->cookie)) {
        return 1;  // removed already
    }
    auto *cookie = static_cast<DISCCookieRW *>(REDACursor_modifyReadWriteArea(cursor));
    if (cookie == nullptr) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_MODIFY_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        return 0;
    }
    // The list heads lie in the record, so the entries go back to the pool before the record is
    // removed; afterwards nothing would lead to them.
    for (REDAInlineList &list : cookie->lists) {
        DISCPluginManager_emptyCookieList(manager, &list);
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        DISCPluggable_logIf(QAVLog_LEVEL_ERROR, METHOD_NAME, &REDA_TABLE_REMOVE_RECORD_FAILURE_s,
                            DISC_COOKIES_TABLE_NAME);
        return 0;
    }
    return 1;
}
