// The driver manager and the database drivers keep process-wide caches (their configuration,
// loaded driver lists) that they never free; LeakSanitizer reports them as leaks of this test
// program. Only allocations made inside those libraries are suppressed: a leak of ours still
// fails the run. The libraries are pinned in memory for the whole run, so that the reports
// still name them after the code under test has unloaded its binding.

#include <dlfcn.h>

// LeakSanitizer looks this hook up by name.
extern "C" const char *__lsan_default_suppressions();

extern "C" const char *__lsan_default_suppressions() {
    return "leak:libodbc.so\n"
           "leak:libodbcinst.so\n"
           "leak:libltdl.so\n"
           "leak:libmaodbc.so\n"
           "leak:libsqlite3odbc\n"
           "leak:libmariadb.so\n";
}

namespace {

struct OdbcLibrariesPinned {
    OdbcLibrariesPinned() {
        const char *const libraries[] = {"libodbc.so.2", "libodbcinst.so.2",
                                         "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so",
                                         "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"};
        for (const char *library : libraries) {
            dlopen(library, RTLD_NOW | RTLD_NODELETE);  // a missing one is simply not pinned
        }
    }
};

const OdbcLibrariesPinned pinned;

}  // namespace
