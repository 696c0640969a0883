/*
 * Builds property-list values, converts them on reading, and compares, checks and copies them. The
 * constructors and fromObject turn a null pointer into a Null value, and the rest relies on that:
 * a value of type Array or Dictionary has a container behind it, so isPropertyList and deepCopy
 * dereference it without a test. Accessors look at the held type first and answer a fallback or an
 * empty result on a mismatch. Equality is built on the numeric accessors, so a change to their
 * conversions also changes which values compare equal.
 */
#include "Value.h"

#include "Array.h"
#include "Dictionary.h"

#include <cmath>
#include <limits>

namespace tunelo {

Value::Value(ArrayPtr array)
{
    if (array)
        m_value = std::move(array);
}

Value::Value(DictionaryPtr dictionary)
{
    if (dictionary)
        m_value = std::move(dictionary);
}

Value Value::fromObject(QObject *object)
{
    Value value;
    if (object)
        value.m_value = QPointer<QObject>(object);
    return value;
}

bool Value::isNumber() const
{
    return type() == Type::Integer || type() == Type::Real;
}

// One Null or Object at any depth makes the whole tree false; an empty container passes.
bool Value::isPropertyList() const
{
    switch (type()) {
    case Type::Null:
    case Type::Object:
        return false;
    case Type::Array:
        for (const Value &element : *std::get<ArrayPtr>(m_value))
            if (!element.isPropertyList())
                return false;
        return true;
    case Type::Dictionary:
        for (const auto &[key, element] : *std::get<DictionaryPtr>(m_value))
            if (!element.isPropertyList())
                return false;
        return true;
    default:
        return true;
    }
}

QString Value::toString(const QString &fallback) const
{
    if (const auto *string = std::get_if<QString>(&m_value))
        return *string;
    return fallback;
}

qint64 Value::toInteger(qint64 fallback) const
{
    switch (type()) {
    case Type::Integer:
        return std::get<qint64>(m_value);
    case Type::Real: {
        const double real = std::get<double>(m_value);
        // NaN and the infinities have no integer reading, and casting them would be undefined
        // behaviour.
        if (!std::isfinite(real))
            return fallback;
        // Truncation toward zero, clamped, as a number's integer value reads.
        if (real >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (real <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        // The limits of 9.2e18 lie just inside the qint64 range of about 9.223e18, so this cast
        // stays defined. For example, -2.7 gives -2.
        return static_cast<qint64>(real);
    }
    case Type::Boolean:
        return std::get<bool>(m_value) ? 1 : 0;
    default:
        return fallback;
    }
}

double Value::toReal(double fallback) const
{
    switch (type()) {
    case Type::Integer:
        return static_cast<double>(std::get<qint64>(m_value));
    case Type::Real:
        return std::get<double>(m_value);
    case Type::Boolean:
        return std::get<bool>(m_value) ? 1.0 : 0.0;
    default:
        return fallback;
    }
}

bool Value::toBool(bool fallback) const
{
    switch (type()) {
    case Type::Integer:
        return std::get<qint64>(m_value) != 0;
    // No truncation here: 0.5 is true although toInteger() gives 0 for it, and NaN is true as
    // well.
    case Type::Real:
        return std::get<double>(m_value) != 0.0;
    case Type::Boolean:
        return std::get<bool>(m_value);
    default:
        return fallback;
    }
}

QDateTime Value::toDate() const
{
    if (const auto *date = std::get_if<QDateTime>(&m_value))
        return *date;
    return {};
}

QByteArray Value::toData() const
{
    if (const auto *data = std::get_if<QByteArray>(&m_value))
        return *data;
    return {};
}

// The caller gets the container itself, so a change made through the result shows in this value
// too.
ArrayPtr Value::toArray() const
{
    if (const auto *array = std::get_if<ArrayPtr>(&m_value))
        return *array;
    return {};
}

DictionaryPtr Value::toDictionary() const
{
    if (const auto *dictionary = std::get_if<DictionaryPtr>(&m_value))
        return *dictionary;
    return {};
}

// Null also when the object has been destroyed since, because QPointer clears itself; type() still
// says Object then.
QObject *Value::toObject() const
{
    if (const auto *object = std::get_if<QPointer<QObject>>(&m_value))
        return object->data();
    return nullptr;
}

bool Value::operator==(const Value &other) const
{
    const bool numeric = isNumber() || isBoolean();
    const bool otherNumeric = other.isNumber() || other.isBoolean();
    if (numeric && otherNumeric) {
        // With a real on either side both are compared as doubles, so integer 1, real 1.0 and true
        // are equal, and integers beyond 2^53 may be rounded first. Without one the comparison is
        // exact.
        if (type() == Type::Real || other.type() == Type::Real)
            return toReal() == other.toReal();
        return toInteger() == other.toInteger();
    }
    if (type() != other.type())
        return false;
    switch (type()) {
    case Type::Null:
        return true;
    case Type::String:
        return std::get<QString>(m_value) == std::get<QString>(other.m_value);
    case Type::Date:
        return std::get<QDateTime>(m_value) == std::get<QDateTime>(other.m_value);
    case Type::Data:
        return std::get<QByteArray>(m_value) == std::get<QByteArray>(other.m_value);
    case Type::Array:
        return contentEquals(std::get<ArrayPtr>(m_value), std::get<ArrayPtr>(other.m_value));
    case Type::Dictionary:
        return contentEquals(std::get<DictionaryPtr>(m_value), std::get<DictionaryPtr>(other.m_value));
    case Type::Object:
        // Compares identity, not content; two values whose objects are both gone compare equal.
        return toObject() == other.toObject();
    default:
        return false;
    }
}

Value Value::deepCopy() const
{
    switch (type()) {
    case Type::Array:
        return Value(std::get<ArrayPtr>(m_value)->deepCopy());
    case Type::Dictionary:
        return Value(std::get<DictionaryPtr>(m_value)->deepCopy());
    default:
        // An Object value still refers to the same QObject after the copy.
        return *this;
    }
}

} // namespace tunelo
