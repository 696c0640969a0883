#include "Dictionary.h"

#include "Array.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tunelo {

// ---------------------------------------------------------------------------------------------
// Key words. A Linux process's addresses fit in 48 bits; the 14 bits above hold the length and
// the top two say what the address is:
//   Shared: Qt's buffer header of the text (one reference owned), text right after it;
//   Raw:    the first character of text with no header (literals), as QString holds it;
//   Boxed:  a QString of our own, for a key longer than the length field or at an address
//           that does not fit.
// The null key (a default QString) is the word 0.

namespace {

constexpr std::uint64_t kPointerMask = (std::uint64_t(1) << 48) - 1;
constexpr int kLengthShift = 48;
constexpr std::uint64_t kMaxLength = (std::uint64_t(1) << 14) - 1;
constexpr int kKindShift = 62;
enum Kind : std::uint64_t { Null = 0, Shared = 1, Raw = 2, Boxed = 3 };

Kind kindOf(std::uint64_t word)
{
    return Kind(word >> kKindShift);
}

template<typename T>
T *pointerOf(std::uint64_t word)
{
    return reinterpret_cast<T *>(quintptr(word & kPointerMask));
}

char16_t *textOf(QArrayData *buffer)
{
    return QTypedArrayData<char16_t>::dataStart(buffer, alignof(QTypedArrayData<char16_t>::AlignmentDummy));
}

std::uint64_t wordFor(Kind kind, const void *pointer, qsizetype length)
{
    return std::uint64_t(kind) << kKindShift | std::uint64_t(length) << kLengthShift | std::uint64_t(quintptr(pointer));
}

bool fits(const void *pointer, qsizetype length)
{
    return (quintptr(pointer) & ~kPointerMask) == 0 && std::uint64_t(length) <= kMaxLength;
}

} // namespace

DictionaryKey::DictionaryKey(const QString &key)
{
    const auto &pointer = key.data_ptr();
    if (pointer.d == nullptr && pointer.ptr == nullptr)
        return;
    if (pointer.d == nullptr) {
        if (fits(pointer.ptr, pointer.size)) {
            m_word = wordFor(Raw, pointer.ptr, pointer.size);
            return;
        }
    } else if (pointer.freeSpaceAtBegin() == 0 && fits(pointer.d, pointer.size)) {
        pointer.d->ref();
        m_word = wordFor(Shared, pointer.d, pointer.size);
        return;
    } else if (fits(pointer.d, pointer.size)) {
        // Text that does not start its buffer: a copy of its own does.
        QString copy(key.constData(), key.size());
        auto &own = copy.data_ptr();
        m_word = wordFor(Shared, own.d, own.size);
        own.d = nullptr;
        own.ptr = nullptr;
        own.size = 0;
        return;
    }
    auto *box = new QString(key);
    Q_ASSERT(fits(box, 0));
    m_word = wordFor(Boxed, box, 0);
}

DictionaryKey::DictionaryKey(const DictionaryKey &other) noexcept : m_word(other.m_word)
{
    switch (kindOf(m_word)) {
    case Shared:
        pointerOf<QArrayData>(m_word)->ref();
        break;
    case Boxed:
        m_word = wordFor(Boxed, new QString(*pointerOf<QString>(m_word)), 0);
        break;
    default:
        break;
    }
}

DictionaryKey &DictionaryKey::operator=(const DictionaryKey &other) noexcept
{
    if (this != &other) {
        DictionaryKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DictionaryKey &DictionaryKey::operator=(DictionaryKey &&other) noexcept
{
    if (this != &other) {
        release();
        m_word = other.m_word;
        other.m_word = 0;
    }
    return *this;
}

void DictionaryKey::release() noexcept
{
    switch (kindOf(m_word)) {
    case Shared: {
        QArrayData *buffer = pointerOf<QArrayData>(m_word);
        if (!buffer->deref())
            QTypedArrayData<char16_t>::deallocate(buffer);
        break;
    }
    case Boxed:
        delete pointerOf<QString>(m_word);
        break;
    default:
        break;
    }
    m_word = 0;
}

qsizetype DictionaryKey::size() const
{
    if (kindOf(m_word) == Boxed)
        return pointerOf<QString>(m_word)->size();
    return qsizetype((m_word >> kLengthShift) & kMaxLength);
}

const char16_t *DictionaryKey::data() const
{
    switch (kindOf(m_word)) {
    case Shared:
        return textOf(pointerOf<QArrayData>(m_word));
    case Raw:
        return pointerOf<const char16_t>(m_word);
    case Boxed:
        return reinterpret_cast<const char16_t *>(pointerOf<QString>(m_word)->constData());
    default:
        return nullptr;
    }
}

QString DictionaryKey::toString() const
{
    switch (kindOf(m_word)) {
    case Shared: {
        QArrayData *buffer = pointerOf<QArrayData>(m_word);
        buffer->ref();
        return QString(QString::DataPointer(static_cast<QTypedArrayData<char16_t> *>(buffer), textOf(buffer), size()));
    }
    case Raw:
        return QString(QString::DataPointer(nullptr, pointerOf<char16_t>(m_word), size()));
    case Boxed:
        return *pointerOf<QString>(m_word);
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Key lists.

struct Dictionary::KeyList {
    std::atomic<int> references{1};
    std::vector<DictionaryKey> keys;
    // The list with one key more that a dictionary of these keys took when it gained that key
    // (one reference owned): the next dictionary to gain the same key takes it too, so rows
    // given an "Index" or songs given "Favorite" share one list again.
    std::atomic<KeyList *> successor{nullptr};
};

namespace {

// Beyond this many keys a list is no record but a container (a library, an archive's objects),
// which is neither shared nor remembered as a successor.
constexpr size_t kMaxSharedKeys = 32;

using KeyList = Dictionary::KeyList;

void retain(Dictionary::KeyList *list)
{
    list->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseList(Dictionary::KeyList *list)
{
    while (list && list->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Dictionary::KeyList *next = list->successor.load(std::memory_order_acquire);
        delete list;
        list = next;
    }
}

// The list every dictionary starts from when it gains its first key, so that the lists of
// records built key by key in the same order are shared from the first key on. It lives for
// the whole run; its chain of successors is let go with the program's statics, because a key
// word is no plain pointer and LeakSanitizer would take the key texts it still held at exit
// for leaks. A dictionary that gains its first key after that (in some later static's
// destructor) simply starts a list of its own.
bool emptyListGone = false;

struct EmptyList {
    EmptyList() { list.references.store(1 << 30); }
    ~EmptyList()
    {
        releaseList(list.successor.exchange(nullptr));
        emptyListGone = true;
    }
    Dictionary::KeyList list;
};

Dictionary::KeyList *emptyList()
{
    static EmptyList root;
    return emptyListGone ? nullptr : &root.list;
}

// The order of QString's operator< (UTF-16 code units), inline: keys are short, and the call into
// the library's general comparison costs more than the comparison itself.
inline bool keyLess(QStringView a, QStringView b)
{
    const qsizetype length = std::min(a.size(), b.size());
    const char16_t *x = a.utf16();
    const char16_t *y = b.utf16();
    for (qsizetype i = 0; i < length; ++i)
        if (x[i] != y[i])
            return x[i] < y[i];
    return a.size() < b.size();
}

inline bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size()
        && (a.size() == 0 || a.utf16() == b.utf16()
            || std::memcmp(a.utf16(), b.utf16(), size_t(a.size()) * sizeof(char16_t)) == 0);
}

} // namespace

struct DictionaryKeySharing::Slot {
    Dictionary::KeyList *list = nullptr;
    size_t hash = 0;
};

namespace {
constexpr size_t kSharingSlots = 256;
}

DictionaryKeySharing::DictionaryKeySharing() : m_slots(std::make_unique<Slot[]>(kSharingSlots))
{
}

DictionaryKeySharing::~DictionaryKeySharing()
{
    for (size_t i = 0; i < kSharingSlots; ++i)
        releaseList(m_slots[i].list);
}

Dictionary::Dictionary(const Dictionary &other) : m_keys(other.m_keys), m_values(other.m_values)
{
    if (m_keys)
        retain(m_keys);
}

Dictionary::Dictionary(Dictionary &&other) noexcept
{
    // The source's observer hears of the move while the source still holds its entries.
    other.willChange(nullptr);
    m_keys = other.m_keys;
    m_values = std::move(other.m_values);
    other.m_keys = nullptr;
    other.m_values.clear();
}

Dictionary &Dictionary::operator=(Dictionary &&other) noexcept
{
    if (this != &other) {
        willChange(nullptr);
        other.willChange(nullptr);
        releaseList(m_keys);
        m_keys = other.m_keys;
        m_values = std::move(other.m_values);
        other.m_keys = nullptr;
        other.m_values.clear();
    }
    return *this;
}

Dictionary &Dictionary::operator=(const Dictionary &other)
{
    if (this != &other) {
        willChange(nullptr);
        if (other.m_keys)
            retain(other.m_keys);
        releaseList(m_keys);
        m_keys = other.m_keys;
        m_values = other.m_values;
    }
    return *this;
}

Dictionary::~Dictionary()
{
    releaseList(m_keys);
}

void Dictionary::clear()
{
    willChange(nullptr);
    releaseList(m_keys);
    m_keys = nullptr;
    m_values.clear();
}

Dictionary::const_iterator Dictionary::begin() const
{
    return m_keys ? const_iterator(m_keys->keys.data(), m_values.data()) : const_iterator();
}

Dictionary::const_iterator Dictionary::end() const
{
    return m_keys ? const_iterator(m_keys->keys.data() + m_values.size(), m_values.data() + m_values.size())
                  : const_iterator();
}

Dictionary::KeyList &Dictionary::ownKeys()
{
    if (m_keys && m_keys->references.load(std::memory_order_acquire) == 1) {
        // Nobody else sees this list, so it changes in place; a successor it remembers would no
        // longer be one key more than it.
        releaseList(m_keys->successor.exchange(nullptr, std::memory_order_acq_rel));
        return *m_keys;
    }
    auto *own = new KeyList;
    if (m_keys)
        own->keys = m_keys->keys;
    releaseList(m_keys);
    m_keys = own;
    return *own;
}

void Dictionary::insertAt(qsizetype index, const QString &key, Value value)
{
    KeyList *from = m_keys ? m_keys : emptyList();
    const bool shared = from && from->references.load(std::memory_order_acquire) != 1;
    if (shared && from->keys.size() < kMaxSharedKeys) {
        KeyList *next = from->successor.load(std::memory_order_acquire);
        if (!next || !sameText(next->keys[size_t(index)].view(), key)) {
            auto *made = new KeyList;
            made->keys.reserve(from->keys.size() + 1);
            made->keys.insert(made->keys.end(), from->keys.begin(), from->keys.begin() + index);
            made->keys.emplace_back(key);
            made->keys.insert(made->keys.end(), from->keys.begin() + index, from->keys.end());
            KeyList *expected = nullptr;
            if (!next) {
                retain(made);
                if (!from->successor.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
                    releaseList(made);
            }
            next = made;
        } else {
            retain(next);
        }
        releaseList(m_keys);
        m_keys = next;
    } else {
        KeyList &own = ownKeys();
        own.keys.emplace(own.keys.begin() + index, key);
    }
    m_values.insert(m_values.begin() + index, std::move(value));
}

DictionaryPtr Dictionary::create(std::initializer_list<std::pair<const QString, Value>> entries)
{
    auto dictionary = create();
    for (const auto &[key, value] : entries)
        dictionary->set(key, value);
    return dictionary;
}

qsizetype Dictionary::lowerBound(QStringView key) const
{
    if (!m_keys)
        return 0;
    const auto &keys = m_keys->keys;
    return std::lower_bound(keys.begin(), keys.end(), key,
                            [](const DictionaryKey &k, QStringView wanted) { return keyLess(k.view(), wanted); })
        - keys.begin();
}

qsizetype Dictionary::indexOf(QStringView key) const
{
    if (!m_keys)
        return -1;
    const auto &keys = m_keys->keys;
    // A record holds a dozen or so keys, and most of them differ in length: a straight scan that
    // compares lengths first beats a binary search of full string comparisons.
    if (keys.size() <= 24) {
        for (size_t i = 0; i < keys.size(); ++i)
            if (sameText(keys[i].view(), key))
                return qsizetype(i);
        return -1;
    }
    const qsizetype found = lowerBound(key);
    return size_t(found) < keys.size() && sameText(keys[size_t(found)].view(), key) ? found : -1;
}

Value Dictionary::value(const QString &key) const
{
    const Value *found = find(key);
    return found ? *found : Value();
}

const Value *Dictionary::find(const QString &key) const
{
    return find(QStringView(key));
}

const Value *Dictionary::find(QStringView key) const
{
    const qsizetype index = indexOf(key);
    return index < 0 ? nullptr : &m_values[size_t(index)];
}

void Dictionary::set(const QString &key, Value value)
{
    // Storing nothing removes the key, so a record never holds a null value.
    if (value.isNull()) {
        remove(key);
        return;
    }
    willChange(&key);
    // Entries written in key order (a file being read) go to the end without a search.
    if (m_values.empty() || keyLess(m_keys->keys.back().view(), key)) {
        insertAt(size(), key, std::move(value));
        return;
    }
    const qsizetype found = lowerBound(key);
    if (size_t(found) < m_values.size() && sameText(m_keys->keys[size_t(found)].view(), key))
        m_values[size_t(found)] = std::move(value);
    else
        insertAt(found, key, std::move(value));
}

void Dictionary::remove(const QString &key)
{
    const qsizetype found = indexOf(key);
    if (found < 0)
        return;
    willChange(&key);
    if (m_values.size() == 1) {
        releaseList(m_keys);
        m_keys = nullptr;
        m_values.clear();
        return;
    }
    KeyList &own = ownKeys();
    own.keys.erase(own.keys.begin() + found);
    m_values.erase(m_values.begin() + found);
}

void Dictionary::insertMany(Storage entries, DictionaryKeySharing *sharing)
{
    takeEntries(entries, sharing);
}

void Dictionary::takeEntries(Storage &entries, DictionaryKeySharing *sharing)
{
    std::erase_if(entries, [](const Entry &entry) { return entry.second.isNull(); });
    if (entries.empty())
        return;
    // Each entry on its own: an import adds a few songs to a large library in one go, and the
    // observer need not take that for a change of every entry.
    if (m_observer)
        for (const Entry &entry : entries)
            willChange(&entry.first);
    // Stable, so that of equal keys the one added last stays last; then keep only that one.
    const auto less = [](const Entry &a, const Entry &b) { return keyLess(a.first, b.first); };
    if (!std::is_sorted(entries.begin(), entries.end(), less))
        std::stable_sort(entries.begin(), entries.end(), less);
    if (sharing && m_values.empty() && entries.size() <= kMaxSharedKeys) {
        adoptShared(entries, *sharing);
        entries.clear();
        return;
    }
    std::vector<DictionaryKey> keys;
    std::vector<Value> values;
    keys.reserve(size_t(size()) + entries.size());
    values.reserve(size_t(size()) + entries.size());
    const auto place = [&keys, &values](DictionaryKey key, Value value) {
        if (!keys.empty() && sameText(keys.back().view(), key.view())) {
            values.back() = std::move(value);
        } else {
            keys.push_back(std::move(key));
            values.push_back(std::move(value));
        }
    };
    size_t old = 0;
    const size_t oldCount = m_values.size();
    for (Entry &entry : entries) {
        while (old < oldCount && !keyLess(entry.first, m_keys->keys[old].view())) {
            place(m_keys->keys[old], std::move(m_values[old]));
            ++old;
        }
        place(DictionaryKey(entry.first), std::move(entry.second));
    }
    for (; old < oldCount; ++old)
        place(m_keys->keys[old], std::move(m_values[old]));
    values.shrink_to_fit();
    m_values = std::move(values);
    KeyList &own = ownKeys();
    own.keys = std::move(keys);
    entries.clear();
}

// Sorted entries into an empty dictionary, taking the key list of the last dictionary that had
// the same keys. The keys are told apart by their buffers first: the reader hands out one per
// distinct key, so a hit costs no text comparison beyond pointers.
void Dictionary::adoptShared(Storage &entries, DictionaryKeySharing &sharing)
{
    size_t unique = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (unique > 0 && sameText(entries[unique - 1].first, entries[i].first))
            entries[unique - 1].second = std::move(entries[i].second);
        else if (unique != i)
            entries[unique++] = std::move(entries[i]);
        else
            ++unique;
    }
    entries.resize(unique);

    size_t hash = 14695981039346656037ull;
    for (const Entry &entry : entries) {
        hash = (hash ^ quintptr(entry.first.constData())) * 1099511628211ull;
        hash = (hash ^ size_t(entry.first.size())) * 1099511628211ull;
    }
    DictionaryKeySharing::Slot &slot = sharing.m_slots[(hash ^ (hash >> 31)) % kSharingSlots];
    const bool same = slot.list && slot.hash == hash && slot.list->keys.size() == entries.size()
        && std::equal(entries.begin(), entries.end(), slot.list->keys.begin(),
                      [](const Entry &a, const DictionaryKey &b) { return sameText(a.first, b.view()); });
    if (!same) {
        auto *made = new KeyList;
        made->keys.reserve(entries.size());
        for (const Entry &entry : entries)
            made->keys.emplace_back(entry.first);
        releaseList(slot.list);
        slot.list = made;
        slot.hash = hash;
    }
    retain(slot.list);
    releaseList(m_keys);
    m_keys = slot.list;
    m_values.clear();
    m_values.reserve(entries.size());
    for (Entry &entry : entries)
        m_values.push_back(std::move(entry.second));
}

QStringList Dictionary::keys() const
{
    QStringList keys;
    keys.reserve(size());
    if (m_keys)
        for (const DictionaryKey &key : m_keys->keys)
            keys.append(key.toString());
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

DictionaryPtr Dictionary::shallowCopy(qsizetype extraCapacity) const
{
    auto copy = create();
    copy->m_values.reserve(m_values.size() + size_t(std::max<qsizetype>(extraCapacity, 0)));
    copy->m_values.insert(copy->m_values.end(), m_values.begin(), m_values.end());
    if (m_keys) {
        retain(m_keys);
        copy->m_keys = m_keys;
    }
    return copy;
}

DictionaryPtr Dictionary::deepCopy() const
{
    auto copy = create();
    copy->m_values.reserve(m_values.size());
    for (const Value &value : m_values)
        copy->m_values.push_back(value.deepCopy());
    if (m_keys) {
        retain(m_keys);
        copy->m_keys = m_keys;
    }
    return copy;
}

bool Dictionary::operator==(const Dictionary &other) const
{
    if (m_values.size() != other.m_values.size())
        return false;
    if (m_keys != other.m_keys)
        for (size_t i = 0; i < m_values.size(); ++i)
            if (!sameText(m_keys->keys[i].view(), other.m_keys->keys[i].view()))
                return false;
    return m_values == other.m_values;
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
