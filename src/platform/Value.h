#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <memory>
#include <variant>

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
class Value {
public:
    enum class Type { Null, String, Integer, Real, Boolean, Date, Data, Array, Dictionary, Object };

    Value() = default;
    Value(const QString &string) : m_value(string) {}
    Value(QString &&string) : m_value(std::move(string)) {}
    Value(const char *utf8) : m_value(QString::fromUtf8(utf8)) {}
    Value(int integer) : m_value(qint64(integer)) {}
    Value(qint64 integer) : m_value(integer) {}
    Value(double real) : m_value(real) {}
    Value(bool boolean) : m_value(boolean) {}
    Value(const QDateTime &date) : m_value(date) {}
    Value(const QByteArray &data) : m_value(data) {}
    Value(ArrayPtr array);
    Value(DictionaryPtr dictionary);

    static Value fromObject(QObject *object);

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isString() const { return type() == Type::String; }
    bool isNumber() const;
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }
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

    // Deep content equality: containers compare element by element, numbers by value.
    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }

    // A copy whose arrays and dictionaries are new objects all the way down.
    Value deepCopy() const;

private:
    using Storage = std::variant<std::monostate, QString, qint64, double, bool, QDateTime, QByteArray,
                                 ArrayPtr, DictionaryPtr, QPointer<QObject>>;
    Storage m_value;
};

} // namespace tunelo
