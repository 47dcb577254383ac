// The SQL filter scanner: token sequences and values for one table of texts (longest match,
// integer over float, keywords at the start of names, the three start states, literal
// values at their limits), and the scanner instance's own failures.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "dds_c/sql/sql_scanner.h"

namespace {

// The tokens of text, one word each: a path as PATH(text), a string as STR(text), an end of
// input at a character other than the text's end as END(c).
std::vector<std::string> tokensOf(const std::string &text) {
    DDS_SqlFilterScanner *scanner = nullptr;
    EXPECT_EQ(0, DDS_SqlFilterlex_init(&scanner));
    EXPECT_NE(nullptr, DDS_SqlFilter_scan_bytes(text.data(), text.size(), scanner));
    static const char *const names[] = {"END",   "AND",  "OR",    "NOT", "BETWEEN", "LIKE",
                                        "MATCH", "TRUE", "FALSE", "(",   ")",       "=",
                                        "<>",    "<",    "<=",    ">",   ">=",      ":"};
    std::vector<std::string> tokens;
    const char *open = nullptr;
    for (int guard = 0; guard < 64; ++guard) {
        DDS_SqlFilterTokenValue value;
        int token = DDS_SqlFilterlex(&value, scanner);
        char buffer[64];
        switch (token) {
            case DDS_SQLFILTER_TOKEN_INT32_LITERAL:
                snprintf(buffer, sizeof(buffer), "I32(%d)", value.int32_value);
                tokens.push_back(buffer);
                break;
            case DDS_SQLFILTER_TOKEN_INT64_LITERAL:
                snprintf(buffer, sizeof(buffer), "I64(%lld)", (long long)value.int64_value);
                tokens.push_back(buffer);
                break;
            case DDS_SQLFILTER_TOKEN_FLOAT_LITERAL:
                snprintf(buffer, sizeof(buffer), "F(%g)", value.double_value);
                tokens.push_back(buffer);
                break;
            case DDS_SQLFILTER_TOKEN_PARAMETER:
                tokens.push_back("P(" + std::to_string(value.int32_value) + ")");
                break;
            case DDS_SQLFILTER_TOKEN_STRING_BEGIN:
            case DDS_SQLFILTER_TOKEN_PATH_BEGIN:
                open = value.text;
                break;
            case DDS_SQLFILTER_TOKEN_STRING_END:
                tokens.push_back("STR(" + std::string(open, value.text) + ")");
                break;
            case DDS_SQLFILTER_TOKEN_PATH_END:
                tokens.push_back("PATH(" + std::string(open, value.text) + ")");
                break;
            case DDS_SQLFILTER_TOKEN_END: {
                const char *at = DDS_SqlFilterget_text(scanner, nullptr);
                tokens.push_back(*at == '\0' ? "END" : std::string("END(") + *at + ")");
                DDS_SqlFilterlex_destroy(scanner);
                return tokens;
            }
            default:
                tokens.push_back(token > 0 && token < 18 ? names[token] : "?" + std::to_string(token));
                break;
        }
    }
    DDS_SqlFilterlex_destroy(scanner);
    ADD_FAILURE() << "no end of input in " << text;
    return tokens;
}

struct ScanCase {
    const char *text;
    std::vector<std::string> tokens;
};

// Names the case by its text in test output.
void PrintTo(const ScanCase &c, std::ostream *os) {
    *os << '"' << c.text << '"';
}

class SqlScannerTokens : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SqlScannerTokens, ScansAsTable) {
    EXPECT_EQ(GetParam().tokens, tokensOf(GetParam().text)) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlScannerTokens,
    ::testing::Values(
        // a keyword is a whole word: a member name that begins with one is a member name
        ScanCase{"order", {"PATH(order)", "END"}}, ScanCase{"notes", {"PATH(notes)", "END"}},
        ScanCase{"nothing = 1", {"PATH(nothing)", "=", "I32(1)", "END"}},
        ScanCase{"andy or_x between_x likes matches truex FALSE1 NOT_x Or2.y",
                 {"PATH(andy)", "PATH(or_x)", "PATH(between_x)", "PATH(likes)", "PATH(matches)",
                  "PATH(truex)", "PATH(FALSE1)", "PATH(NOT_x)", "PATH(Or2.y)", "END"}},
        // ... and ends at anything else, which is scanned on its own
        ScanCase{
            "not(x=1)or(y=2)",
            {"NOT", "(", "PATH(x)", "=", "I32(1)", ")", "OR", "(", "PATH(y)", "=", "I32(2)", ")", "END"}},
        ScanCase{"true'a'", {"TRUE", "STR(a)", "END"}}, ScanCase{"or.x", {"OR", "END(.)"}},
        // any letter case
        ScanCase{"aNd Or nOt BeTwEeN like MATCH true False",
                 {"AND", "OR", "NOT", "BETWEEN", "LIKE", "MATCH", "TRUE", "FALSE", "END"}},
        ScanCase{"X=1", {"PATH(X)", "=", "I32(1)", "END"}}, ScanCase{"_x1.y", {"PATH(_x1.y)", "END"}},
        // operators by longest match
        ScanCase{"<><=>=<>= < > ():", {"<>", "<=", ">=", "<>", "=", "<", ">", "(", ")", ":", "END"}},
        // a character no rule takes ends the input where it stands
        ScanCase{"x != 5", {"PATH(x)", "END(!)"}},
        ScanCase{"color = 'RED' # note", {"PATH(color)", "=", "STR(RED)", "END(#)"}},
        ScanCase{"x\r= 1", {"PATH(x)", "END(\r)"}}, ScanCase{"\t x \n", {"PATH(x)", "END"}},
        ScanCase{"\xc3\xa9", {"END(\xc3)"}}, ScanCase{"x\xc3\xa9", {"PATH(x)", "END(\xc3)"}},
        // parameters take one or two digits
        ScanCase{"x = %100", {"PATH(x)", "=", "P(10)", "I32(0)", "END"}},
        ScanCase{"%7 %", {"P(7)", "END(%)"}},
        // 32-bit integers saturate beyond 2^32 - 1 whatever the sign, else wrap on "-"
        ScanCase{"4294967296 4294967295 -4294967296 -1 +7 -2147483648",
                 {"I32(-1)", "I32(-1)", "I32(-1)", "I32(-1)", "I32(7)", "I32(-2147483648)", "END"}},
        ScanCase{"4294967296L 18446744073709551617L -5l", {"I64(4294967296)", "I64(1)", "I64(-5)", "END"}},
        ScanCase{"0x1F 0X1fL -0x10 0xFFFFFFFFF", {"I32(31)", "I64(31)", "I32(-16)", "I32(-1)", "END"}},
        // an integer wins over the float rule on the same text; hex parts of floats read as 0
        ScanCase{"0x1E5 0x1.5 0x 0x.5", {"I32(485)", "F(0)", "F(0)", "F(0)", "END"}},
        ScanCase{"1.5e2L 1.5 .5 1e3 2E-1 7.",
                 {"F(150)", "F(1.5)", "F(0.5)", "F(1000)", "F(0.2)", "I32(7)", "END(.)"}},
        ScanCase{"1e999 -1e999 1e-999 0.000e999", {"F(inf)", "F(-inf)", "F(0)", "F(0)", "END"}},
        // forms without digits: a lone sign, an exponent without mantissa, a p exponent
        ScanCase{"x = -", {"PATH(x)", "=", "F(0)", "END"}}, ScanCase{"- +", {"F(0)", "F(0)", "END"}},
        ScanCase{"e5 E+2 p+0x1F", {"F(0)", "F(0)", "F(0)", "END"}},
        // ... but not at the start of a member name
        ScanCase{"e5x E2_", {"PATH(e5x)", "PATH(E2_)", "END"}},
        ScanCase{"l L5 e", {"PATH(l)", "PATH(L5)", "PATH(e)", "END"}},
        // strings: anything up to the next quote, no escape
        ScanCase{"'a:b' '' 'it''s'", {"STR(a:b)", "STR()", "STR(it)", "STR(s)", "END"}},
        ScanCase{"'two\nlines' '\xc3\xa9'", {"STR(two\nlines)", "STR(\xc3\xa9)", "END"}},
        ScanCase{"'abc", {"END"}},
        // paths with indexes
        ScanCase{"a[ 3 ] = 1", {"PATH(a[ 3 ])", "=", "I32(1)", "END"}},
        ScanCase{"a.b[2].c[0x 1F]", {"PATH(a.b[2].c[0x 1F])", "END"}}, ScanCase{"a[", {"PATH(a)", "END([)"}},
        ScanCase{"a[x]", {"PATH(a)", "END([)"}}, ScanCase{"a[ 0x1]", {"PATH(a)", "END([)"}},
        ScanCase{"a[0x]", {"PATH(a)", "END([)"}}, ScanCase{"a(3)", {"PATH(a)", "(", "I32(3)", ")", "END"}},
        // a line feed does not end a path
        ScanCase{"x\n= 1", {"PATH(x\n)", "=", "I32(1)", "END"}}));

TEST(SqlScanner, InstanceFailures) {
    errno = 0;
    EXPECT_EQ(EINVAL, DDS_SqlFilterlex_init(nullptr));
    EXPECT_EQ(EINVAL, errno);

    DDS_SqlFilterScanner *scanner = nullptr;
    ASSERT_EQ(0, DDS_SqlFilterlex_init(&scanner));
    DDS_SqlFilterTokenValue value;
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_ERROR, DDS_SqlFilterlex(&value, scanner)) << "no buffer to read";

    char noEnd[] = {'x', '\0', 'y'};
    EXPECT_EQ(nullptr, DDS_SqlFilter_scan_buffer(noEnd, sizeof(noEnd), scanner));

    // The caller's buffer is read in place; a NUL inside bytes ends the input there.
    char own[] = {'y', ' ', '\0', '\0'};
    ASSERT_NE(nullptr, DDS_SqlFilter_scan_buffer(own, sizeof(own), scanner));
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_PATH_BEGIN, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(own, value.text);
    ASSERT_NE(nullptr, DDS_SqlFilter_scan_bytes("z\0w", 3, scanner));
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_PATH_BEGIN, DDS_SqlFilterlex(&value, scanner))
        << "a new buffer starts normal";
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_PATH_END, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_END, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_END, DDS_SqlFilterlex(&value, scanner)) << "the end stays the end";

    // A made buffer is empty until written, then read as written; the scanner frees it.
    EXPECT_EQ(nullptr, DDS_SqlFilter_create_buffer(SIZE_MAX, scanner));
    DDS_SqlFilterBuffer *made = DDS_SqlFilter_create_buffer(8, scanner);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_END, DDS_SqlFilterlex(&value, scanner));
    made = DDS_SqlFilter_create_buffer(8, scanner);
    ASSERT_NE(nullptr, made);
    memcpy(made->base, "x=12345", 8);
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_PATH_BEGIN, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_PATH_END, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_EQ, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_INT32_LITERAL, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(12345, value.int32_value);
    EXPECT_EQ(DDS_SQLFILTER_TOKEN_END, DDS_SqlFilterlex(&value, scanner));
    EXPECT_EQ(0, DDS_SqlFilterlex_destroy(scanner));
}

}  // namespace
