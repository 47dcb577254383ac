// The durable reader state's tables read back through a fake ODBC driver that answers every fetch
// from the input: its result (a row, a row cut short, no row, an error) and, for each bound
// column, the length it reports and the octets it writes (never more than the column's buffer,
// as a driver does; the length may say anything). The target opens the state of a reader ordered
// by source time, reads its numbers, times and per-writer minimums, and closes it.
//
// Input: octets consumed in the order the driver's calls need them; the end reads as zeros.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "odbc_history/connection/pres_connection.h"
#include "odbc_history/connection/reader_state.h"

namespace {

struct Input {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint8_t u8() { return at < size ? data[at++] : 0; }
};
Input input;

struct Column {
    SQLPOINTER buffer;
    SQLLEN size;
    SQLLEN *indicator;
};
std::map<SQLHSTMT, std::map<SQLUSMALLINT, Column>> columns;
std::vector<std::unique_ptr<int>> handles;

SQLRETURN Fake_result() {
    switch (input.u8() % 8) {
        case 0:
            return SQL_ERROR;
        case 1:
            return SQL_SUCCESS_WITH_INFO;
        default:
            return SQL_SUCCESS;
    }
}

SQLRETURN Fake_allocStmt(SQLHDBC, SQLHSTMT *statement) {
    handles.push_back(std::make_unique<int>(0));
    *statement = handles.back().get();
    return SQL_SUCCESS;
}
SQLRETURN Fake_bindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT, SQLPOINTER buffer, SQLLEN size,
                       SQLLEN *indicator) {
    columns[statement][column] = {buffer, size, indicator};
    return SQL_SUCCESS;
}
SQLRETURN Fake_bindParameter(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                             SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return SQL_SUCCESS;
}
SQLRETURN Fake_error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *state, SQLINTEGER *nativeError, SQLCHAR *message,
                     SQLSMALLINT messageSize, SQLSMALLINT *length) {
    const bool duplicate = input.u8() & 1;
    memcpy(state, duplicate ? "23000" : "HY000", 6);
    *nativeError = 0;
    if (messageSize > 0) {
        message[0] = '\0';
    }
    *length = 0;
    return SQL_SUCCESS;
}
SQLRETURN Fake_execDirect(SQLHSTMT statement, SQLCHAR *, SQLINTEGER) {
    columns[statement].clear();  // a new text: the columns are bound again after it
    return Fake_result();
}
SQLRETURN Fake_execute(SQLHSTMT) {
    return Fake_result();
}
// One row from the input: each bound column gets a reported length and at most its buffer's
// octets.
SQLRETURN Fake_fetch(SQLHSTMT statement) {
    const uint8_t kind = input.u8() % 6;
    if (kind == 0) {
        return SQL_NO_DATA;
    }
    if (kind == 1) {
        return SQL_ERROR;
    }
    for (auto &[number, column] : columns[statement]) {
        (void)number;
        const uint8_t lengthKind = input.u8() % 4;
        SQLLEN reported = 0;
        switch (lengthKind) {
            case 0:
                reported = SQL_NULL_DATA;
                break;
            case 1:
                reported = column.size;
                break;
            case 2:
                reported = static_cast<SQLLEN>(input.u8()) % (column.size + 1);
                break;
            default:
                reported = column.size + 1 + input.u8();  // cut short
                break;
        }
        const SQLLEN written = reported < 0 ? 0 : (reported < column.size ? reported : column.size);
        for (SQLLEN i = 0; i < written; ++i) {
            static_cast<unsigned char *>(column.buffer)[i] = input.u8();
        }
        if (column.indicator != nullptr) {
            *column.indicator = reported;
        }
    }
    return kind == 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
SQLRETURN Fake_freeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
    if (option == SQL_UNBIND || option == SQL_DROP) {
        columns[statement].clear();
    }
    return SQL_SUCCESS;
}
SQLRETURN Fake_prepare(SQLHSTMT, SQLCHAR *, SQLINTEGER) {
    return SQL_SUCCESS;
}
SQLRETURN Fake_rowCount(SQLHSTMT, SQLLEN *count) {
    *count = input.u8() % 3;
    return SQL_SUCCESS;
}

void Fake_each(void *context, const MIGGuid *, const REDASequenceNumber *sn) {
    *static_cast<int64_t *>(context) += sn->low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    input = {copy.data(), copy.size(), 0};
    columns.clear();
    handles.clear();

    PRESOdbcDatabaseConnection connection = {};
    connection.databaseKind = input.u8() % 4;
    connection.connected = 1;
    connection.driver.SQLAllocStmt = Fake_allocStmt;
    connection.driver.SQLBindCol = Fake_bindCol;
    connection.driver.SQLBindParameter = Fake_bindParameter;
    connection.driver.SQLError = Fake_error;
    connection.driver.SQLExecDirect = Fake_execDirect;
    connection.driver.SQLExecute = Fake_execute;
    connection.driver.SQLFetch = Fake_fetch;
    connection.driver.SQLFreeStmt = Fake_freeStmt;
    connection.driver.SQLPrepare = Fake_prepare;
    connection.driver.SQLRowCount = Fake_rowCount;

    const PRESReaderQueueVirtualWriterListStorage *storage = PRESOdbcReaderState_storage();
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    void *tables = storage->open(&connection, key, 1, 1);
    if (tables == nullptr) {
        return 0;
    }
    MIGGuid writer = {};
    MIGKeyHash instanceKey = {};
    instanceKey.length = 16;
    for (int round = 0; round < 4 && input.at < input.size; ++round) {
        REDASequenceNumber sn = {};
        int found = 0;
        storage->readSn(tables, &writer, &instanceKey, &sn, &found);
        PRESReaderQueueVirtualWriterInstance instance = {};
        instance.length = static_cast<int32_t>(input.u8() % 20);
        storage->readTime(tables, &instance, &found);
        int64_t sum = 0;
        storage->readMinimums(tables, Fake_each, &sum);
        storage->writeSn(tables, &writer, &instanceKey, &sn);
    }
    storage->close(tables);
    return 0;
}
