#pragma once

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
// sit behind one small shared holder.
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

    Type type() const;
    bool isNull() const { return m_tag == Tag::Null; }
    bool isString() const { return m_tag == Tag::SharedString || m_tag == Tag::RawString; }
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

    // The text of a string value without a copy of its buffer: for comparisons in hot loops.
    // Empty for any other type.
    QStringView stringView() const;
    // The container itself, or nullptr, without touching its reference count.
    Array *arrayPointer() const;
    Dictionary *dictionaryPointer() const;

    // Deep content equality: containers compare element by element, numbers by value.
    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }

    // A copy whose arrays and dictionaries are new objects all the way down.
    Value deepCopy() const;

private:
    // Shared and raw text differ in whether Qt's buffer header is there: literals and raw data
    // have none, and are held by their first character, as a QString holds them.
    enum class Tag : std::uint8_t {
        Null, SharedString, RawString, Integer, Real, Boolean, Date, SharedData, RawData, Array, Dictionary, Object
    };
    struct Holder;
    struct ArrayHolder;
    struct DictionaryHolder;
    struct ObjectHolder;

    void release() noexcept;
    void copyFrom(const Value &other) noexcept;

    Tag m_tag = Tag::Null;
    // The length in units of text and data; 56 bits are more than any buffer can hold.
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

} // namespace tunelo
