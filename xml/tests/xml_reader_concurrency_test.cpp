#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xml/tests/xml_reader_fixture.h"

// Readers are used by one thread each, but every reader and every object takes its ordered-set
// nodes from one allocator of the process: readers in several threads must not disturb each
// other through it.
TEST(XmlReaderConcurrencyTest, ReadersInSeveralThreadsBuildTheirOwnTrees) {
    const char *dtd[] = {
        "<!ELEMENT root (item|group)*><!ATTLIST root name CDATA #IMPLIED>"
        "<!ELEMENT item (#PCDATA)><!ATTLIST item name CDATA #IMPLIED>"
        "<!ELEMENT group (item)*><!ATTLIST group name CDATA #IMPLIED>"};
    std::string document = "<root>";
    for (int i = 0; i < 40; ++i) {
        document += "<group name='g" + std::to_string(i % 7) + "'><item name='i" + std::to_string(i) +
                    "'>text</item><item>anonymous</item></group>";
    }
    document += "</root>";
    constexpr int THREADS = 4;
    constexpr int PARSES = 50;
    std::atomic<int> goodTrees{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            QAVXMLParser *reader = QAVXMLParser_new();
            std::vector<QAVXMLExtensionClass *> classes;
            if (reader != nullptr && TestVocabulary_register(reader, &classes)) {
                for (int p = 0; p < PARSES; ++p) {
                    const char *pieces[] = {document.c_str()};
                    QAVXMLObject *root = QAVXMLParser_parseFromString(reader, dtd, 1, pieces, 1, nullptr);
                    // Seven groups, continued by name, holding the forty named and forty unnamed items.
                    int items = 0;
                    for (QAVXMLObject *g = root != nullptr ? QAVXMLObject_getFirstChild(root) : nullptr;
                         g != nullptr; g = QAVXMLObject_getNextSibling(g)) {
                        items += QAVXMLObject_getChildCount(g);
                    }
                    if (root != nullptr && QAVXMLObject_getChildCount(root) == 7 && items == 80) {
                        ++goodTrees;
                    }
                    QAVXMLParser_freeDOM(reader, root);
                }
            }
            TestVocabulary_unregister(reader, &classes);
            QAVXMLParser_delete(reader);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(goodTrees.load(), THREADS * PARSES);
}
