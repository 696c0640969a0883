#pragma once

#include "Value.h"

#include <QStringList>

#include <initializer_list>
#include <vector>
#include <utility>

namespace tunelo {

// A shared, mutable, string-keyed dictionary of property-list values: the form every record of
// the application takes. Held through DictionaryPtr; the pointer is the record's identity,
// operator== its content over all keys. Entries are kept in one vector sorted by key: a record
// of fifteen keys costs little more than its keys and values, lookups are a binary search, and
// the sorted order is also the order in which a property list is written.
class Dictionary {
public:
    using Entry = std::pair<QString, Value>;
    using Storage = std::vector<Entry>;

    static DictionaryPtr create() { return std::make_shared<Dictionary>(); }
    static DictionaryPtr create(std::initializer_list<std::pair<const QString, Value>> entries);

    Dictionary() = default;

    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    bool contains(const QString &key) const { return find(key) != nullptr; }
    // The value under the key, or a null value when there is none.
    Value value(const QString &key) const;
    // The stored value itself, or nullptr; for readers that must not copy.
    const Value *find(const QString &key) const;
    void set(const QString &key, Value value);
    void remove(const QString &key);
    void clear() { m_entries.clear(); }
    void reserve(qsizetype count) { m_entries.reserve(size_t(count)); }
    // Adds many entries at once (a later one wins over an earlier one with the same key): one
    // sort instead of an insertion each, for a dictionary filled from a file or an import.
    void insertMany(Storage entries);
    QStringList keys() const;

    // Typed reads with the fallback when the key is absent or holds another type.
    QString string(const QString &key, const QString &fallback = {}) const;
    qint64 integer(const QString &key, qint64 fallback = 0) const;
    double real(const QString &key, double fallback = 0.0) const;
    bool boolean(const QString &key, bool fallback = false) const;
    QDateTime date(const QString &key) const;
    QByteArray data(const QString &key) const;
    ArrayPtr array(const QString &key) const;
    DictionaryPtr dictionary(const QString &key) const;

    Storage::const_iterator begin() const { return m_entries.begin(); }
    Storage::const_iterator end() const { return m_entries.end(); }

    // A new dictionary holding the same values (containers inside are shared), with room for
    // `extraCapacity` more keys without growing.
    DictionaryPtr shallowCopy(qsizetype extraCapacity = 0) const;
    // A new dictionary whose containers are new objects all the way down.
    DictionaryPtr deepCopy() const;

    bool operator==(const Dictionary &other) const { return m_entries == other.m_entries; }
    bool operator!=(const Dictionary &other) const { return !(*this == other); }

private:
    Storage::iterator lowerBound(const QString &key);
    Storage::const_iterator lowerBound(const QString &key) const;

    Storage m_entries;
};

// Records are dictionaries; the aliases say which role a dictionary plays.
using Record = Dictionary;
using RecordPtr = DictionaryPtr;

// Content equality through pointers: two null pointers are equal, a null and a record are not.
bool contentEquals(const DictionaryPtr &a, const DictionaryPtr &b);
bool contentEquals(const ArrayPtr &a, const ArrayPtr &b);

} // namespace tunelo
