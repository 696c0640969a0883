#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

namespace tunelo {

class Array;
class Dictionary;
using ArrayPtr = std::shared_ptr<Array>;
using DictionaryPtr = std::shared_ptr<Dictionary>;

// One property-list value: string, integer, real, Boolean, date, data, array or dictionary.
// Arrays and dictionaries are held by reference, so a value copied out of a record still names
// the very container inside it (the way records are shared across the application).
// `Object` holds a live QObject that describes this run only (a row's progress indicator);
// it is never written to a file.
//
// A value takes 16 bytes: a library holds about fifteen of them per song, so their size is most
// of what a song costs in memory. Text and data keep Qt's own shared buffer (a copy out of a
// value shares it, as a QString copy does) with the length beside it; containers and objects
// sit behind one small shared holder. Text read from a file may instead lie in a buffer shared
// by the strings of its record (StringPack), as UTF-16 or, when it fits, as Latin-1; a string
// read out is the same text whatever the form.
class Value {
public:
    enum class Type { Null, String, Integer, Real, Boolean, Date, Data, Array, Dictionary, Object };

    Value() noexcept = default;
    Value(const QString &string);
    Value(QString &&string);
    Value(const char *utf8) : Value(QString::fromUtf8(utf8)) {}
    Value(int integer) noexcept : m_tag(Tag::Integer) { m_integer = integer; }
    Value(qint64 integer) noexcept : m_tag(Tag::Integer) { m_integer = integer; }
    Value(double real) noexcept : m_tag(Tag::Real) { m_real = real; }
    Value(bool boolean) noexcept : m_tag(Tag::Boolean) { m_boolean = boolean; }
    Value(const QDateTime &date);
    Value(const QByteArray &data);
    Value(ArrayPtr array);
    Value(DictionaryPtr dictionary);

    Value(const Value &other) noexcept;
    Value(Value &&other) noexcept;
    Value &operator=(const Value &other) noexcept;
    Value &operator=(Value &&other) noexcept;
    ~Value() { release(); }

    static Value fromObject(QObject *object);
    // A string value kept one byte a character.
    static Value fromLatin1(QLatin1StringView text);

    Type type() const;
    bool isNull() const { return m_tag == Tag::Null; }
    bool isString() const
    {
        return m_tag == Tag::SharedString || m_tag == Tag::RawString || m_tag == Tag::Latin1String;
    }
    bool isNumber() const { return m_tag == Tag::Integer || m_tag == Tag::Real; }
    bool isBoolean() const { return m_tag == Tag::Boolean; }
    bool isDate() const { return m_tag == Tag::Date; }
    bool isData() const { return m_tag == Tag::SharedData || m_tag == Tag::RawData; }
    bool isArray() const { return m_tag == Tag::Array; }
    bool isDictionary() const { return m_tag == Tag::Dictionary; }
    bool isObject() const { return m_tag == Tag::Object; }
    // True when the value, and everything inside it, can be written to a property list.
    bool isPropertyList() const;

    // The accessors answer the fallback when the value holds another type. Integers, reals and
    // Booleans convert into one another, as numbers do in a property list.
    QString toString(const QString &fallback = {}) const;
    qint64 toInteger(qint64 fallback = 0) const;
    double toReal(double fallback = 0.0) const;
    bool toBool(bool fallback = false) const;
    QDateTime toDate() const;
    QByteArray toData() const;
    ArrayPtr toArray() const;
    DictionaryPtr toDictionary() const;
    QObject *toObject() const;

    // The text of a string value without a copy of its buffer, as UTF-16 or Latin-1: for
    // comparisons in hot loops. Empty for any other type.
    QAnyStringView stringView() const;
    // The container itself, or nullptr, without touching its reference count.
    Array *arrayPointer() const;
    Dictionary *dictionaryPointer() const;

    // Deep content equality: containers compare element by element, numbers by value.
    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }

    // A copy whose arrays and dictionaries are new objects all the way down.
    Value deepCopy() const;

private:
    friend class StringPack;

    // Shared and raw text differ in whether Qt's buffer header is there: literals and raw data
    // have none, and are held by their first character, as a QString holds them. Latin-1 text
    // lies in a Qt buffer of UTF-16 units, a byte a character.
    enum class Tag : std::uint8_t {
        Null, SharedString, RawString, Latin1String, Integer, Real, Boolean, Date, SharedData, RawData, Array,
        Dictionary, Object
    };
    struct Holder;
    struct ArrayHolder;
    struct DictionaryHolder;
    struct ObjectHolder;

    void release() noexcept;
    void copyFrom(const Value &other) noexcept;
    // Shared and Latin-1 text: the length in characters and where the text starts in its
    // buffer, in characters from the buffer's start (strings packed together lie past 0).
    qsizetype textLength() const { return qsizetype(m_length & kTextLengthMask); }
    qsizetype textOffset() const { return qsizetype(m_length >> kTextLengthBits); }
    const char16_t *sharedText() const;
    const char *latin1Text() const;

    static constexpr int kTextLengthBits = 40;
    static constexpr std::uint64_t kTextLengthMask = (std::uint64_t(1) << kTextLengthBits) - 1;

    Tag m_tag = Tag::Null;
    // The length in units of data and raw text; 56 bits are more than any buffer can hold. For
    // shared and Latin-1 text, its length (40 bits) and its offset in the buffer (16 bits).
    std::uint64_t m_length : 56 = 0;
    union {
        qint64 m_integer = 0;
        double m_real;
        bool m_boolean;
        alignas(QDateTime) unsigned char m_date[sizeof(QDateTime)];
        QArrayData *m_buffer; // Shared*: one reference owned
        const void *m_raw;    // Raw*
        Holder *m_holder;     // Array, Dictionary, Object: one reference owned
    };
};

// Lays the text of several string values out in one shared buffer, so that the strings of one
// record cost one allocation and one header between them instead of one each, and text that
// fits Latin-1 takes a byte a character. Each value keeps the buffer alive; the buffer goes with
// the last of them. Room for at most kMaxBytes in all.
class StringPack {
public:
    static constexpr qsizetype kMaxBytes = 0xFFFF;

    // Room for `utf16Units` units of UTF-16 text in `utf16Strings` strings and `latin1Bytes`
    // bytes of Latin-1 text.
    StringPack(qsizetype utf16Units, qsizetype utf16Strings, qsizetype latin1Bytes);
    ~StringPack();
    StringPack(const StringPack &) = delete;
    StringPack &operator=(const StringPack &) = delete;

    // The bytes a pack takes for such text, against kMaxBytes.
    static qsizetype bytesFor(qsizetype utf16Units, qsizetype utf16Strings, qsizetype latin1Bytes)
    {
        return (utf16Units + utf16Strings) * 2 + latin1Bytes;
    }

    // A value of this text, copied into the pack; the room asked for must not be exceeded.
    Value addUtf16(QStringView text);
    Value addLatin1(QLatin1StringView text);

private:
    QArrayData *m_buffer = nullptr;
    char16_t *m_units = nullptr;
    qsizetype m_nextUnit = 0;
    qsizetype m_nextByte = 0; // from the buffer's start: Latin-1 text follows the UTF-16 text
};

} // namespace tunelo
