// Thread settings and the event, receiver pool and database policies: CPU lists to the thread
// factory's bitmap and back (bounds, duplicates, rotation, malformed lists), the records'
// copies and equality, the initial and default values, the bounds with their exact warnings,
// and the lower-layer forms the participant is built from.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dds_c/dds_thread_qos.h"
#include "dds_c/qos/thread_settings_presentation.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/reda/weak_reference.h"
#include "platform/tests/log_capture.h"
#include "wire/netio/receiver.h"

namespace {

// Errors and warnings of the DDS module, every submodule.
struct DdsLog : LogCapture {
    // The mask asks for errors and warnings only. Tests open a capture after their set-up and just
    // before the call they examine, so that comparing lines() with an empty list also proves that
    // the call stayed silent.
    DdsLog() : LogCapture(&QAVLog_g_maskDds, QAVLog_LEVEL_ERROR | QAVLog_LEVEL_WARNING) {}
};

// A thread settings record that finalizes itself, whatever the test does to it.
struct Settings {
    DDS_ThreadSettings_t value;
    Settings() { DDS_ThreadSettings_t_initialize(&value); }
    // Delegates to the default constructor first, so the record is initialized before set touches
    // its list. The work sits in set because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    explicit Settings(const std::vector<DDS_Long> &cpus, DDS_Long rotation = 0) : Settings() {
        set(cpus, rotation);
    }
    // Releases the CPU list's buffer, so a test may leave early through an ASSERT without leaking
    // it.
    ~Settings() { DDS_ThreadSettings_t_finalize(&value); }
    // A member-wise copy would share the list's buffer, and both destructors would then finalize
    // it.
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    void set(const std::vector<DDS_Long> &cpus, DDS_Long rotation = 0) {
        const DDS_Long n = static_cast<DDS_Long>(cpus.size());
        // Length and maximum are both n, so the list has no spare room. If this fails, set returns
        // at once and the rotation keeps its earlier value.
        ASSERT_TRUE(DDS_LongSeq_ensure_length(&value.cpu_list, n, n));
        for (DDS_Long i = 0; i < n; ++i) {
            *DDS_LongSeq_get_reference(&value.cpu_list, i) = cpus[static_cast<size_t>(i)];
        }
        value.cpu_rotation = rotation;
    }
};

// Copies the elements out in their order, duplicates included, so that a failed comparison prints
// the whole list and a wrong order counts as a difference.
std::vector<DDS_Long> listOf(DDS_LongSeq *seq) {
    std::vector<DDS_Long> out;
    for (DDS_Long i = 0; i < DDS_LongSeq_get_length(seq); ++i) {
        out.push_back(DDS_LongSeq_get(seq, i));
    }
    return out;
}

// The bitmap a list of CPUs (all in range) should give.
QAVOsapiCpuBitmap bitmapOf(const std::vector<int> &cpus, int32_t rotation, int32_t count) {
    // Value initialization zeroes every word, the reserved one too, which the byte comparison in
    // the list tests depends on.
    QAVOsapiCpuBitmap bitmap{};
    for (int cpu : cpus) {
        // CPU n is bit n % 32 of word n / 32: CPU 33 is bit 1 of word 1, CPU 1023 bit 31 of word
        // 31. The shifted 1 is unsigned because bit 31 would not fit a signed int. A CPU outside 0
        // to 1023 would index past the words, so callers pass none.
        bitmap.cpuBits[cpu / 32] |= 1u << (cpu % 32);
    }
    bitmap.cpuRotation = rotation;
    // The count is taken as given, not derived from the CPUs, so that a test can build a bitmap
    // whose count contradicts its bits.
    bitmap.cpuCount = count;
    return bitmap;
}

// Spells a bitmap out, so that a failed comparison names the CPUs instead of dumping words. The
// CPUs come out in ascending order whatever order they were set in, and the rotation, count and
// reserved words follow.
std::string bitmapText(const QAVOsapiCpuBitmap &bitmap) {
    std::string text = "cpus";
    for (int cpu = 0; cpu < 1024; ++cpu) {
        if ((bitmap.cpuBits[cpu / 32] >> (cpu % 32)) & 1u) {
            text += " " + std::to_string(cpu);
        }
    }
    return text + " rotation " + std::to_string(bitmap.cpuRotation) + " count " +
           std::to_string(bitmap.cpuCount) + " reserved " + std::to_string(bitmap.reserved);
}

// Log lines open with the name of the reporting method and a colon. The two conversions have
// different prefixes, so an expected line also pins which of them reported.
const std::string TO_BITMAP = "DDS_ThreadSettings_CpuListToBitmap:";
const std::string FROM_BITMAP = "DDS_ThreadSettings_CpuListFromBitmap:";

// The index is the entry's position in the list as passed, not among the accepted CPUs: in {3, 1,
// 3, 2000, -5} the entry 2000 is reported as cpu_list[3] and -5 as cpu_list[4].
std::string outOfRange(int index, long long cpu) {
    return TO_BITMAP + "ERROR: Bad parameter: cpu_list[" + std::to_string(index) + "] is " +
           std::to_string(cpu) + ", not a CPU from 0 to 1023\n";
}

// ---- CPU list to bitmap ----

struct ToBitmapCase {
    const char *name;
    std::vector<DDS_Long> list;
    // Handed to the conversion as an argument of its own; the rotation inside the settings record
    // stays 0 in this test.
    DDS_Long rotation;
    // Compared even where the result is an error, because the conversion fills the bitmap with
    // whatever it could accept.
    QAVOsapiCpuBitmap expected;
    DDS_ReturnCode_t result;
    // The complete lines in the order they are logged; an empty list means that nothing may be
    // logged.
    std::vector<std::string> log;
};

// A bad entry costs only itself: the conversion carries on, sets the other CPUs and still returns
// BAD_PARAMETER. From {3, 1, 3, 2000, -5} it sets bits 1 and 3, counts 2 because the second 3 adds
// nothing, and logs one line for each of the last two entries. A rotation other than 0 or 1 is
// likewise reported and replaced by 0, while the CPUs are kept.
TEST(ThreadSettingsCpuBitmap, ListsBecomeBitmapsWithEveryEntryBounded) {
    const std::vector<ToBitmapCase> cases = {
        {"empty list", {}, 0, bitmapOf({}, 0, 0), DDS_RETCODE_OK, {}},
        {"word edges and the last CPU",
         {0, 31, 32, 63, 1023},
         1,
         bitmapOf({0, 31, 32, 63, 1023}, 1, 5),
         DDS_RETCODE_OK,
         {}},
        {"duplicates count once", {5, 5, 700, 5}, 0, bitmapOf({5, 700}, 0, 2), DDS_RETCODE_OK, {}},
        {"entries outside 0..1023 are left out and reported",
         {3, 1, 3, 2000, -5},
         0,
         bitmapOf({1, 3}, 0, 2),
         DDS_RETCODE_BAD_PARAMETER,
         {outOfRange(3, 2000), outOfRange(4, -5)}},
        {"first CPU past the bitmap",
         {1024},
         0,
         bitmapOf({}, 0, 0),
         DDS_RETCODE_BAD_PARAMETER,
         {outOfRange(0, 1024)}},
        {"extreme numbers",
         {INT_MIN, INT_MAX, 7},
         1,
         bitmapOf({7}, 1, 1),
         DDS_RETCODE_BAD_PARAMETER,
         {outOfRange(0, INT_MIN), outOfRange(1, INT_MAX)}},
        {"rotation other than 0 and 1",
         {2},
         2,
         bitmapOf({2}, 0, 1),
         DDS_RETCODE_BAD_PARAMETER,
         {TO_BITMAP + "ERROR: Bad parameter: rotation\n"}},
        {"negative rotation",
         {},
         -1,
         bitmapOf({}, 0, 0),
         DDS_RETCODE_BAD_PARAMETER,
         {TO_BITMAP + "ERROR: Bad parameter: rotation\n"}},
    };
    for (const ToBitmapCase &c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings(c.list);
        QAVOsapiCpuBitmap bitmap;
        memset(&bitmap, 0xA5, sizeof(bitmap));  // every word, the reserved one too, must be rewritten
        // Opened after the settings are filled, so only the conversion's own lines are compared.
        DdsLog log;
        EXPECT_EQ(DDS_ThreadSettings_CpuListToBitmap(&bitmap, &settings.value.cpu_list, c.rotation),
                  c.result);
        EXPECT_EQ(bitmapText(bitmap), bitmapText(c.expected));
        // The text comparison comes first for its readable failure; this one then covers every
        // byte of the structure, including anything the text does not show.
        EXPECT_EQ(memcmp(&bitmap, &c.expected, sizeof(bitmap)), 0);
        EXPECT_EQ(log.lines(), c.log);
    }
}

// The sequence structures are filled in by hand, because the broken states wanted here are not
// ones the tests' usual sequence calls produce. A list refused for its shape gives an empty bitmap
// and a single line with its length and maximum, unlike a bad entry, which leaves the good ones in
// place.
TEST(ThreadSettingsCpuBitmap, MalformedListsAreRefusedWithoutBeingRead) {
    // Two real elements behind a claimed length of 1000: a conversion that trusted the length
    // would read far past this array.
    DDS_Long room[2] = {1, 2};
    DDS_Long element = 5;
    // A discontiguous buffer holds pointers to the elements. With length 2 the null second pointer
    // is reached and the list is refused; with length 1 it lies beyond the end, and CPU 5 is
    // accepted.
    DDS_Long *elements[2] = {&element, nullptr};
    struct Case {
        const char *name;
        DDS_LongSeq list;
        DDS_ReturnCode_t result;
        QAVOsapiCpuBitmap expected;
        std::vector<std::string> log;
    };
    // {owned, contiguous, discontiguous, maximum, length, magic, tokens, pointers flag}
    const std::vector<Case> cases = {
        {"length beyond the room",
         {DDS_BOOLEAN_FALSE, room, nullptr, 2, 1000, DDS_SEQUENCE_MAGIC_NUMBER, nullptr, nullptr,
          DDS_BOOLEAN_TRUE},
         DDS_RETCODE_BAD_PARAMETER,
         bitmapOf({}, 0, 0),
         {TO_BITMAP + "ERROR: Bad parameter: cpu_list of length 1000 in room for 2\n"}},
        {"negative length",
         {DDS_BOOLEAN_FALSE, room, nullptr, 2, -3, DDS_SEQUENCE_MAGIC_NUMBER, nullptr, nullptr,
          DDS_BOOLEAN_TRUE},
         DDS_RETCODE_BAD_PARAMETER,
         bitmapOf({}, 0, 0),
         {TO_BITMAP + "ERROR: Bad parameter: cpu_list of length -3 in room for 2\n"}},
        {"a length without a buffer",
         {DDS_BOOLEAN_FALSE, nullptr, nullptr, 2, 2, DDS_SEQUENCE_MAGIC_NUMBER, nullptr, nullptr,
          DDS_BOOLEAN_TRUE},
         DDS_RETCODE_BAD_PARAMETER,
         bitmapOf({}, 0, 0),
         {TO_BITMAP + "ERROR: Bad parameter: cpu_list of length 2 in room for 2\n"}},
        {"a lent element missing",
         {DDS_BOOLEAN_FALSE, nullptr, elements, 2, 2, DDS_SEQUENCE_MAGIC_NUMBER, nullptr, nullptr,
          DDS_BOOLEAN_TRUE},
         DDS_RETCODE_BAD_PARAMETER,
         bitmapOf({}, 0, 0),
         {TO_BITMAP + "ERROR: Bad parameter: cpu_list of length 2 in room for 2\n"}},
        {"lent elements all there",
         {DDS_BOOLEAN_FALSE, nullptr, elements, 2, 1, DDS_SEQUENCE_MAGIC_NUMBER, nullptr, nullptr,
          DDS_BOOLEAN_TRUE},
         DDS_RETCODE_OK,
         bitmapOf({5}, 0, 1),
         {}},
        {"never initialized reads as empty",
         {DDS_BOOLEAN_FALSE, room, nullptr, 2, 77, 0, nullptr, nullptr, DDS_BOOLEAN_TRUE},
         DDS_RETCODE_OK,
         bitmapOf({}, 0, 0),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QAVOsapiCpuBitmap bitmap{};
        DdsLog log;
        EXPECT_EQ(DDS_ThreadSettings_CpuListToBitmap(&bitmap, &c.list, 0), c.result);
        EXPECT_EQ(bitmapText(bitmap), bitmapText(c.expected));
        EXPECT_EQ(log.lines(), c.log);
    }
}

// ---- bitmap to CPU list ----

struct FromBitmapCase {
    const char *name;
    // Built with bitmapOf, whose count and rotation can be set to values that do not fit the bits.
    QAVOsapiCpuBitmap bitmap;
    // The list and the rotation expected afterwards, also where the result is an error.
    std::vector<DDS_Long> list;
    DDS_Long rotation;
    DDS_ReturnCode_t result;
    std::vector<std::string> log;
};

// The list comes out in ascending CPU order, whatever order the bits were set in: 1023, 64, 0 and
// 33 give {0, 33, 64, 1023}. The count word only decides whether there is a list at all. With bits
// 4 and 9 but a count of 0, both list and rotation come back empty and 0; with three bits and a
// count of 1, all three CPUs come back. A rotation word of 7 is reported and read as 0, and the
// list is still filled.
TEST(ThreadSettingsCpuBitmap, BitmapsBecomeSortedListsAndRotations) {
    const std::vector<FromBitmapCase> cases = {
        {"no CPUs", bitmapOf({}, 1, 0), {}, 0, DDS_RETCODE_OK, {}},
        {"a count of 0 means no list, whatever the bits", bitmapOf({4, 9}, 1, 0), {}, 0, DDS_RETCODE_OK, {}},
        {"ascending across words",
         bitmapOf({1023, 64, 0, 33}, 1, 4),
         {0, 33, 64, 1023},
         1,
         DDS_RETCODE_OK,
         {}},
        {"the bits, not the count word, give the length",
         bitmapOf({2, 3, 4}, 0, 1),
         {2, 3, 4},
         0,
         DDS_RETCODE_OK,
         {}},
        {"bad rotation word",
         bitmapOf({6}, 7, 1),
         {6},
         0,
         DDS_RETCODE_BAD_PARAMETER,
         {FROM_BITMAP + "ERROR: Bad parameter: rotation\n"}},
    };
    for (const FromBitmapCase &c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings({9, 9, 9, 9, 9, 9, 9, 9}, 1);  // a longer list and a rotation, both replaced
        DdsLog log;
        EXPECT_EQ(DDS_ThreadSettings_CpuListFromBitmap(&c.bitmap, &settings.value.cpu_list,
                                                       &settings.value.cpu_rotation),
                  c.result);
        // Eight entries were there before, so this also shows that the length shrinks to the CPUs
        // received and that no old 9 is left behind.
        EXPECT_EQ(listOf(&settings.value.cpu_list), c.list);
        EXPECT_EQ(settings.value.cpu_rotation, c.rotation);
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST(ThreadSettingsCpuBitmap, EveryCpuSurvivesTheRoundTrip) {
    std::vector<DDS_Long> all;
    // Filled downwards from 1023, so that the list that comes back can equal it only after
    // reversal, which shows that the order comes from the bitmap and not from the input.
    for (DDS_Long cpu = 1023; cpu >= 0; --cpu) {
        all.push_back(cpu);
    }
    Settings settings(all, 1);
    QAVOsapiCpuBitmap bitmap{};
    ASSERT_EQ(DDS_ThreadSettings_CpuListToBitmap(&bitmap, &settings.value.cpu_list, 1), DDS_RETCODE_OK);
    EXPECT_EQ(bitmap.cpuCount, 1024);
    for (uint32_t word : bitmap.cpuBits) {
        // 1024 CPUs over words of 32 bits: with all of them set, no bit in any word may be clear.
        EXPECT_EQ(word, 0xffffffffu);
    }
    Settings back;  // an empty list: grown to exactly the CPUs it receives
    ASSERT_EQ(DDS_ThreadSettings_CpuListFromBitmap(&bitmap, &back.value.cpu_list, &back.value.cpu_rotation),
              DDS_RETCODE_OK);
    // The maximum, not just the length, is 1024: the list is sized to the number of CPUs found,
    // without spare room.
    EXPECT_EQ(DDS_LongSeq_get_maximum(&back.value.cpu_list), 1024);
    // The input ran from 1023 down to 0, so its reverse is the ascending list expected back.
    std::vector<DDS_Long> ascending(all.rbegin(), all.rend());
    EXPECT_EQ(listOf(&back.value.cpu_list), ascending);
    EXPECT_EQ(back.value.cpu_rotation, 1);
}

// A sequence on a loaned buffer cannot be grown, so three CPUs for two places have to fail as a
// whole. The list stays at length 0, with no partial result in it.
TEST(ThreadSettingsCpuBitmap, ALentListTooShortIsRefusedAndNotOverrun) {
    // The value -7 is not a CPU number, so a write into the guard word would show.
    DDS_Long lent[3] = {-7, -7, -7};
    DDS_LongSeq list = DDS_SEQUENCE_INITIALIZER;
    // The arguments after the buffer are the length, 0, and the maximum, 2, although the array has
    // three elements.
    ASSERT_TRUE(DDS_LongSeq_loan_contiguous(&list, lent, 0, 2));  // room for two; the third word guards
    const QAVOsapiCpuBitmap bitmap = bitmapOf({1, 2, 3}, 0, 3);
    DDS_Long rotation = 5;
    {
        DdsLog log;
        EXPECT_EQ(DDS_ThreadSettings_CpuListFromBitmap(&bitmap, &list, &rotation),
                  DDS_RETCODE_OUT_OF_RESOURCES);
        // Asks only that this line is among those logged; further lines from the failing sequence
        // call would not matter.
        EXPECT_TRUE(log.contains(FROM_BITMAP + "ERROR: Failed to set cpu_list\n")) << log.text();
    }
    EXPECT_EQ(lent[2], -7);
    EXPECT_EQ(DDS_LongSeq_get_length(&list), 0);
    // Takes the array back from the sequence before both go out of scope.
    EXPECT_TRUE(DDS_LongSeq_unloan(&list));
}

// ---- the record ----

TEST(ThreadSettings, CopyIsDeepAndKeepsTheDestinationsOwnBuffer) {
    // The source has two CPUs and the target below five places, so the copy fits the target's
    // existing buffer and has no need to allocate.
    Settings source({4, 2}, 1);
    source.value.mask = DDS_THREAD_SETTINGS_STDIO | DDS_THREAD_SETTINGS_REALTIME_PRIORITY;
    source.value.priority = DDS_THREAD_PRIORITY_HIGH;
    source.value.stack_size = 65536;
    Settings target({1, 1, 1, 1, 1});
    // The address is noted before the copy; finding it unchanged afterwards shows that the
    // target's buffer was reused, neither replaced nor swapped for the source's.
    const DDS_Long *targetBuffer = DDS_LongSeq_get_contiguous_bufferI(&target.value.cpu_list);

    ASSERT_EQ(DDS_ThreadSettings_t_copy(&target.value, &source.value), &target.value);
    // The two flags set in the source combine to 0xA.
    EXPECT_EQ(target.value.mask, 0xAu);
    EXPECT_EQ(target.value.priority, 3);
    EXPECT_EQ(target.value.stack_size, 65536);
    EXPECT_EQ(target.value.cpu_rotation, 1);
    // The order 4, 2 is kept: a copy does not sort, unlike the way through the bitmap. The
    // target's length drops from 5 to 2.
    EXPECT_EQ(listOf(&target.value.cpu_list), (std::vector<DDS_Long>{4, 2}));
    EXPECT_EQ(DDS_LongSeq_get_contiguous_bufferI(&target.value.cpu_list), targetBuffer);
    *DDS_LongSeq_get_reference(&source.value.cpu_list, 0) = 99;
    // The source's first entry has just become 99. The target still reads 4, so the two lists
    // share no memory.
    EXPECT_EQ(DDS_LongSeq_get(&target.value.cpu_list, 0), 4);
    EXPECT_TRUE(DDS_ThreadSettings_is_equalI(&target.value, &target.value));
}

// One capture spans all the calls, and its lines are compared as a single list at the end, so the
// order of the calls below is the order of the expected lines. A call added here needs its line at
// the matching place.
TEST(ThreadSettings, NullArgumentsAndALentListAreReportedByName) {
    Settings settings;
    DdsLog log;
    EXPECT_EQ(DDS_ThreadSettings_t_copy(nullptr, &settings.value), nullptr);
    EXPECT_EQ(DDS_ThreadSettings_t_copy(&settings.value, nullptr), nullptr);
    DDS_EventQosPolicy event = DDS_EventQosPolicy_INITIALIZER;
    EXPECT_EQ(DDS_EventQosPolicy_copy(&event, nullptr), nullptr);
    // With both arguments null only self is reported, so the destination is checked before the
    // source and the first fault ends the call.
    EXPECT_EQ(DDS_DatabaseQosPolicy_copy(nullptr, nullptr), nullptr);

    DDS_Long lent[2] = {3, 4};
    DDS_ThreadSettings_t borrowed = DDS_ThreadSettings_t_INITIALIZER;
    // Length and maximum are both 2, on an array of the test's own that the sequence does not own.
    ASSERT_TRUE(DDS_LongSeq_loan_contiguous(&borrowed.cpu_list, lent, 2, 2));
    DDS_ThreadSettings_t_finalize(&borrowed);  // the lender's buffer stays lent
    // The loan is still in place after the refused finalize, so the sequence still points at the
    // array.
    EXPECT_EQ(DDS_LongSeq_get_contiguous_bufferI(&borrowed.cpu_list), lent);

    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DDS_ThreadSettings_t_copy:ERROR: Bad parameter: self\n",
                               "DDS_ThreadSettings_t_copy:ERROR: Bad parameter: from\n",
                               "DDS_EventQosPolicy_copy:ERROR: Bad parameter: src\n",
                               "DDS_DatabaseQosPolicy_copy:ERROR: Bad parameter: self\n",
                               "DDS_ThreadSettings_t_finalize:ERROR: Sequence does not own element buffer\n",
                           }));
    // The loan is ended by hand, because finalize refused to do it.
    EXPECT_TRUE(DDS_LongSeq_unloan(&borrowed.cpu_list));
}

// Two lists are equal when they have the same length and name the same CPUs, in any order. {1, 1}
// and {1} name the same CPU but have lengths 2 and 1, so they differ, although both would give the
// same bitmap. The rotation is compared too, even where both lists are empty only if they agree on
// it.
TEST(ThreadSettings, EqualityComparesTheCpusAsASetOfTheSameLength) {
    struct Case {
        const char *name;
        std::vector<DDS_Long> left;
        DDS_Long leftRotation;
        std::vector<DDS_Long> right;
        DDS_Long rightRotation;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same CPUs in another order", {1, 2}, 0, {2, 1}, 0, true},
        {"a duplicate makes the list longer", {1, 1}, 0, {1}, 0, false},
        {"same length, other CPUs", {1, 2}, 0, {1, 3}, 0, false},
        {"rotation differs", {1}, 0, {1}, 1, false},
        {"both empty", {}, 1, {}, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings left(c.left, c.leftRotation);
        Settings right(c.right, c.rightRotation);
        EXPECT_EQ(DDS_ThreadSettings_is_equalI(&left.value, &right.value) != 0, c.equal);
        // Asked the other way round as well, since a check that only looks up the left list's CPUs
        // in the right one could depend on the order of the arguments.
        EXPECT_EQ(DDS_ThreadSettings_is_equalI(&right.value, &left.value) != 0, c.equal);
    }
    Settings base({1});
    Settings other({1});
    other.value.mask = 1;
    EXPECT_FALSE(DDS_ThreadSettings_is_equalI(&base.value, &other.value));
    // Each field goes back to 0 before the next one changes, so that every check below hangs on
    // one field alone.
    other.value.mask = 0;
    other.value.priority = -2;
    EXPECT_FALSE(DDS_ThreadSettings_is_equalI(&base.value, &other.value));
    other.value.priority = 0;
    other.value.stack_size = 1;
    EXPECT_FALSE(DDS_ThreadSettings_is_equalI(&base.value, &other.value));
}

// ---- initial values and defaults ----

void expectThread(const DDS_ThreadSettings_t &thread, DDS_UnsignedLong mask, DDS_Long priority) {
    EXPECT_EQ(thread.mask, mask);
    EXPECT_EQ(thread.priority, priority);
    EXPECT_EQ(thread.stack_size, 0);
    EXPECT_EQ(thread.cpu_list.length, 0);
    // An empty list must still be a usable one: it owns its buffer and carries the magic number,
    // so it can be grown and finalized without further preparation.
    EXPECT_EQ(thread.cpu_list.owned, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(thread.cpu_list.init_magic, static_cast<DDS_UnsignedLong>(DDS_SEQUENCE_MAGIC_NUMBER));
    EXPECT_EQ(thread.cpu_rotation, 0);
}

// A C structure has no operator==, so both parts are compared; spans that are equal in time but
// split differently would count as different.
bool sameSpan(const DDS_Duration_t &a, const DDS_Duration_t &b) {
    return a.sec == b.sec && a.nanosec == b.nanosec;
}

// Element 0 of each pair comes from initialize and element 1 from get_default. Their thread
// settings are checked one by one, and everything else runs through one loop, so a value that
// differed between the two would fail there.
TEST(ThreadQosDefaults, InitialValuesAndDefaultsDifferOnlyInTheThreads) {
    DDS_EventQosPolicy event[2];
    DDS_ReceiverPoolQosPolicy receiver[2];
    DDS_DatabaseQosPolicy database[2];
    // Filled with a non-zero pattern first, so that a field which initialize or get_default leaves
    // unwritten shows up as garbage and not as an accidental 0.
    memset(event, 0x5a, sizeof(event));
    memset(receiver, 0x5a, sizeof(receiver));
    memset(database, 0x5a, sizeof(database));
    DDS_EventQosPolicy_initialize(&event[0]);
    DDS_EventQosPolicy_get_default(&event[1]);
    DDS_ReceiverPoolQosPolicy_initialize(&receiver[0]);
    DDS_ReceiverPoolQosPolicy_get_default(&receiver[1]);
    DDS_DatabaseQosPolicy_initialize(&database[0]);
    DDS_DatabaseQosPolicy_get_default(&database[1]);

    // The initial threads are all 0 and 0. The defaults differ by policy: the event thread runs at
    // priority -2, the receive threads at 2 and the database thread at -3.
    expectThread(event[0].thread, 0, 0);
    expectThread(event[1].thread, 0x3, -2);
    expectThread(receiver[0].thread, 0, 0);
    expectThread(receiver[1].thread, 0x3, 2);
    expectThread(database[0].thread, 0, 0);
    expectThread(database[1].thread, 0x2, -3);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "initial" : "default");
        EXPECT_EQ(event[i].initial_count, 256);
        // For the maxima of all three policies -1 means no limit, which is why it may stand below
        // the initial count.
        EXPECT_EQ(event[i].max_count, -1);
        EXPECT_EQ(receiver[i].initial_receive_threads, 4);
        EXPECT_EQ(receiver[i].max_receive_threads, -1);
        EXPECT_EQ(receiver[i].buffer_size, 9216);
        EXPECT_EQ(receiver[i].buffer_alignment, 16);
        EXPECT_EQ(receiver[i].use_receive_threads, DDS_BOOLEAN_TRUE);
        EXPECT_TRUE(sameSpan(database[i].shutdown_timeout, {15, 0}));
        EXPECT_TRUE(sameSpan(database[i].cleanup_period, {61, 0}));
        EXPECT_TRUE(sameSpan(database[i].shutdown_cleanup_period, {1, 0}));
        EXPECT_EQ(database[i].initial_records, 1024);
        EXPECT_EQ(database[i].max_skiplist_level, 7);
        EXPECT_EQ(database[i].table_allocation_block_size, 48);
        EXPECT_EQ(database[i].max_weak_references, -1);
        EXPECT_EQ(database[i].initial_weak_references, 2049);
        // Both sets of values have to pass the policies' own checks, which the bounds tests build
        // on: they start from the defaults and break one thing at a time.
        EXPECT_TRUE(DDS_EventQosPolicy_is_consistentI(&event[i]));
        EXPECT_TRUE(DDS_ReceiverPoolQosPolicy_is_consistentI(&receiver[i]));
        EXPECT_TRUE(DDS_DatabaseQosPolicy_is_consistentI(&database[i]));
        DDS_EventQosPolicy_finalize(&event[i]);
        DDS_ReceiverPoolQosPolicy_finalize(&receiver[i]);
        DDS_DatabaseQosPolicy_finalize(&database[i]);
    }
}

// ---- bounds ----

template <class Policy>
struct BoundCase {
    const char *name;
    // A plain function pointer, so the lambdas in the tables must not capture anything.
    void (*change)(Policy *);
    const char *warning;  // nullptr: consistent
};

// Runs one table of cases against one policy's consistency check. The verdict and the complete log
// are both compared: a consistent policy must log nothing, an inconsistent one exactly one
// warning, prefixed with the name passed as method.
template <class Policy>
void checkBounds(const std::vector<BoundCase<Policy>> &cases, void (*getDefault)(Policy *),
                 DDS_Boolean (*isConsistent)(const Policy *), void (*finalize)(Policy *),
                 const std::string &method) {
    for (const BoundCase<Policy> &c : cases) {
        SCOPED_TRACE(c.name);
        Policy policy;
        // Every case starts from fresh defaults, so a change made by one case cannot reach the
        // next, and the values a case does not mention are valid.
        getDefault(&policy);
        c.change(&policy);
        DdsLog log;
        EXPECT_EQ(isConsistent(&policy) != 0, c.warning == nullptr);
        const std::vector<std::string> expected =
            c.warning == nullptr ? std::vector<std::string>{}
                                 : std::vector<std::string>{method + ":" + c.warning + "\n"};
        EXPECT_EQ(log.lines(), expected);
        finalize(&policy);
    }
}

// The initial count may run from 1 to 1000000, the maximum over the same range or be -1. The
// maximum's own range is checked before the pair: 0 and -2 are also below the default initial
// count of 256, yet the warning names max_count alone. 255 is in range and fails only against the
// 256; 256 itself passes.
TEST(ThreadQosBounds, EventCountsAndTheirOrder) {
    using P = DDS_EventQosPolicy;
    const std::vector<BoundCase<P>> cases = {
        {"initial 1, max unlimited", [](P *p) { p->initial_count = 1; }, nullptr},
        {"initial 0", [](P *p) { p->initial_count = 0; }, "inconsistent QoS policy: initial_count"},
        {"initial past a million", [](P *p) { p->initial_count = 1000001; },
         "inconsistent QoS policy: initial_count"},
        {"max a million", [](P *p) { p->max_count = 1000000; }, nullptr},
        {"max 0", [](P *p) { p->max_count = 0; }, "inconsistent QoS policy: max_count"},
        {"max -2", [](P *p) { p->max_count = -2; }, "inconsistent QoS policy: max_count"},
        {"max below initial", [](P *p) { p->max_count = 255; },
         "inconsistent QoS policies: max_count and initial_count"},
        {"max equal to initial", [](P *p) { p->max_count = 256; }, nullptr},
    };
    checkBounds<P>(cases, DDS_EventQosPolicy_get_default, DDS_EventQosPolicy_is_consistentI,
                   DDS_EventQosPolicy_finalize, "DDS_EventQosPolicy_is_consistentI");
}

// Here the pair is checked before the maximum's own range. -2 is below the 4 initial threads and
// is not the unlimited -1, so the warning names both fields; 10001 is no smaller than 4, passes
// the pair and fails on its range.
TEST(ThreadQosBounds, ReceiverPoolThreadsBuffersAndAlignment) {
    using P = DDS_ReceiverPoolQosPolicy;
    // The alignment must be a power of two from 1 to 1024. 24 is 16 + 8 and fails for its two
    // bits, 2048 for its size. INT_MIN has a single bit set as well, so a test for one bit alone
    // would let it through; the lower bound is what refuses it. The warning says alignment, not
    // buffer_alignment.
    const std::vector<BoundCase<P>> cases = {
        {"initial 0", [](P *p) { p->initial_receive_threads = 0; },
         "inconsistent QoS policy: initial_receive_threads"},
        {"initial past 10000", [](P *p) { p->initial_receive_threads = 10001; },
         "inconsistent QoS policy: initial_receive_threads"},
        {"max -1 with any initial", [](P *p) { p->initial_receive_threads = 10000; }, nullptr},
        {"max 3 with 4 initial", [](P *p) { p->max_receive_threads = 3; },
         "inconsistent QoS policies: initial_receive_threads and max_receive_threads"},
        {"max past 10000", [](P *p) { p->max_receive_threads = 10001; },
         "inconsistent QoS policy: max_receive_threads"},
        {"max -2 is checked as a pair first", [](P *p) { p->max_receive_threads = -2; },
         "inconsistent QoS policies: initial_receive_threads and max_receive_threads"},
        {"buffer 0", [](P *p) { p->buffer_size = 0; }, "inconsistent QoS policy: buffer_size"},
        {"buffer 1 GiB", [](P *p) { p->buffer_size = 0x40000000; }, nullptr},
        {"buffer past 1 GiB", [](P *p) { p->buffer_size = 0x40000001; },
         "inconsistent QoS policy: buffer_size"},
        {"alignment 1", [](P *p) { p->buffer_alignment = 1; }, nullptr},
        {"alignment 1024", [](P *p) { p->buffer_alignment = 1024; }, nullptr},
        {"alignment 24", [](P *p) { p->buffer_alignment = 24; }, "inconsistent QoS policy: alignment"},
        {"alignment 2048", [](P *p) { p->buffer_alignment = 2048; }, "inconsistent QoS policy: alignment"},
        {"alignment 0", [](P *p) { p->buffer_alignment = 0; }, "inconsistent QoS policy: alignment"},
        {"alignment INT_MIN", [](P *p) { p->buffer_alignment = INT_MIN; },
         "inconsistent QoS policy: alignment"},
    };
    checkBounds<P>(cases, DDS_ReceiverPoolQosPolicy_get_default, DDS_ReceiverPoolQosPolicy_is_consistentI,
                   DDS_ReceiverPoolQosPolicy_finalize, "DDS_ReceiverPoolQosPolicy_is_consistentI");
}

// The three spans have rules of their own: the shutdown timeout may be infinite, the cleanup
// period may not and ends at one year, and the shutdown cleanup period may be zero.
TEST(ThreadQosBounds, DatabaseSpansCountsAndWeakReferences) {
    using P = DDS_DatabaseQosPolicy;
    // With 2049 initial weak references by default, a maximum of 2048 or 0 fails as a pair, while
    // -2 and 100000001 are named on their own. So 0 counts as too small for the initial number,
    // not as out of range.
    const std::vector<BoundCase<P>> cases = {
        {"infinite shutdown timeout",
         [](P *p) {
             // Both parts at 0x7fffffff form the infinite duration. The same value is refused for
             // the cleanup period further down.
             p->shutdown_timeout = {0x7fffffff, 0x7fffffffu};
         },
         nullptr},
        {"negative shutdown timeout",
         [](P *p) {
             p->shutdown_timeout = {-1, 0};
         },
         "inconsistent QoS policy: shutdown_timeout"},
        {"infinite cleanup period",
         [](P *p) {
             p->cleanup_period = {0x7fffffff, 0x7fffffffu};
         },
         "inconsistent QoS policy: cleanup_period"},
        {"cleanup period one year",
         [](P *p) {
             // 365 days of 86400 seconds make 31536000. The bound is inclusive, and the next case
             // goes a single nanosecond past it.
             p->cleanup_period = {31536000, 0};
         },
         nullptr},
        {"cleanup period past a year",
         [](P *p) {
             p->cleanup_period = {31536000, 1};
         },
         "inconsistent QoS policy: cleanup_period"},
        {"zero shutdown cleanup period",
         [](P *p) {
             p->shutdown_cleanup_period = {0, 0};
         },
         nullptr},
        {"negative shutdown cleanup period",
         [](P *p) {
             // Seconds and nanoseconds add up: -1 s and 999999999 ns make one nanosecond less than
             // zero, which is still negative.
             p->shutdown_cleanup_period = {-1, 999999999};
         },
         "inconsistent QoS policy: shutdown_cleanup_period"},
        {"no records", [](P *p) { p->initial_records = 0; }, "inconsistent QoS policy: initial_records"},
        {"skiplist level 31", [](P *p) { p->max_skiplist_level = 31; }, nullptr},
        {"skiplist level 32", [](P *p) { p->max_skiplist_level = 32; },
         "inconsistent QoS policy: max_skiplist_level"},
        {"skiplist level 0", [](P *p) { p->max_skiplist_level = 0; },
         "inconsistent QoS policy: max_skiplist_level"},
        {"block size past ten million", [](P *p) { p->table_allocation_block_size = 10000001; },
         "inconsistent QoS policy: table_allocation_block_size"},
        {"no initial weak references", [](P *p) { p->initial_weak_references = 0; },
         "inconsistent QoS policy: initial_weak_references"},
        {"max weak references below initial", [](P *p) { p->max_weak_references = 2048; },
         "inconsistent QoS policies: initial_weak_references and max_weak_references"},
        {"max weak references 0", [](P *p) { p->max_weak_references = 0; },
         "inconsistent QoS policies: initial_weak_references and max_weak_references"},
        {"max weak references -2", [](P *p) { p->max_weak_references = -2; },
         "inconsistent QoS policy: max_weak_references"},
        {"max weak references past a hundred million", [](P *p) { p->max_weak_references = 100000001; },
         "inconsistent QoS policy: max_weak_references"},
        {"the first broken rule is the one named",
         [](P *p) {
             // Two fields are broken here, but only one line is expected: the check stops at its
             // first finding, and initial_records comes before max_skiplist_level.
             p->initial_records = 0;
             p->max_skiplist_level = 99;
         },
         "inconsistent QoS policy: initial_records"},
    };
    checkBounds<P>(cases, DDS_DatabaseQosPolicy_get_default, DDS_DatabaseQosPolicy_is_consistentI,
                   DDS_DatabaseQosPolicy_finalize, "DDS_DatabaseQosPolicy_is_consistentI");
}

// ---- copies and equality of the policies ----

TEST(ThreadQosPolicies, CopyCarriesEveryFieldAndADeepCpuList) {
    // The source gets values other than the defaults in a span, in a count and in the CPU list, so
    // that the equality check after the copy has something to miss if a field were left out.
    DDS_DatabaseQosPolicy source;
    DDS_DatabaseQosPolicy_get_default(&source);
    source.cleanup_period = {5, 7};
    source.max_weak_references = 4096;
    ASSERT_TRUE(DDS_LongSeq_ensure_length(&source.thread.cpu_list, 2, 2));
    *DDS_LongSeq_get_reference(&source.thread.cpu_list, 0) = 8;
    *DDS_LongSeq_get_reference(&source.thread.cpu_list, 1) = 9;
    DDS_DatabaseQosPolicy target;
    DDS_DatabaseQosPolicy_initialize(&target);
    // Shows that the comparison can tell the two apart before the copy, without which the success
    // after it would prove little.
    EXPECT_FALSE(DDS_DatabaseQosPolicy_is_equalI(&source, &target));

    ASSERT_EQ(DDS_DatabaseQosPolicy_copy(&target, &source), &target);
    EXPECT_TRUE(DDS_DatabaseQosPolicy_is_equalI(&source, &target));
    // Each policy must have a buffer of its own, since both are finalized at the end and a shared
    // one would be released twice.
    EXPECT_NE(target.thread.cpu_list.contiguous_buffer, source.thread.cpu_list.contiguous_buffer);
    EXPECT_EQ(target.thread.mask, 0x2u);
    EXPECT_TRUE(sameSpan(target.cleanup_period, {5, 7}));
    // One nanosecond more than the default of 15 seconds: the equality has to look at the
    // nanoseconds too.
    target.shutdown_timeout = {15, 1};
    EXPECT_FALSE(DDS_DatabaseQosPolicy_is_equalI(&source, &target));
    // Copying a policy onto itself must be accepted and return it like any other copy.
    EXPECT_EQ(DDS_DatabaseQosPolicy_copy(&target, &target), &target);

    DDS_ReceiverPoolQosPolicy receiverSource;
    DDS_ReceiverPoolQosPolicy_get_default(&receiverSource);
    receiverSource.use_receive_threads = DDS_BOOLEAN_FALSE;
    receiverSource.buffer_size = 100;
    DDS_ReceiverPoolQosPolicy receiverTarget = DDS_ReceiverPoolQosPolicy_INITIALIZER;
    ASSERT_EQ(DDS_ReceiverPoolQosPolicy_copy(&receiverTarget, &receiverSource), &receiverTarget);
    EXPECT_EQ(receiverTarget.use_receive_threads, DDS_BOOLEAN_FALSE);
    EXPECT_EQ(receiverTarget.buffer_size, 100);
    EXPECT_EQ(receiverTarget.thread.priority, 2);

    // Every policy is finalized on its own, because each holds its own CPU list.
    DDS_DatabaseQosPolicy_finalize(&source);
    DDS_DatabaseQosPolicy_finalize(&target);
    DDS_ReceiverPoolQosPolicy_finalize(&receiverSource);
    DDS_ReceiverPoolQosPolicy_finalize(&receiverTarget);
}

// ---- lower-layer forms ----

// The participant property as the participant starts from it, destroyed with the test.
struct ParticipantProperty {
    PRESParticipantProperty value = PRES_PARTICIPANT_PROPERTY_DEFAULT;
};

// The policy goes into the participant property and is read back into a second policy. The CPU
// list makes the trip as a bitmap, so {40, 2} returns as {2, 40}; the settings still count as
// equal because the comparison ignores the order.
TEST(ThreadQosPresentation, EventThreadAndPoolReachTheEventGeneratorAndComeBack) {
    DDS_EventQosPolicy event;
    DDS_EventQosPolicy_get_default(&event);
    event.initial_count = 10;
    event.max_count = 20;
    event.thread.stack_size = 4096;
    event.thread.cpu_rotation = 1;
    ASSERT_TRUE(DDS_LongSeq_ensure_length(&event.thread.cpu_list, 2, 2));
    *DDS_LongSeq_get_reference(&event.thread.cpu_list, 0) = 40;
    *DDS_LongSeq_get_reference(&event.thread.cpu_list, 1) = 2;
    ParticipantProperty pres;
    ASSERT_EQ(DDS_EventQosPolicy_to_presentation_qos_policy(&event, &pres.value), DDS_RETCODE_OK);

    const QAVEventActiveGeneratorProperty &generator = pres.value.activeFacadeProperty.activeEventGenerator;
    EXPECT_EQ(generator.eventPoolGrowth.initial, 10);
    EXPECT_EQ(generator.eventPoolGrowth.maximal, 20);
    // The policy has no field for the increment; the generator is expected to hold -1 whatever the
    // two counts are.
    EXPECT_EQ(generator.eventPoolGrowth.increment, -1);
    EXPECT_EQ(generator.threadSettings.options, 0x3u);
    EXPECT_EQ(generator.threadSettings.priority, -2);
    EXPECT_EQ(generator.threadSettings.stackSize, 4096);
    // CPU 2 is bit 2 of word 0 and CPU 40 bit 8 of word 1, with rotation 1 and a count of 2.
    const QAVOsapiCpuBitmap expected = bitmapOf({2, 40}, 1, 2);
    EXPECT_EQ(bitmapText(generator.threadSettings.cpuBitmap), bitmapText(expected));

    DDS_EventQosPolicy back;
    // The conversion back fills the CPU list inside the policy, which therefore has to be an
    // initialized sequence first.
    DDS_EventQosPolicy_initialize(&back);
    ASSERT_EQ(DDS_EventQosPolicy_from_presentation_qos_policy(&back, &pres.value), DDS_RETCODE_OK);
    EXPECT_EQ(back.initial_count, 10);
    EXPECT_EQ(back.max_count, 20);
    EXPECT_TRUE(DDS_ThreadSettings_is_equalI(&back.thread, &event.thread));
    EXPECT_EQ(listOf(&back.thread.cpu_list), (std::vector<DDS_Long>{2, 40}));
    DDS_EventQosPolicy_finalize(&event);
    DDS_EventQosPolicy_finalize(&back);
}

// The policy says whether to use receive threads, the receiver's flag the opposite: TRUE has to
// clear the bit and FALSE to set it. Both directions are run for both values.
TEST(ThreadQosPresentation, ReceiverPoolFlagIsTheLeastServicedBitInverted) {
    for (DDS_Long use : {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE}) {
        SCOPED_TRACE(use ? "receive threads" : "least serviced");
        DDS_ReceiverPoolQosPolicy receiver;
        DDS_ReceiverPoolQosPolicy_get_default(&receiver);
        receiver.use_receive_threads = use;
        receiver.initial_receive_threads = 2;
        receiver.max_receive_threads = 6;
        receiver.buffer_size = 65536;
        receiver.buffer_alignment = 64;
        ParticipantProperty pres;
        COMMENDFacadeProperty &facade = pres.value.activeFacadeProperty;
        // The flag starts in the state opposite to the expected one. For TRUE it is set and must
        // be cleared, from 0xF1 to 0xF0; for FALSE it is clear and must be set, from 0xF0 to 0xF1.
        // A conversion that did nothing would fail either way.
        facade.receiver.flags = use ? 0xF0u | QAV_NETIO_RECEIVER_FLAG_LEAST_SERVICED : 0xF0u;
        ASSERT_EQ(DDS_ReceiverPoolQosPolicy_to_presentation_qos_policy(&receiver, &pres.value),
                  DDS_RETCODE_OK);
        EXPECT_EQ(facade.receiver.flags, use ? 0xF0u : 0xF1u);  // the other bits are not the policy's
        EXPECT_EQ(facade.receiveBufferSize, 65536);
        EXPECT_EQ(facade.receiveBufferAlignment, 64);
        // The thread counts become the growth limits of the thread table; the increment of -1 has
        // no counterpart in the policy.
        EXPECT_EQ(facade.threadTable.initial, 2);
        EXPECT_EQ(facade.threadTable.maximal, 6);
        EXPECT_EQ(facade.threadTable.increment, -1);
        EXPECT_EQ(facade.receiveThread.priority, 2);
        EXPECT_EQ(facade.receiveThread.options, 0x3u);

        DDS_ReceiverPoolQosPolicy back;
        DDS_ReceiverPoolQosPolicy_initialize(&back);
        // Set to the wrong value beforehand, so that the check below passes only if the conversion
        // writes the field.
        back.use_receive_threads = !use;
        ASSERT_EQ(DDS_ReceiverPoolQosPolicy_from_presentation_qos_policy(&back, &pres.value), DDS_RETCODE_OK);
        EXPECT_EQ(back.use_receive_threads, use);
        EXPECT_EQ(back.initial_receive_threads, 2);
        EXPECT_EQ(back.max_receive_threads, 6);
        EXPECT_EQ(back.buffer_size, 65536);
        EXPECT_EQ(back.buffer_alignment, 64);
        EXPECT_TRUE(DDS_ThreadSettings_is_equalI(&back.thread, &receiver.thread));
        DDS_ReceiverPoolQosPolicy_finalize(&receiver);
        DDS_ReceiverPoolQosPolicy_finalize(&back);
    }
}

// The names on the two sides do not line up: table_allocation_block_size becomes the initial
// record growth, 48, while initial_records becomes the expected number of nodes, 1024.
TEST(ThreadQosPresentation, DatabaseSizingCleanupThreadAndNameWords) {
    DDS_DatabaseQosPolicy database;
    DDS_DatabaseQosPolicy_get_default(&database);
    database.cleanup_period = {2, 500000000};
    // Not a valid limit, but the conversion does not refuse it: it arrives as -1, the value for no
    // limit.
    database.max_weak_references = -7;
    database.max_skiplist_level = 40;  // beyond the bound; the conversion still caps it
    QAVEventActiveDatabaseProperty pres = QAVEventActiveDatabaseProperty_DEFAULT;
    // The last three arguments do not come from the policy; they land in nameNumberA, nameNumberB
    // and nameKind unchanged.
    ASSERT_EQ(DDS_DatabaseQosPolicy_to_presentation_qos_policy(&database, &pres, 12, 34, 1), DDS_RETCODE_OK);

    EXPECT_EQ(pres.database.recordGrowth.initial, 48);
    EXPECT_EQ(pres.database.recordGrowth.maximal, -1);
    EXPECT_EQ(pres.database.recordGrowth.increment, -1);
    EXPECT_EQ(pres.database.skiplistMaximumLevel, 31);
    EXPECT_EQ(pres.database.expectedNodes, 1024);
    EXPECT_EQ(pres.database.initialWeakReferences, 2049);
    EXPECT_EQ(pres.database.maximumWeakReferences, -1);
    EXPECT_EQ(pres.threadSettings.options, 0x2u);
    EXPECT_EQ(pres.threadSettings.priority, -3);
    EXPECT_EQ(pres.threadSettings.cpuBitmap.cpuCount, 0);
    QAVClockTime expectedPeriod{};
    DDS_Duration_to_clock_time(&database.cleanup_period, &expectedPeriod);  // the API's one conversion
    EXPECT_EQ(pres.cleanupPeriod.sec, 2);
    EXPECT_EQ(pres.cleanupPeriod.frac, expectedPeriod.frac);
    EXPECT_EQ(pres.nameNumberA, 12);
    EXPECT_EQ(pres.nameNumberB, 34);
    EXPECT_EQ(pres.nameKind, 1);

    // The weak reference manager reports its own cap where no limit was asked for.
    pres.database.maximumWeakReferences = REDA_WEAK_REFERENCE_MAXIMUM_LIMIT;
    DDS_DatabaseQosPolicy back;
    DDS_DatabaseQosPolicy_initialize(&back);
    ASSERT_EQ(DDS_DatabaseQosPolicy_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_OK);
    // The manager's cap is read as no limit, so the policy that asked for none does not come back
    // with a large number in its place.
    EXPECT_EQ(back.max_weak_references, -1);
    // The level that was capped on the way down comes back as 31, not as the 40 first asked for.
    EXPECT_EQ(back.max_skiplist_level, 31);
    EXPECT_EQ(back.table_allocation_block_size, 48);
    EXPECT_EQ(back.initial_records, 1024);
    EXPECT_EQ(back.initial_weak_references, 2049);
    EXPECT_TRUE(sameSpan(back.cleanup_period, {2, 500000000}));
    EXPECT_TRUE(DDS_ThreadSettings_is_equalI(&back.thread, &database.thread));
    pres.database.maximumWeakReferences = 5000;
    ASSERT_EQ(DDS_DatabaseQosPolicy_from_presentation_qos_policy(&back, &pres), DDS_RETCODE_OK);
    // A limit other than the cap passes through as it is.
    EXPECT_EQ(back.max_weak_references, 5000);

    // A negative level is not squeezed into an octet, where it could wrap into a valid level.
    database.max_skiplist_level = -226;
    // Cut to eight bits, -226 would become 256 - 226 = 30, which lies within the valid levels 1 to
    // 31. The number therefore has to arrive unchanged.
    ASSERT_EQ(DDS_DatabaseQosPolicy_to_presentation_qos_policy(&database, &pres, 0, 0, 0), DDS_RETCODE_OK);
    EXPECT_EQ(pres.database.skiplistMaximumLevel, -226);

    // The shutdown cleanup period is not part of the database property. It travels through a
    // second pair of conversions into the participant property, where it is the facade's shutdown
    // poll period.
    ParticipantProperty participant;
    database.shutdown_cleanup_period = {0, 250000000};
    ASSERT_EQ(DDS_DatabaseQosPolicy_to_participant_property(&database, &participant.value), DDS_RETCODE_OK);
    // The variable from the cleanup period is reused and now holds the expected form of the
    // quarter second.
    DDS_Duration_to_clock_time(&database.shutdown_cleanup_period, &expectedPeriod);
    EXPECT_EQ(participant.value.activeFacadeProperty.shutdownPollPeriod.sec, 0);
    EXPECT_EQ(participant.value.activeFacadeProperty.shutdownPollPeriod.frac, expectedPeriod.frac);
    ASSERT_EQ(DDS_DatabaseQosPolicy_from_participant_property(&back, &participant.value), DDS_RETCODE_OK);
    EXPECT_TRUE(sameSpan(back.shutdown_cleanup_period, {0, 250000000}));
    DDS_DatabaseQosPolicy_finalize(&database);
    DDS_DatabaseQosPolicy_finalize(&back);
}

// The conversion returns an error yet fills in everything it can: CPU 5 is set with a count of 1,
// entry 1 with CPU 4096 is reported, and the initial count of 33 arrives as well. A caller
// therefore has to look at the result and cannot tell from the property that something was
// dropped.
TEST(ThreadQosPresentation, ABadCpuListIsRefusedButTheRestStillTravels) {
    DDS_EventQosPolicy event;
    DDS_EventQosPolicy_get_default(&event);
    event.initial_count = 33;
    ASSERT_TRUE(DDS_LongSeq_ensure_length(&event.thread.cpu_list, 2, 2));
    *DDS_LongSeq_get_reference(&event.thread.cpu_list, 0) = 5;
    *DDS_LongSeq_get_reference(&event.thread.cpu_list, 1) = 4096;
    ParticipantProperty pres;
    {
        // The capture lives in a block of its own and ends before the property is examined.
        DdsLog log;
        EXPECT_EQ(DDS_EventQosPolicy_to_presentation_qos_policy(&event, &pres.value),
                  DDS_RETCODE_BAD_PARAMETER);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{outOfRange(1, 4096)}));
    }
    const QAVEventActiveGeneratorProperty &generator = pres.value.activeFacadeProperty.activeEventGenerator;
    EXPECT_EQ(bitmapText(generator.threadSettings.cpuBitmap), bitmapText(bitmapOf({5}, 0, 1)));
    EXPECT_EQ(generator.eventPoolGrowth.initial, 33);
    DDS_EventQosPolicy_finalize(&event);
}

}  // namespace
