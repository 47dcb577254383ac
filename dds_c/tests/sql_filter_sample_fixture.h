/*
 * Turns brace lists into type codes, writes samples as CDR octets, and decodes those octets into a
 * sample buffer that tests read by offset. A test takes type codes from Types, hands one to
 * FilterSample, writes the wire form with Cdr and passes it to decode; at, text and sequence then
 * look into the buffer. Types deletes its type codes when it goes, so it has to outlive their use.
 * The helpers check with EXPECT, which reports a failure and carries on, so ready() must be
 * checked before decoding.
 */
#pragma once
// Test support for the filter sample type and member paths: type codes built through the
// factory and owned by the test, a CDR writer for samples in either byte order, and a filter
// sample (registry, type tree, plug-in and an initialized buffer) released on destruction.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dds_c/dds_typecode.h"
#include "dds_c/sql/filter_sample.h"
#include "dds_c/sql/sql_filter.h"
#include "wire/cdr/stream.h"

namespace sqltest {

inline DDS_TypeCodeFactory *factory() {
    return DDS_TypeCodeFactory_get_instance();
}

// Lets unique_ptr hand a type code back to the factory that made it. The exception code is
// dropped, since a destructor has nobody to report it to.
struct TcDeleter {
    void operator()(DDS_TypeCode *tc) const {
        DDS_ExceptionCode_t ex;
        DDS_TypeCodeFactory_delete_tc(factory(), tc, &ex);
    }
};

// Lets a factory description sequence show the caller's elements (nothing to free).
template <class Seq, class T>
void view(Seq *seq, std::vector<T> &elements) {
    // Clearing the record first gives the fields not set below a defined zero value.
    memset(seq, 0, sizeof(*seq));
    seq->init_magic = DDS_SEQUENCE_MAGIC_NUMBER;
    // Not owned: the memory belongs to the caller's vector, which must outlive the sequence and
    // must not grow while the sequence is in use.
    seq->owned = DDS_BOOLEAN_FALSE;
    seq->contiguous_buffer = elements.data();
    // Maximum equals length, so the sequence has no spare room. An empty vector gives 0 for both.
    seq->maximum = seq->length = (DDS_Long)elements.size();
}

// A member of a structure or value type. The order of the two flags matters in brace lists: a
// pointer member has to spell out key first, as in {"p", point, false, true}.
struct Field {
    const char *name;
    const DDS_TypeCode *type;
    bool key = false;
    bool pointer = false;
};

// A union member with the discriminator values that select it; several labels may lead to the same
// member.
struct Case {
    const char *name;
    const DDS_TypeCode *type;
    std::vector<DDS_Long> labels;
    bool pointer = false;
};

struct SparseField {
    const char *name;
    const DDS_TypeCode *type;
    DDS_Long id;
    // Passing 0 here makes the member not required, and the filter sample then has no slot for it.
    DDS_Octet flags = DDS_TypeCodeMember_FLAG_REQUIRED;
};

// Owns every type code it makes; members refer to the factory's clones.
class Types {
public:
    // Takes ownership and hands the same pointer back, so calls can be nested inside brace lists.
    // A null result fails the test but is still stored, which is harmless because unique_ptr does
    // not call its deleter on null.
    DDS_TypeCode *keep(DDS_TypeCode *tc) {
        EXPECT_NE(tc, nullptr);
        owned_.emplace_back(tc);
        return tc;
    }
    // The bound counts characters without the terminating 0; the tests pass 0 for a string without
    // a bound.
    DDS_TypeCode *string(DDS_UnsignedLong bound) {
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_string_tc(factory(), bound, &ex));
    }
    DDS_TypeCode *wstring(DDS_UnsignedLong bound) {
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_wstring_tc(factory(), bound, &ex));
    }
    DDS_TypeCode *sequence(DDS_UnsignedLong bound, const DDS_TypeCode *element) {
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_sequence_tc(factory(), bound, element, &ex));
    }
    // The dimensions are taken by value, so the sequence made by view() points at a local vector
    // that lives until the factory call has returned.
    DDS_TypeCode *array(std::vector<DDS_UnsignedLong> dimensions, const DDS_TypeCode *element) {
        DDS_UnsignedLongSeq seq;
        view(&seq, dimensions);
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_array_tc(factory(), &seq, element, &ex));
    }
    DDS_TypeCode *alias(const char *name, const DDS_TypeCode *original, bool pointer = false) {
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_alias_tc(factory(), name, original, pointer, &ex));
    }
    DDS_TypeCode *enumeration(const char *name, std::vector<DDS_EnumMember> members) {
        DDS_EnumMemberSeq seq;
        view(&seq, members);
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_enum_tc(factory(), name, &seq, &ex));
    }
    DDS_TypeCode *structure(const char *name, std::vector<Field> fields) {
        std::vector<DDS_StructMember> members;
        for (const Field &f : fields) {
            // The member record wants a non-const name, hence the cast; the names in use here are
            // string literals and must not be written to.
            members.push_back({(char *)f.name, f.type, f.pointer, DDS_TypeCodeMember_NOT_BITFIELD, f.key});
        }
        DDS_StructMemberSeq seq;
        view(&seq, members);
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_struct_tc(factory(), name, &seq, &ex));
    }
    DDS_TypeCode *value(const char *name, const DDS_TypeCode *base, std::vector<Field> fields) {
        std::vector<DDS_ValueMember> members;
        for (const Field &f : fields) {
            members.push_back({(char *)f.name, f.type, f.pointer, DDS_TypeCodeMember_NOT_BITFIELD, f.key,
                               DDS_TypeCodeMember_VISIBILITY_PUBLIC});
        }
        DDS_ValueMemberSeq seq;
        view(&seq, members);
        DDS_ExceptionCode_t ex;
        return keep(DDS_TypeCodeFactory_create_value_tc(factory(), name, 0, base, &seq, &ex));
    }
    // defaultIndex is a position in cases, not a label: with three cases, 2 makes the last one the
    // default, and -1 means there is none.
    DDS_TypeCode *unionType(const char *name, const DDS_TypeCode *discriminator, DDS_Long defaultIndex,
                            std::vector<Case> cases) {
        // Sized before the loop, so each record is filled in place and its labels sequence never
        // has to move to another record.
        std::vector<DDS_UnionMember> members(cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            members[i] = {(char *)cases[i].name, cases[i].pointer, {}, cases[i].type};
            // The label sequence points into cases, which is this function's own copy and so stays
            // valid through the factory call.
            view(&members[i].labels, cases[i].labels);
        }
        DDS_UnionMemberSeq seq;
        view(&seq, members);
        DDS_ExceptionCode_t ex;
        return keep(
            DDS_TypeCodeFactory_create_union_tc(factory(), name, discriminator, defaultIndex, &seq, &ex));
    }
    DDS_TypeCode *sparse(const char *name, const DDS_TypeCode *base, std::vector<SparseField> fields) {
        DDS_ExceptionCode_t ex;
        // A sparse type is created without members and gets them one by one afterwards. It is
        // handed to keep() first, so it is owned even when adding a member fails.
        DDS_TypeCode *tc = keep(DDS_TypeCodeFactory_create_sparse_tc(factory(), name, 0, base, &ex));
        for (const SparseField &f : fields) {
            EXPECT_GE(DDS_TypeCode_add_member(tc, f.name, f.id, f.type, f.flags,
                                              DDS_TypeCodeMember_VISIBILITY_PUBLIC, DDS_BOOLEAN_FALSE,
                                              DDS_TypeCodeMember_NOT_BITFIELD, &ex),
                      0)
                << f.name;
        }
        return tc;
    }
    // ShapeType {color string<128> key, x, y, shapesize long}.
    DDS_TypeCode *shape() {
        return structure("ShapeType", {{"color", string(128), true},
                                       {"x", &DDS_PrimitiveTc_long},
                                       {"y", &DDS_PrimitiveTc_long},
                                       {"shapesize", &DDS_PrimitiveTc_long}});
    }

private:
    std::vector<std::unique_ptr<DDS_TypeCode, TcDeleter>> owned_;
};

// Serializes a sample field by field through the CDR stream, in the byte order given.
class Cdr {
public:
    // The stream writes straight into buffer_, which is fixed at 8192 octets and starts out
    // zeroed. Growing or replacing the vector later would leave the stream pointing at freed
    // memory.
    explicit Cdr(uint8_t byteOrder = QAVCdr_LITTLE_ENDIAN) : buffer_(8192, 0) {
        QAVCdrStream_setBuffer(&stream_, buffer_.data(), (int32_t)buffer_.size());
        QAVCdrStream_setByteOrder(&stream_, byteOrder);
    }
    // Lets a reader or a nested writer use the same order as this one.
    uint8_t byteOrder() const { return stream_.byteOrder; }
    Cdr &octet(uint8_t v) { return check(QAVCdrStream_serializeOctet(&stream_, v)); }
    Cdr &shortValue(int16_t v) { return check(QAVCdrStream_serializeShort(&stream_, v)); }
    Cdr &longValue(int32_t v) { return check(QAVCdrStream_serializeLong(&stream_, v)); }
    Cdr &ulongValue(uint32_t v) { return check(QAVCdrStream_serializeUnsignedLong(&stream_, v)); }
    Cdr &longlong(int64_t v) {
        return check(QAVCdrStream_serializePrimitive(&stream_, &v, QAVCdr_LONG_LONG_KIND));
    }
    Cdr &doubleValue(double v) {
        return check(QAVCdrStream_serializePrimitive(&stream_, &v, QAVCdr_DOUBLE_KIND));
    }
    Cdr &floatValue(float v) {
        return check(QAVCdrStream_serializePrimitive(&stream_, &v, QAVCdr_FLOAT_KIND));
    }
    Cdr &longDouble(const unsigned char (&v)[16]) {
        return check(QAVCdrStream_serializePrimitive(&stream_, v, QAVCdr_LONG_DOUBLE_KIND));
    }
    Cdr &string(const std::string &text) {
        // The length passed includes the terminating 0: "BLUE" goes out with length 5.
        return check(QAVCdrStream_serializeString(&stream_, text.c_str(), (uint32_t)text.size() + 1));
    }
    // Wide strings: the count of 32-bit units, the terminating 0 included, then the units.
    Cdr &wstring(const std::u32string &text) {
        // U"abcd" gives a count of 5: four units and the 0 written at the end.
        ulongValue((uint32_t)text.size() + 1);
        for (char32_t c : text) {
            ulongValue((uint32_t)c);
        }
        return ulongValue(0);
    }
    Cdr &align(int32_t alignment) { return check(QAVCdrStream_alignClearing(&stream_, alignment)); }
    int32_t position() const { return QAVCdrStream_getCurrentPositionOffset(&stream_); }
    std::vector<char> bytes() const {
        // Takes the octets up to the write position, alignment padding included, and leaves out
        // the unused rest of the buffer.
        return std::vector<char>(buffer_.begin(), buffer_.begin() + position());
    }
    Cdr &ushortValue(uint16_t v) { return check(QAVCdrStream_serializeUnsignedShort(&stream_, v)); }
    // Octets as they are, without alignment.
    Cdr &raw(const std::vector<char> &octets) {
        for (char c : octets) {
            octet((uint8_t)c);
        }
        return *this;
    }

private:
    // Each write ends here, so running out of buffer shows up as a test failure at the write, and
    // returning the object lets calls be chained.
    Cdr &check(int ok) {
        EXPECT_TRUE(ok);
        return *this;
    }
    std::vector<char> buffer_;
    QAVCdrStream stream_ = {};
};

// A registry, type tree, plug-in and initialized sample buffer for one type code.
class FilterSample {
public:
    // Each step needs the result of the one before. When one fails, the later ones are skipped,
    // ready() stays false and the destructor releases what was made.
    explicit FilterSample(const DDS_TypeCode *tc,
                          const DDS_UnsignedShort *alignments = DDS_SQLFILTER_DEFAULT_ALIGNMENTS) {
        registry_ = DDS_SqlTypeSupport_Registry_new();
        type_ = DDS_SqlTypeSupport_create_dynamic_type(tc, alignments, registry_);
        if (type_ != nullptr) {
            plugin_ = DDS_SqlTypeSupport_create_dynamic_plugin(type_);
        }
        if (plugin_ != nullptr) {
            // Whole 64-bit words give the buffer the alignment that pointers and doubles need. The
            // division rounds down and the extra word makes up for it: 28 octets give 28 / 8 + 1 =
            // 4 words, 32 octets.
            buffer_.assign(DDS_SqlTypeSupport_DynamicPlugin_get_sample_size(plugin_) / 8 + 1, 0);
            // Kept apart from the plug-in pointer, because a sample whose initialization failed
            // must not be finalized.
            initialized_ = DDS_SqlTypeSupport_initialize_sample(plugin_, buffer_.data()) != 0;
        }
    }
    // Releases in reverse order of creation: finalizing the sample needs the plug-in, the plug-in
    // was made from the type, and the type was made with the registry.
    ~FilterSample() {
        if (initialized_) {
            DDS_SqlTypeSupport_finalize_sample(plugin_, buffer_.data());
        }
        if (plugin_ != nullptr) {
            DDS_SqlTypeSupport_delete_dynamic_plugin(plugin_);
        }
        if (type_ != nullptr) {
            DDS_SqlTypeSupport_delete_dynamic_type(type_);
        }
        DDS_SqlTypeSupport_Registry_delete(registry_);
    }
    // A copy would release the same registry, type, plug-in and sample buffers a second time.
    FilterSample(const FilterSample &) = delete;
    FilterSample &operator=(const FilterSample &) = delete;

    bool ready() const { return initialized_; }
    const DDS_SqlTypeSupport_DynamicType *type() const { return type_; }
    const DDS_SqlTypeSupport_DynamicPlugin *plugin() const { return plugin_; }
    char *sample() { return reinterpret_cast<char *>(buffer_.data()); }
    uint32_t size() const { return DDS_SqlTypeSupport_DynamicPlugin_get_sample_size(plugin_); }

    // Decodes exactly the octets given: the stream's window ends with them, in their own block so
    // that the address sanitizer sees any read past it. Returns where the stream stopped.
    int32_t decode(const std::vector<char> &octets, uint8_t byteOrder) {
        wire_.reset(new char[octets.size() + 1]);
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // octets.
        if (!octets.empty()) {
            memcpy(wire_.get(), octets.data(), octets.size());
        }
        QAVCdrStream stream = {};
        QAVCdrStream_setBuffer(&stream, wire_.get(), (int32_t)octets.size());
        QAVCdrStream_setByteOrder(&stream, byteOrder);
        // Success is expected for short or refused input as well; the tests judge such input by
        // what the sample holds afterwards.
        EXPECT_TRUE(DDS_SqlTypeSupport_deserialize_sample(plugin_, &stream, sample()));
        return QAVCdrStream_getCurrentPositionOffset(&stream);
    }
    int32_t decode(const Cdr &cdr) { return decode(cdr.bytes(), cdr.byteOrder()); }

    template <class T>
    T at(uint32_t offset) {
        T value;
        // Copying the octets out avoids reading the buffer through a pointer of an unrelated type.
        // T has to be trivially copyable, and offset plus its size must lie inside the sample.
        memcpy(&value, sample() + offset, sizeof(T));
        return value;
    }
    template <class T>
    void set(uint32_t offset, T value) {
        memcpy(sample() + offset, &value, sizeof(T));
    }
    // The text a string slot points at.
    std::string text(uint32_t offset) { return at<const char *>(offset); }
    // Returns the record in place, not a copy, so a pointer taken once shows the result of later
    // decodes too.
    DDS_Sequence *sequence(uint32_t offset) { return reinterpret_cast<DDS_Sequence *>(sample() + offset); }

private:
    DDS_SqlTypeSupport_Registry *registry_ = nullptr;
    DDS_SqlTypeSupport_DynamicType *type_ = nullptr;
    DDS_SqlTypeSupport_DynamicPlugin *plugin_ = nullptr;
    // Sized once in the constructor. The sample is initialized at this address and tests keep
    // pointers into it, so it must not be resized afterwards.
    std::vector<uint64_t> buffer_;
    bool initialized_ = false;
    std::unique_ptr<char[]> wire_;
};

}  // namespace sqltest
