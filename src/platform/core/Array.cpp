/*
 * Implements the larger operations of the shared value array: building, bounded access, searching
 * and copying. Copies and searches rely on the elements' own copying and comparison, so containers
 * inside are shared unless deepCopy() is used.
 */
#include "Array.h"

#include "Dictionary.h"

#include <QStringList>

namespace tunelo {

ArrayPtr Array::create(std::initializer_list<Value> values)
{
    return std::make_shared<Array>(Storage(values));
}

ArrayPtr Array::fromStrings(const QStringList &strings)
{
    auto array = create();
    array->reserve(strings.size());
    for (const QString &string : strings)
        array->append(string);
    return array;
}

// An index out of range gives a null value, whereas at() throws. dictionaryAt() turns that null
// into an empty pointer.
Value Array::value(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    return m_values[size_t(index)];
}

void Array::insert(qsizetype index, Value value)
{
    // An index equal to size() is allowed and appends.
    Q_ASSERT(index >= 0 && index <= size());
    m_values.insert(m_values.begin() + index, std::move(value));
}

void Array::removeAt(qsizetype index)
{
    Q_ASSERT(index >= 0 && index < size());
    m_values.erase(m_values.begin() + index);
}

// Elements match as values do, so a search for 1 also stops at 1.0 or true.
qsizetype Array::indexOf(const Value &value) const
{
    for (size_t i = 0; i < m_values.size(); ++i)
        if (m_values[i] == value)
            return qsizetype(i);
    return -1;
}

// Elements of other types are skipped, so positions may shift: "a", 2, "b" gives "a", "b".
QStringList Array::toStringList() const
{
    QStringList strings;
    strings.reserve(size());
    for (const Value &element : m_values)
        if (element.isString())
            strings.append(element.toString());
    return strings;
}

ArrayPtr Array::shallowCopy() const
{
    return std::make_shared<Array>(m_values);
}

ArrayPtr Array::deepCopy() const
{
    auto copy = create();
    copy->reserve(size());
    for (const Value &element : m_values)
        copy->append(element.deepCopy());
    return copy;
}

bool contentEquals(const ArrayPtr &a, const ArrayPtr &b)
{
    if (a == b)
        return true;
    // Two null pointers were equal above. A null pointer and an empty array are not.
    if (!a || !b)
        return false;
    return *a == *b;
}

} // namespace tunelo
