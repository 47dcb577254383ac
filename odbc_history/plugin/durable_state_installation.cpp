// Installs this library's durable state where the layers below reach it: the durable reader
// state's connection groups in the publish-subscribe service, and the ODBC writer history's
// create function in the writer-history plug-in registry. Those layers sit below this library and
// never name it, so the libraries link in any order and a program built without ODBC links too.
//
// The tables are installed by a static initializer of this file. A static library contributes
// only the objects a program references, and nothing references this one by name: the
// odbc_history target (and its installed package) therefore asks the linker for
// VORN_OdbcHistory_installation, so every program that links odbc_history has them before main.

#include "odbc_history/connection/pres_connection.h"
#include "odbc_history/plugin/odbc_plugin.h"
#include "pres/service/ps_durable_state.h"
#include "writer_history/registry/plugin_list.h"

namespace {

const PRESOdbcDatabaseConnectionGroupClass VORN_OdbcHistory_g_connectionGroupClass = {
    PRESOdbcDatabaseConnectionGroup_new,
    PRESOdbcDatabaseConnectionGroup_delete,
    PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection,
};

int VORN_OdbcHistory_install() {
    PRESPsService_setDurableStateClass(&VORN_OdbcHistory_g_connectionGroupClass);
    PRESPsWriterHistoryPluginList_setDurableCreateFunction(VORN_WriterHistory_OdbcPlugin_create);
    return 1;
}

}  // namespace

// The symbol the odbc_history target makes the linker keep (see above); its initializer installs
// the tables.
extern "C" {
extern const int VORN_OdbcHistory_installation;
const int VORN_OdbcHistory_installation = VORN_OdbcHistory_install();
}
