/*
 * Keeps key-value entries in one sequence, sorted by UTF-16 code units with no key twice. Reads go
 * through find(), and the typed getters then convert the value it points to. Edits locate their
 * place with lowerBound(), whose binary search gives wrong answers if the order is ever broken.
 * Code that appends straight to m_entries must therefore keep the order itself, as the copies do,
 * or restore it, as insertMany() does.
 */
#include "Dictionary.h"

#include "Array.h"

#include <algorithm>
#include <cstring>

namespace tunelo {

// Goes through set(), so the entries may come in any order, a later duplicate replaces an earlier
// one, and a null value removes its key.
DictionaryPtr Dictionary::create(std::initializer_list<std::pair<const QString, Value>> entries)
{
    auto dictionary = create();
    for (const auto &[key, value] : entries)
        dictionary->set(key, value);
    return dictionary;
}

namespace {

// The order of QString's operator< (UTF-16 code units), inline: keys are short, and the call into
// the library's general comparison costs more than the comparison itself.
inline bool keyLess(const QString &a, const QString &b)
{
    const qsizetype length = std::min(a.size(), b.size());
    const char16_t *x = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *y = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < length; ++i)
        if (x[i] != y[i])
            return x[i] < y[i];
    // With a common prefix the shorter key comes first: "ab" and "abc" agree over two units, then
    // 2 < 3 decides.
    return a.size() < b.size();
}

} // namespace

// Gives the first entry whose key is not less than `key`, or the end. That is also where a missing
// key must be inserted, so callers still have to test for equality.
Dictionary::Storage::iterator Dictionary::lowerBound(const QString &key)
{
    return std::lower_bound(m_entries.begin(), m_entries.end(), key,
                            [](const Entry &entry, const QString &k) { return keyLess(entry.first, k); });
}

Dictionary::Storage::const_iterator Dictionary::lowerBound(const QString &key) const
{
    return std::lower_bound(m_entries.begin(), m_entries.end(), key,
                            [](const Entry &entry, const QString &k) { return keyLess(entry.first, k); });
}

Value Dictionary::value(const QString &key) const
{
    const Value *found = find(key);
    return found ? *found : Value();
}

// The pointer leads into m_entries, so don't hold it across a change to the dictionary: inserting
// or erasing can move the entries.
const Value *Dictionary::find(const QString &key) const
{
    // A record holds a dozen or so keys, and most of them differ in length: a straight scan that
    // compares lengths first beats a binary search of full string comparisons.
    if (m_entries.size() <= 24) {
        const qsizetype length = key.size();
        const QChar *wanted = key.constData();
        for (const Entry &entry : m_entries) {
            // Must come before memcmp, which reads `length` units from both keys.
            if (entry.first.size() != length)
                continue;
            const QChar *candidate = entry.first.constData();
            // Strings that share one buffer match by pointer alone, without reading the
            // characters.
            if (candidate == wanted || std::memcmp(candidate, wanted, size_t(length) * sizeof(QChar)) == 0)
                return &entry.second;
        }
        return nullptr;
    }
    const auto found = lowerBound(key);
    return found != m_entries.end() && found->first == key ? &found->second : nullptr;
}

void Dictionary::set(const QString &key, Value value)
{
    // Storing nothing removes the key, so a record never holds a null value.
    if (value.isNull()) {
        remove(key);
        return;
    }
    // Entries written in key order (a file being read) go to the end without a search.
    if (m_entries.empty() || keyLess(m_entries.back().first, key)) {
        m_entries.emplace_back(key, std::move(value));
        return;
    }
    const auto found = lowerBound(key);
    if (found != m_entries.end() && found->first == key)
        found->second = std::move(value);
    else
        m_entries.emplace(found, key, std::move(value));
}

// A key that is not there leaves the dictionary unchanged.
void Dictionary::remove(const QString &key)
{
    const auto found = lowerBound(key);
    if (found != m_entries.end() && found->first == key)
        m_entries.erase(found);
}

void Dictionary::insertMany(Storage entries)
{
    // Nulls are dropped before merging, so here, unlike in set(), a null leaves an existing value
    // alone: {a:1} given a:null, b:2, b:3 becomes {a:1, b:3}.
    std::erase_if(entries, [](const Entry &entry) { return entry.second.isNull(); });
    m_entries.reserve(m_entries.size() + entries.size());
    for (Entry &entry : entries)
        m_entries.push_back(std::move(entry));
    // Stable, so that of equal keys the one added last stays last; then keep only that one.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry &a, const Entry &b) { return keyLess(a.first, b.first); });
    // Equal keys are now neighbours, so comparing with the last kept entry finds every duplicate.
    Storage unique;
    unique.reserve(m_entries.size());
    for (Entry &entry : m_entries) {
        if (!unique.empty() && unique.back().first == entry.first)
            unique.back().second = std::move(entry.second);
        else
            unique.push_back(std::move(entry));
    }
    m_entries = std::move(unique);
}

// The keys come out in sorted order, not in the order they were added.
QStringList Dictionary::keys() const
{
    QStringList keys;
    keys.reserve(size());
    for (const auto &entry : m_entries)
        keys.append(entry.first);
    return keys;
}

// The fallback serves a missing key and is also handed to the conversion of a value that is found.
QString Dictionary::string(const QString &key, const QString &fallback) const
{
    const Value *found = find(key);
    return found ? found->toString(fallback) : fallback;
}

qint64 Dictionary::integer(const QString &key, qint64 fallback) const
{
    const Value *found = find(key);
    return found ? found->toInteger(fallback) : fallback;
}

double Dictionary::real(const QString &key, double fallback) const
{
    const Value *found = find(key);
    return found ? found->toReal(fallback) : fallback;
}

bool Dictionary::boolean(const QString &key, bool fallback) const
{
    const Value *found = find(key);
    return found ? found->toBool(fallback) : fallback;
}

QDateTime Dictionary::date(const QString &key) const
{
    const Value *found = find(key);
    return found ? found->toDate() : QDateTime();
}

QByteArray Dictionary::data(const QString &key) const
{
    const Value *found = find(key);
    return found ? found->toData() : QByteArray();
}

// A missing key gives a null pointer, not an empty array.
ArrayPtr Dictionary::array(const QString &key) const
{
    const Value *found = find(key);
    return found ? found->toArray() : ArrayPtr();
}

DictionaryPtr Dictionary::dictionary(const QString &key) const
{
    const Value *found = find(key);
    return found ? found->toDictionary() : DictionaryPtr();
}

DictionaryPtr Dictionary::shallowCopy(qsizetype extraCapacity) const
{
    auto copy = create();
    // A negative extra counts as 0; cast to size_t, -1 would ask for an enormous reservation.
    copy->m_entries.reserve(m_entries.size() + size_t(std::max<qsizetype>(extraCapacity, 0)));
    copy->m_entries.insert(copy->m_entries.end(), m_entries.begin(), m_entries.end());
    return copy;
}

DictionaryPtr Dictionary::deepCopy() const
{
    auto copy = create();
    copy->m_entries.reserve(m_entries.size());
    // The source is already sorted and unique, so appending without set() keeps the order.
    for (const auto &[key, value] : m_entries)
        copy->m_entries.emplace_back(key, value.deepCopy());
    return copy;
}

// Two null pointers are equal, but null differs from an empty dictionary.
bool contentEquals(const DictionaryPtr &a, const DictionaryPtr &b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return *a == *b;
}

} // namespace tunelo
