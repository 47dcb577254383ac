// The string-match filter class's rewrite of an expression and its parameter, as a remote reader's
// "DDSSTRINGMATCH" filter reaches a writer, and the check of a multi-channel writer's channel
// expressions against a remote reader's filter.
//
// The rewrite either succeeds, giving "<what came before> MATCH %0" and a parameter 0 quoted
// once, which is then compiled against ShapeType as the writer would; or it fails and leaves the
// caller's parameters as they were (owned or loaned). The intersection answers 0 or 1 whatever
// the texts.
//
// Input: the first octet's bit 0 gives a parameter, bit 1 lends it (in place of an owned copy),
// bits 2..7 pick the separator of the intersection; the rest is NUL-separated texts: the
// expression (also the channel's), the parameter, the reader's expression, then the reader's
// parameters.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_string.h"
#include "dds_c/sql/sql_filter.h"
#include "dds_c/tests/support/sql_filter_types.h"
#include "platform/log/log.h"
#include "platform/reda/string.h"

namespace {

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

void discardLine(const char *) {}

// The NUL-separated texts of the input after its first octet; at least three, empty when absent.
std::vector<std::string> textsOf(const uint8_t *data, size_t size) {
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back().push_back(static_cast<char>(data[i]));
        }
    }
    while (texts.size() < 3) {
        texts.emplace_back();
    }
    return texts;
}

void compileRewritten(const char *expression, DDS_StringSeq *parameters) {
    static DDS_SqlFilterEnvironment environment = DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;
    void *program = nullptr;
    if (DDS_SqlFilter_compile(&environment, &program, expression, parameters, SqlFilterTest_shapeType(),
                              nullptr, nullptr) == DDS_RETCODE_OK) {
        DDS_SqlFilter_finalize(&environment, program);
    }
}

void checkRewrite(const std::string &expression, const std::string *parameter, bool loaned) {
    DDS_StringSeq parameters;
    DDS_StringSeq_initialize(&parameters);
    std::vector<char> loan;
    char *buffer[1] = {nullptr};
    if (parameter != nullptr && loaned) {
        loan.assign(parameter->begin(), parameter->end());
        loan.push_back('\0');
        buffer[0] = loan.data();
        check(DDS_StringSeq_loan_contiguous(&parameters, buffer, 1, 1));
    } else if (parameter != nullptr) {
        check(DDS_StringSeq_ensure_length(&parameters, 1, 1));
        *DDS_StringSeq_get_reference(&parameters, 0) = DDS_String_dup(parameter->c_str());
    }
    char *rewritten = nullptr;
    const int result = DDS_StringMatchFilter_adjust_parametersI(expression.c_str(), &parameters, &rewritten);
    if (result == 0) {
        const size_t match = expression.find(" MATCH ");
        check(rewritten != nullptr && match != std::string::npos);
        check(std::string(rewritten) == expression.substr(0, match + 7) + "%0");
        check(DDS_StringSeq_get_length(&parameters) == 1);
        const char *joined = DDS_StringSeq_get(&parameters, 0);
        const size_t length = strlen(joined);
        check(length >= 2 && joined[0] == '\'' && joined[length - 1] == '\'');
        check(!loaned || parameter == nullptr || joined == loan.data());
        compileRewritten(rewritten, &parameters);
    } else {
        check(result == 1 && rewritten == nullptr);
        check(DDS_StringSeq_get_length(&parameters) == (parameter != nullptr ? 1 : 0));
        check(parameter == nullptr || *parameter == DDS_StringSeq_get(&parameters, 0));
    }
    DDS_String_free(rewritten);
    if (loaned && parameter != nullptr) {
        DDS_StringSeq_unloan(&parameters);
    }
    DDS_StringSeq_finalize(&parameters);
}

void checkIntersection(const std::vector<std::string> &texts, char separator) {
    std::string readerParameters;
    int32_t count = 0;
    for (size_t i = 3; i < texts.size(); ++i) {
        readerParameters += texts[i];
        readerParameters.push_back('\0');
        ++count;
    }
    const REDAStringSQLParameters parameters = {readerParameters.data(), count};
    const int answer =
        REDAString_sqlExpressionsIntersect(texts[0].c_str(), texts[2].c_str(), separator, &parameters);
    check(answer == 0 || answer == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        QAVLog_setOutputFunction(discardLine);
        QAVLog_setPrintOutputFunction(discardLine);
        return true;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const std::vector<std::string> texts = textsOf(data + 1, size - 1);
    checkRewrite(texts[0], (data[0] & 1) != 0 ? &texts[1] : nullptr, (data[0] & 2) != 0);
    checkIntersection(texts, ",;: |"[(data[0] >> 2) % 5]);
    return 0;
}
