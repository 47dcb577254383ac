// The display tests run on a private Xvfb server that this executable starts; the window
// classes are tested in this process, under a toolkit initialised without running the
// application's start-up, and the real program in processes of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/gui/shapes_app.h"
#include "x_session.h"

// The toolkit's libraries keep caches for the life of the process that LeakSanitizer would
// report; our own objects stay checked.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libfontconfig.so\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11.so\n"
           "leak:libwx_gtk3u_core\nleak:libwx_baseu\nleak:libdbus-1.so\n";
}

// A failed assertion of the toolkit would open a dialog and wait for ever: fail the test instead.
static void FailOnToolkitAssert(const wxString &file, int line, const wxString &, const wxString &condition,
                                const wxString &message) {
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion " << condition.utf8_string() << ": " << message.utf8_string();
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string reason;
    if (!vorn_app_test::StartPrivateXServer(reason)) {
        std::fprintf(stderr, "app_gui_tests: %s\n", reason.c_str());
        return 1;
    }
    wxApp::SetInstance(new qav::tessel::ShapesApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "app_gui_tests: the toolkit cannot be initialised\n");
        return 1;
    }
    wxSetAssertHandler(FailOnToolkitAssert);
    wxLog::SetVerbose(true);
    int status = RUN_ALL_TESTS();
    wxEntryCleanup();
    return status;
}
