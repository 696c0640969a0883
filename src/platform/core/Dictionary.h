#pragma once

#include "Value.h"

#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace tunelo {

// The key of a dictionary entry in one word: the text's Qt buffer (or, for literals, its first
// character) and its length. Keys are shared across records (the reader and the named key
// constants hand out one buffer per distinct key), so a record's keys cost a word each.
class DictionaryKey {
public:
    DictionaryKey() noexcept = default;
    explicit DictionaryKey(const QString &key);
    DictionaryKey(const DictionaryKey &other) noexcept;
    DictionaryKey(DictionaryKey &&other) noexcept : m_word(other.m_word) { other.m_word = 0; }
    DictionaryKey &operator=(const DictionaryKey &other) noexcept;
    DictionaryKey &operator=(DictionaryKey &&other) noexcept;
    ~DictionaryKey() { release(); }

    qsizetype size() const;
    const char16_t *data() const;
    QStringView view() const { return QStringView(data(), size()); }
    QString toString() const;

private:
    void release() noexcept;

    std::uint64_t m_word = 0;
};

// Lets dictionaries filled one after another (the songs of a file being read) share one key
// list when their keys are the same: hand the same object to each insertMany.
class DictionaryKeySharing {
public:
    DictionaryKeySharing();
    ~DictionaryKeySharing();
    DictionaryKeySharing(const DictionaryKeySharing &) = delete;
    DictionaryKeySharing &operator=(const DictionaryKeySharing &) = delete;

private:
    friend class Dictionary;
    struct Slot;
    std::unique_ptr<Slot[]> m_slots;
};

class Dictionary;

// Told by a dictionary it watches that its content is about to change, on the thread that
// changes it. `key` names the entry being set or removed (a bulk insertion tells each of its
// keys); nullptr means that any entry may change (clearing, assignment, a move). What is inside a value that is a container is
// the container's own: changing it tells nothing here.
class DictionaryObserver {
public:
    virtual void dictionaryWillChange(const Dictionary &dictionary, const QString *key) = 0;

protected:
    ~DictionaryObserver() = default;
};

// A shared, mutable, string-keyed dictionary of property-list values: the form every record of
// the application takes. Held through DictionaryPtr; the pointer is the record's identity,
// operator== its content over all keys. The keys, sorted, live in a key list that records with
// the same keys share (a library of songs read from a file has a handful of such lists, and a
// record that gains a key takes the list that the last record to gain it made); the values lie
// beside them in the same order, 16 bytes each. The sorted order is also the order in which a
// property list is written.
class Dictionary {
public:
    // The shared, sorted keys; opaque outside Dictionary.cpp.
    struct KeyList;

    // The form in which entries are handed in (insertMany) and read out (iteration).
    using Entry = std::pair<QString, Value>;
    using Storage = std::vector<Entry>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::pair<QString, const Value &>;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        struct pointer {
            value_type entry;
            const value_type *operator->() const { return &entry; }
        };

        const_iterator() = default;
        reference operator*() const { return {m_key->toString(), *m_value}; }
        pointer operator->() const { return {**this}; }
        const_iterator &operator++() { ++m_key; ++m_value; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++*this; return old; }
        const_iterator &operator--() { --m_key; --m_value; return *this; }
        const_iterator &operator+=(difference_type n) { m_key += n; m_value += n; return *this; }
        const_iterator operator+(difference_type n) const { const_iterator moved = *this; return moved += n; }
        difference_type operator-(const const_iterator &other) const { return m_value - other.m_value; }
        bool operator==(const const_iterator &other) const { return m_value == other.m_value; }
        bool operator!=(const const_iterator &other) const { return m_value != other.m_value; }

        // The entry's key and value without making a QString of the key.
        QStringView keyView() const { return m_key->view(); }
        const Value &value() const { return *m_value; }

    private:
        friend class Dictionary;
        const_iterator(const DictionaryKey *key, const Value *value) : m_key(key), m_value(value) {}
        const DictionaryKey *m_key = nullptr;
        const Value *m_value = nullptr;
    };

    static DictionaryPtr create() { return std::make_shared<Dictionary>(); }
    static DictionaryPtr create(std::initializer_list<std::pair<const QString, Value>> entries);

    Dictionary() = default;
    Dictionary(const Dictionary &other);
    Dictionary &operator=(const Dictionary &other);
    Dictionary(Dictionary &&other) noexcept;
    Dictionary &operator=(Dictionary &&other) noexcept;
    ~Dictionary();

    qsizetype size() const { return qsizetype(m_values.size()); }
    bool isEmpty() const { return m_values.empty(); }
    bool contains(const QString &key) const { return find(key) != nullptr; }
    // The value under the key, or a null value when there is none.
    Value value(const QString &key) const;
    // The stored value itself, or nullptr; for readers that must not copy.
    const Value *find(const QString &key) const;
    const Value *find(QStringView key) const;
    void set(const QString &key, Value value);
    void remove(const QString &key);
    void clear();
    void reserve(qsizetype count) { m_values.reserve(size_t(count)); }
    // Adds many entries at once (a later one wins over an earlier one with the same key): one
    // sort instead of an insertion each, for a dictionary filled from a file or an import.
    void insertMany(Storage entries, DictionaryKeySharing *sharing = nullptr);
    // The same, moving the entries out of `entries`, which is left empty with its capacity.
    void takeEntries(Storage &entries, DictionaryKeySharing *sharing = nullptr);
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

    const_iterator begin() const;
    const_iterator end() const;

    // A new dictionary holding the same values (containers inside are shared), with room for
    // `extraCapacity` more keys without growing.
    DictionaryPtr shallowCopy(qsizetype extraCapacity = 0) const;
    // A new dictionary whose containers are new objects all the way down.
    DictionaryPtr deepCopy() const;

    bool operator==(const Dictionary &other) const;
    bool operator!=(const Dictionary &other) const { return !(*this == other); }

    // At most one observer; a copy starts without one. The observer must stop watching (set
    // nullptr) before it goes, and the dictionary must not be destroyed while watched.
    void setObserver(DictionaryObserver *observer) { m_observer = observer; }
    DictionaryObserver *observer() const { return m_observer; }

private:
    friend class DictionaryKeySharing;

    qsizetype indexOf(QStringView key) const;
    qsizetype lowerBound(QStringView key) const;
    // The key list, made this dictionary's own so that it can be changed in place.
    KeyList &ownKeys();
    void insertAt(qsizetype index, const QString &key, Value value);
    void adoptShared(Storage &entries, DictionaryKeySharing &sharing);

    void willChange(const QString *key) const
    {
        if (m_observer)
            m_observer->dictionaryWillChange(*this, key);
    }

    KeyList *m_keys = nullptr; // null while empty
    std::vector<Value> m_values;
    DictionaryObserver *m_observer = nullptr;
};

// Records are dictionaries; the aliases say which role a dictionary plays.
using Record = Dictionary;
using RecordPtr = DictionaryPtr;

// Content equality through pointers: two null pointers are equal, a null and a record are not.
bool contentEquals(const DictionaryPtr &a, const DictionaryPtr &b);
bool contentEquals(const ArrayPtr &a, const ArrayPtr &b);

} // namespace tunelo
