#include "Dictionary.h"

#include "Array.h"

namespace tunelo {

DictionaryPtr Dictionary::create(std::initializer_list<std::pair<const QString, Value>> entries)
{
    auto dictionary = create();
    for (const auto &[key, value] : entries)
        dictionary->set(key, value);
    return dictionary;
}

Value Dictionary::value(const QString &key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? Value() : found->second;
}

const Value *Dictionary::find(const QString &key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

void Dictionary::set(const QString &key, Value value)
{
    // Storing nothing removes the key, so a record never holds a null value.
    if (value.isNull()) {
        m_entries.erase(key);
        return;
    }
    m_entries.insert_or_assign(key, std::move(value));
}

QStringList Dictionary::keys() const
{
    QStringList keys;
    keys.reserve(size());
    for (const auto &entry : m_entries)
        keys.append(entry.first);
    return keys;
}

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

DictionaryPtr Dictionary::shallowCopy() const
{
    auto copy = create();
    copy->m_entries = m_entries;
    return copy;
}

DictionaryPtr Dictionary::deepCopy() const
{
    auto copy = create();
    for (const auto &[key, value] : m_entries)
        copy->m_entries.emplace_hint(copy->m_entries.end(), key, value.deepCopy());
    return copy;
}

bool contentEquals(const DictionaryPtr &a, const DictionaryPtr &b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return *a == *b;
}

} // namespace tunelo
