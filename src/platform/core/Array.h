#pragma once

#include "Value.h"

#include <initializer_list>
#include <vector>

namespace tunelo {

// A shared, mutable array of property-list values. Held through ArrayPtr; the pointer is the
// array's identity, operator== its content.
class Array {
public:
    using Storage = std::vector<Value>;

    static ArrayPtr create() { return std::make_shared<Array>(); }
    static ArrayPtr create(std::initializer_list<Value> values);
    static ArrayPtr fromStrings(const QStringList &strings);

    Array() = default;
    explicit Array(Storage values) : m_values(std::move(values)) {}

    qsizetype size() const { return qsizetype(m_values.size()); }
    bool isEmpty() const { return m_values.empty(); }
    const Value &at(qsizetype index) const { return m_values.at(size_t(index)); }
    Value value(qsizetype index) const;
    DictionaryPtr dictionaryAt(qsizetype index) const { return value(index).toDictionary(); }

    void append(Value value) { m_values.push_back(std::move(value)); }
    void insert(qsizetype index, Value value);
    void replace(qsizetype index, Value value) { m_values.at(size_t(index)) = std::move(value); }
    void removeAt(qsizetype index);
    void clear() { m_values.clear(); }
    void reserve(qsizetype count) { m_values.reserve(size_t(count)); }

    // Position of the first element equal in content, or -1.
    qsizetype indexOf(const Value &value) const;
    QStringList toStringList() const;

    Storage::const_iterator begin() const { return m_values.begin(); }
    Storage::const_iterator end() const { return m_values.end(); }
    Storage::iterator begin() { return m_values.begin(); }
    Storage::iterator end() { return m_values.end(); }

    // A new array holding the same elements (containers inside are shared).
    ArrayPtr shallowCopy() const;
    // A new array whose containers are new objects all the way down.
    ArrayPtr deepCopy() const;

    bool operator==(const Array &other) const { return m_values == other.m_values; }
    bool operator!=(const Array &other) const { return !(*this == other); }

private:
    Storage m_values;
};

} // namespace tunelo
