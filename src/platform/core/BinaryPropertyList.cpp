#include "BinaryPropertyList.h"

#include "Array.h"
#include "Dictionary.h"

#include <QDateTime>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tunelo {

namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, the origin of property-list dates.
constexpr qint64 kReferenceDateOffset = 978307200;

struct PlistFree {
    void operator()(void *node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// ---------------------------------------------------------------------------------------------
// The structural check that runs before libplist sees the bytes. libplist 2.2 parses with one
// native stack frame per level of nesting and no limit, and it builds a separate copy of an
// object for every reference to it, so a small document whose objects each refer twice to the
// next one expands to 2^n nodes. Neither can be stopped from outside once libplist has started,
// so everything it will follow is measured here first: the trailer, the offset table, every
// reachable object's extent, its references, the depth and the size of the expanded tree.

class StructureCheck {
public:
    StructureCheck(const uchar *data, quint64 size) : m_data(data), m_size(size) {}

    bool run(QString *error)
    {
        m_error = error;
        return readTrailer() && walk();
    }

private:
    enum class State : quint8 { Unvisited, Open, Done };

    struct Object {
        quint8 type = 0;   // high nibble of the marker
        quint64 refs = 0;  // position of the first reference, for containers
        quint64 refCount = 0;
        quint64 keyCount = 0; // for dictionaries: the first keyCount references are keys
    };

    struct Frame {
        quint64 index;
        Object object;
        quint64 next = 0;
        qint64 expanded = 1;
    };

    bool fail(const QString &text)
    {
        setError(m_error, QStringLiteral("The binary property list is damaged: %1.").arg(text));
        return false;
    }

    quint64 readBigEndian(quint64 position, int width) const
    {
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | m_data[position + quint64(i)];
        return value;
    }

    bool readTrailer()
    {
        constexpr quint64 kTrailerSize = 32;
        if (m_size < 8 + 1 + 1 + kTrailerSize)
            return fail(QStringLiteral("it is too short"));
        const quint64 trailer = m_size - kTrailerSize;
        m_offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        m_count = readBigEndian(trailer + 8, 8);
        m_top = readBigEndian(trailer + 16, 8);
        m_tableOffset = readBigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail(QStringLiteral("the trailer gives impossible field sizes"));
        if (m_count == 0 || m_top >= m_count)
            return fail(QStringLiteral("the trailer names no top object"));
        if (m_count > quint64(BinaryPropertyList::maximumExpandedObjects))
            return fail(QStringLiteral("it claims too many objects"));
        if (m_tableOffset < 9 || m_tableOffset >= trailer
            || (trailer - m_tableOffset) / quint64(m_offsetSize) < m_count)
            return fail(QStringLiteral("the offset table lies outside the document"));
        // Objects live between the header and the offset table.
        m_objectsEnd = m_tableOffset;
        m_state.assign(size_t(m_count), State::Unvisited);
        m_expanded.assign(size_t(m_count), 0);
        return true;
    }

    // The count that follows a marker: in its low nibble, or in an integer object after it.
    bool readCount(quint64 position, quint8 nibble, quint64 *count, quint64 *contentStart)
    {
        if (nibble != 0x0F) {
            *count = nibble;
            *contentStart = position + 1;
            return true;
        }
        if (position + 2 > m_objectsEnd)
            return fail(QStringLiteral("a count runs past the objects"));
        const quint8 marker = m_data[position + 1];
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3)
            return fail(QStringLiteral("a count is not a small integer"));
        const int width = 1 << (marker & 0x0F);
        if (position + 2 + quint64(width) > m_objectsEnd)
            return fail(QStringLiteral("a count runs past the objects"));
        *count = readBigEndian(position + 2, width);
        *contentStart = position + 2 + quint64(width);
        return true;
    }

    // Checks that `units` items of `unitSize` bytes fit between start and the end of the objects.
    bool fits(quint64 start, quint64 units, quint64 unitSize)
    {
        if (start > m_objectsEnd || units > (m_objectsEnd - start) / unitSize)
            return fail(QStringLiteral("an object runs past the end of the objects"));
        return true;
    }

    bool offsetOf(quint64 index, quint64 *offset)
    {
        *offset = readBigEndian(m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
        if (*offset < 8 || *offset >= m_objectsEnd)
            return fail(QStringLiteral("an object offset points outside the objects"));
        return true;
    }

    bool parseObject(quint64 index, Object *object)
    {
        quint64 offset = 0;
        if (!offsetOf(index, &offset))
            return false;
        const quint8 marker = m_data[offset];
        const quint8 nibble = marker & 0x0F;
        object->type = marker >> 4;
        quint64 count = 0;
        quint64 start = 0;
        switch (object->type) {
        case 0x0: // false and true; null and fill bytes are never written for property lists
            if (nibble != 0x8 && nibble != 0x9)
                return fail(QStringLiteral("an object has an unknown marker"));
            return true;
        case 0x1: // integer of 1, 2, 4, 8 or 16 bytes
            return nibble <= 4 ? fits(offset + 1, quint64(1) << nibble, 1)
                               : fail(QStringLiteral("an integer has an impossible width"));
        case 0x2: // real of 4 or 8 bytes
            return (nibble == 2 || nibble == 3) ? fits(offset + 1, quint64(1) << nibble, 1)
                                                : fail(QStringLiteral("a real has an impossible width"));
        case 0x3: {
            if (nibble != 3 || !fits(offset + 1, 8, 1))
                return fail(QStringLiteral("a date is malformed"));
            const quint64 bits = readBigEndian(offset + 1, 8);
            double seconds = 0;
            std::memcpy(&seconds, &bits, sizeof seconds);
            // libplist keeps whole seconds in 32 bits; beyond them it would hand back garbage.
            if (!(seconds >= -2147483648.0 && seconds < 2147483648.0)) {
                setError(m_error, QStringLiteral("The binary property list holds a date outside the "
                                                 "years 1933 to 2068, which cannot be read here."));
                return false;
            }
            return true;
        }
        case 0x4: // data
        case 0x5: // ASCII string
            return readCount(offset, nibble, &count, &start) && fits(start, count, 1);
        case 0x6: // UTF-16 string
            return readCount(offset, nibble, &count, &start) && fits(start, count, 2);
        case 0x8: { // UID of 1 to 8 bytes
            if (nibble > 7 || !fits(offset + 1, quint64(nibble) + 1, 1))
                return fail(QStringLiteral("a UID is malformed"));
            if (readBigEndian(offset + 1, nibble + 1) > std::numeric_limits<quint32>::max())
                return fail(QStringLiteral("a UID is too large"));
            return true;
        }
        case 0xA: // array
        case 0xC: // set
            if (!readCount(offset, nibble, &count, &start) || !fits(start, count, quint64(m_refSize)))
                return false;
            object->refs = start;
            object->refCount = count;
            return true;
        case 0xD: // dictionary: the key references, then the value references
            if (!readCount(offset, nibble, &count, &start))
                return false;
            if (count > std::numeric_limits<quint64>::max() / 2)
                return fail(QStringLiteral("a dictionary claims an impossible count"));
            if (!fits(start, count * 2, quint64(m_refSize)))
                return false;
            object->refs = start;
            object->refCount = count * 2;
            object->keyCount = count;
            return true;
        default:
            return fail(QStringLiteral("an object has an unknown marker"));
        }
    }

    // Depth-first over the references, without recursion: each object is parsed once, loops are
    // refused, and the size of the tree libplist would build is summed from the shared parts.
    bool walk()
    {
        std::vector<Frame> stack;
        qint64 rootExpanded = 0;
        if (!enter(m_top, stack, &rootExpanded))
            return false;
        // Every sum below is checked as it grows, so reaching the end means within the limits.
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (frame.next == frame.object.refCount) {
                const qint64 expanded = frame.expanded;
                m_state[size_t(frame.index)] = State::Done;
                m_expanded[size_t(frame.index)] = expanded;
                stack.pop_back();
                if (!stack.empty() && !add(&stack.back().expanded, expanded))
                    return false;
                continue;
            }
            const bool isKey = frame.next < frame.object.keyCount;
            const quint64 child = readBigEndian(frame.object.refs + frame.next * quint64(m_refSize), m_refSize);
            ++frame.next;
            if (child >= m_count)
                return fail(QStringLiteral("a reference points past the last object"));
            if (isKey && !isStringObject(child))
                return false;
            qint64 childExpanded = 0;
            switch (m_state[size_t(child)]) {
            case State::Open:
                return fail(QStringLiteral("its references form a loop"));
            case State::Done:
                if (!add(&frame.expanded, m_expanded[size_t(child)]))
                    return false;
                break;
            case State::Unvisited:
                // May grow the stack; `frame` must not be used past this point.
                if (!enter(child, stack, &childExpanded))
                    return false;
                if (childExpanded && !add(&stack.back().expanded, childExpanded))
                    return false;
                break;
            }
        }
        return true;
    }

    // Parses an unvisited object: a leaf is finished at once (its size in *leafExpanded), a
    // container is pushed.
    bool enter(quint64 index, std::vector<Frame> &stack, qint64 *leafExpanded)
    {
        Object object;
        if (!parseObject(index, &object))
            return false;
        if (object.type == 0xA || object.type == 0xC || object.type == 0xD) {
            if (stack.size() >= size_t(BinaryPropertyList::maximumDepth)) {
                setError(m_error, QStringLiteral("The binary property list is nested more than %1 levels deep.")
                                      .arg(BinaryPropertyList::maximumDepth));
                return false;
            }
            m_state[size_t(index)] = State::Open;
            stack.push_back(Frame{index, object});
            *leafExpanded = 0;
            return true;
        }
        m_state[size_t(index)] = State::Done;
        m_expanded[size_t(index)] = 1;
        *leafExpanded = 1;
        return true;
    }

    bool isStringObject(quint64 index)
    {
        quint64 offset = 0;
        if (!offsetOf(index, &offset))
            return false;
        const quint8 type = m_data[offset] >> 4;
        if (type != 0x5 && type != 0x6)
            return fail(QStringLiteral("a dictionary key is not a string"));
        // libplist asserts (and so aborts the process) on a key holding U+0000.
        quint64 count = 0;
        quint64 start = 0;
        if (!readCount(offset, m_data[offset] & 0x0F, &count, &start))
            return false;
        const quint64 unit = type == 0x5 ? 1 : 2;
        if (!fits(start, count, unit))
            return false;
        for (quint64 i = 0; i < count; ++i) {
            const quint64 at = start + i * unit;
            if (m_data[at] == 0 && (unit == 1 || m_data[at + 1] == 0))
                return fail(QStringLiteral("a dictionary key holds a NUL character"));
        }
        return true;
    }

    bool add(qint64 *total, qint64 part)
    {
        *total += part; // both are at most the limit, so this cannot overflow
        if (*total > BinaryPropertyList::maximumExpandedObjects) {
            setError(m_error, QStringLiteral("The binary property list refers to its shared objects so often "
                                             "that it would expand to more than %1 values.")
                                  .arg(BinaryPropertyList::maximumExpandedObjects));
            return false;
        }
        return true;
    }

    const uchar *m_data;
    quint64 m_size;
    QString *m_error = nullptr;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    quint64 m_tableOffset = 0;
    quint64 m_objectsEnd = 0;
    std::vector<State> m_state;
    std::vector<qint64> m_expanded;
};

// ---------------------------------------------------------------------------------------------
// libplist nodes to values. The structure check has bounded the depth already.

Value fromNode(plist_t node);

Value dateFromNode(plist_t node)
{
    int32_t seconds = 0;
    int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    // libplist truncates toward zero and hands back the fraction without its sign, so a date
    // before 2001 is `seconds` minus the fraction. (Within the one second before 2001 the sign
    // is lost altogether, and the date reads as the same fraction after.)
    const qint64 fractionMs = (qint64(std::abs(micros)) + 500) / 1000;
    const qint64 ms = (kReferenceDateOffset + seconds) * 1000 + (seconds < 0 ? -fractionMs : fractionMs);
    return Value(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

Value fromNode(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return Value(flag != 0);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return Value(qint64(number)); // eight-byte integers are signed in the format
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return Value(number);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return Value(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        return Value(QByteArray(bytes, qsizetype(length)));
    }
    case PLIST_DATE:
        return dateFromNode(node);
    case PLIST_UID: {
        uint64_t number = 0;
        plist_get_uid_val(node, &number);
        return BinaryPropertyList::uid(quint32(number)); // range checked beforehand
    }
    case PLIST_ARRAY: {
        auto array = Array::create();
        array->reserve(plist_array_get_size(node));
        plist_array_iter iterator = nullptr;
        plist_array_new_iter(node, &iterator);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iterator, &item);
            if (!item)
                break;
            array->append(fromNode(item));
        }
        std::free(iterator);
        return Value(array);
    }
    case PLIST_DICT: {
        Dictionary::Storage entries;
        entries.reserve(plist_dict_get_size(node));
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            entries.emplace_back(QString::fromUtf8(key), fromNode(item));
            std::free(key);
        }
        std::free(iterator);
        auto dictionary = Dictionary::create();
        dictionary->insertMany(std::move(entries));
        return Value(dictionary);
    }
    default:
        return Value();
    }
}

// ---------------------------------------------------------------------------------------------
// Values to libplist nodes.

class NodeWriter {
public:
    explicit NodeWriter(QString *error) : m_error(error) {}

    // A new node, or nullptr (with the error set) when the value cannot be written.
    PlistPtr node(const Value &value, int depth)
    {
        switch (value.type()) {
        case Value::Type::String:
            return PlistPtr(plist_new_string(utf8(value.toString()).constData()));
        case Value::Type::Integer:
            return PlistPtr(plist_new_uint(uint64_t(value.toInteger())));
        case Value::Type::Real:
            return PlistPtr(plist_new_real(value.toReal()));
        case Value::Type::Boolean:
            return PlistPtr(plist_new_bool(value.toBool() ? 1 : 0));
        case Value::Type::Date:
            return date(value.toDate());
        case Value::Type::Data: {
            const QByteArray bytes = value.toData();
            return PlistPtr(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
        }
        case Value::Type::Array:
            return array(value.toArray(), depth);
        case Value::Type::Dictionary:
            return dictionary(value.toDictionary(), depth);
        case Value::Type::Null:
        case Value::Type::Object:
            break;
        }
        setError(m_error, QStringLiteral("There is no property-list value to write."));
        return nullptr;
    }

    static bool skipped(const Value &value)
    {
        return value.isNull() || value.isObject() || (value.isDate() && !value.toDate().isValid());
    }

private:
    // libplist's strings end at their first NUL, so U+0000 is dropped rather than letting it
    // cut the rest of the string off (XmlPropertyList drops what XML cannot carry the same way).
    static QByteArray utf8(const QString &text)
    {
        if (!text.contains(QChar(u'\0')))
            return text.toUtf8();
        return QString(text).remove(QChar(u'\0')).toUtf8();
    }

    PlistPtr date(const QDateTime &date)
    {
        const qint64 ms = date.toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
        const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); // toward the past
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max()) {
            setError(m_error, QStringLiteral("The date %1 lies outside the years 1933 to 2068 that a binary "
                                             "property list can carry here.")
                                  .arg(date.toUTC().toString(Qt::ISODate)));
            return nullptr;
        }
        return PlistPtr(plist_new_date(int32_t(seconds), int32_t((ms - seconds * 1000) * 1000)));
    }

    bool enter(const void *container, int depth)
    {
        if (depth >= BinaryPropertyList::maximumDepth) {
            setError(m_error, QStringLiteral("The value is nested more than %1 levels deep.")
                                  .arg(BinaryPropertyList::maximumDepth));
            return false;
        }
        for (const void *open : m_path) {
            if (open == container) {
                setError(m_error, QStringLiteral("The value contains itself."));
                return false;
            }
        }
        m_path.push_back(container);
        return true;
    }

    PlistPtr array(const ArrayPtr &array, int depth)
    {
        if (!enter(array.get(), depth))
            return nullptr;
        PlistPtr node(plist_new_array());
        for (const Value &element : *array) {
            if (skipped(element))
                continue;
            PlistPtr child = this->node(element, depth + 1);
            if (!child)
                return nullptr;
            plist_array_append_item(node.get(), child.release());
        }
        m_path.pop_back();
        return node;
    }

    PlistPtr dictionary(const DictionaryPtr &dictionary, int depth)
    {
        if (const auto number = BinaryPropertyList::uidNumber(Value(dictionary)))
            return PlistPtr(plist_new_uid(*number));
        if (!enter(dictionary.get(), depth))
            return nullptr;
        PlistPtr node(plist_new_dict());
        for (const auto &[key, element] : *dictionary) {
            if (skipped(element))
                continue;
            PlistPtr child = this->node(element, depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(node.get(), utf8(key).constData(), child.release());
        }
        m_path.pop_back();
        return node;
    }

    QString *m_error;
    std::vector<const void *> m_path;
};

} // namespace

bool BinaryPropertyList::isBinaryPropertyList(const QByteArray &data)
{
    return data.startsWith("bplist00");
}

std::optional<Value> BinaryPropertyList::read(const QByteArray &data, QString *error)
{
    if (data.size() > maximumSize) {
        setError(error, QStringLiteral("The binary property list is larger than %1 MB.").arg(maximumSize >> 20));
        return std::nullopt;
    }
    if (!isBinaryPropertyList(data)) {
        setError(error, QStringLiteral("The data is not a binary property list."));
        return std::nullopt;
    }
    StructureCheck check(reinterpret_cast<const uchar *>(data.constData()), quint64(data.size()));
    if (!check.run(error))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    PlistPtr owner(root);
    if (!root) {
        setError(error, QStringLiteral("The binary property list is damaged."));
        return std::nullopt;
    }
    return fromNode(root);
}

QByteArray BinaryPropertyList::write(const Value &root, QString *error)
{
    NodeWriter writer(error);
    PlistPtr node = writer.node(root, 0);
    if (!node)
        return {};
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &bytes, &length);
    if (!bytes) {
        setError(error, QStringLiteral("libplist could not write the binary property list."));
        return {};
    }
    QByteArray document(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return document;
}

const QString &BinaryPropertyList::uidKey()
{
    static const QString key = QStringLiteral("CF$UID");
    return key;
}

Value BinaryPropertyList::uid(quint32 number)
{
    auto dictionary = Dictionary::create();
    dictionary->set(uidKey(), qint64(number));
    return Value(dictionary);
}

std::optional<quint32> BinaryPropertyList::uidNumber(const Value &value)
{
    if (!value.isDictionary())
        return std::nullopt;
    const DictionaryPtr dictionary = value.toDictionary();
    if (dictionary->size() != 1)
        return std::nullopt;
    const Value *number = dictionary->find(uidKey());
    if (!number || number->type() != Value::Type::Integer)
        return std::nullopt;
    const qint64 n = number->toInteger();
    if (n < 0 || n > qint64(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return quint32(n);
}

} // namespace tunelo
