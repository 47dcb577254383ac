// $(NAME) expansion of element text over an environment the input chooses: values that name
// further variables, themselves or each other, names longer than any text holds, values longer
// than a text. The result is compared with a plain model of the same rules, so a reference
// expanded wrongly fails as surely as a read past a buffer.
//
// Input: lines. The first is the text (cut to the reader's 2047 characters); each further line
// "N=VALUE" sets the variable FZ_N to VALUE for this input only (N may be any run of characters
// without '='; an empty N sets FZ_). The seeds name their variables $(FZ_A), $(FZ_B), ...

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osapi/environment.h"
#include "xml/reader/helper.h"

namespace {

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

constexpr const char *PREFIX = "FZ_";

// The rules the expansion keeps, written the plain way over strings.
struct Model {
    std::string out;
    std::vector<std::string> names;  // being expanded
    int references = 0;

    bool append(const std::string &text) {
        out += text;
        return out.size() <= static_cast<size_t>(QAVXMLHelper_TEXT_MAX_LENGTH);
    }

    bool expand(const std::string &text) {
        size_t cursor = 0;
        for (;;) {
            const size_t reference = text.find("$(", cursor);
            const size_t close = reference == std::string::npos ? reference : text.find(')', reference + 2);
            if (close == std::string::npos) {
                return append(text.substr(cursor));
            }
            if (!append(text.substr(cursor, reference - cursor))) {
                return false;
            }
            const std::string name = text.substr(reference + 2, close - reference - 2);
            if (!variable(name)) {
                return false;
            }
            cursor = close + 1;
        }
    }

    bool variable(const std::string &name) {
        if (name.size() > static_cast<size_t>(QAVXMLHelper_NAME_MAX_LENGTH)) {
            return false;
        }
        for (const std::string &open : names) {
            if (open == name) {
                return false;
            }
        }
        if (names.size() >= static_cast<size_t>(QAVXMLHelper_EXPANSION_MAX_DEPTH) ||
            ++references > QAVXMLHelper_EXPANSION_MAX_REFERENCES) {
            return false;
        }
        const char *value = getenv(name.c_str());
        if (value == nullptr) {
            return true;
        }
        // The environment's values are read into a buffer of the configuration-text size.
        const std::string read(value, strnlen(value, QAVOsapi_CONFIG_TEXT_SIZE - 1));
        names.push_back(name);
        const bool expanded = expand(read);
        names.pop_back();
        return expanded;
    }
};

std::vector<std::string> splitLines(const std::string &input) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\n', start);
        lines.push_back(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // putenv and the text stop at a zero; the rest of such a line is not the input's to give.
    const std::string input(reinterpret_cast<const char *>(data),
                            strnlen(reinterpret_cast<const char *>(data), size));
    const std::vector<std::string> lines = splitLines(input);
    // putenv over buffers of this input's own, taken out again with unsetenv: setenv would keep a
    // copy of every value ever set, and a long run would grow by each.
    std::vector<std::vector<char>> entries;
    std::vector<std::string> set;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t equals = lines[i].find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string entry = PREFIX + lines[i];
        entries.emplace_back(entry.c_str(), entry.c_str() + entry.size() + 1);
        if (putenv(entries.back().data()) == 0) {
            set.push_back(PREFIX + lines[i].substr(0, equals));
        }
    }

    const std::string text = lines[0].substr(0, QAVXMLHelper_TEXT_MAX_LENGTH);
    // The reader's buffer, on the heap and of exactly its size so that a write past it is seen.
    std::vector<char> buffer(QAVXMLHelper_TEXT_MAX_LENGTH + 1, '\0');
    memcpy(buffer.data(), text.c_str(), text.size() + 1);
    char *result = QAVXMLHelper_expandEnvironmentVariables(buffer.data());

    Model model;
    const bool expected = text.find("$(") == std::string::npos || model.expand(text);
    check(strnlen(buffer.data(), buffer.size()) < buffer.size());
    if (expected) {
        check(result == buffer.data());
        check(text.find("$(") == std::string::npos ? buffer.data() == text : buffer.data() == model.out);
    } else {
        check(result == nullptr);
    }

    for (const std::string &name : set) {
        unsetenv(name.c_str());
    }
    return 0;
}
