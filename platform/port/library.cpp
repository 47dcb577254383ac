/*
 * Wraps the system's dynamic loader and keeps its error text per thread. Reading dlerror also
 * clears it, so a failing call saves the text at once for QAVPortLibrary_getErrorText.
 */
#include "platform/port/library.h"

#include <dlfcn.h>

namespace {

thread_local const char *QAVPortLibrary_errorText = "";

void QAVPortLibrary_takeErrorText(void) {
    const char *text = dlerror();
    QAVPortLibrary_errorText = (text != nullptr) ? text : "";
}

}  // namespace

void *QAVPortLibrary_open(const char *fileName) {
    void *handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        QAVPortLibrary_takeErrorText();
    }
    return handle;
}

int QAVPortLibrary_close(void *handle) {
    if (dlclose(handle) != 0) {
        QAVPortLibrary_takeErrorText();
        return -1;
    }
    return 0;
}

void *QAVPortLibrary_getSymbol(void *handle, const char *symbol) {
    // This also drops any older message, so the text saved below belongs to this lookup.
    dlerror();  // a NULL result is an error only when dlerror reports one
    void *address = dlsym(handle, symbol);
    if (address == nullptr) {
        QAVPortLibrary_takeErrorText();
    }
    return address;
}

const char *QAVPortLibrary_getErrorText(void) {
    return QAVPortLibrary_errorText;
}
