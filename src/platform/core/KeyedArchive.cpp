/*
 * Turns a Value tree or a set of indexes into a keyed archive and back. An archive is a property
 * list whose "$objects" array is a flat table, in which containers name their contents by UID, an
 * index into that table. Archiver fills the table first, and finish then wraps it in the envelope
 * and empties the writer. Unarchiver::open must succeed before decode or indexSet, because it
 * loads the table and sizes the state they index by UID. Both directions mark a container as open
 * while its contents are processed, which is how loops are found.
 */
#include "KeyedArchive.h"

#include "Array.h"
#include "BinaryPropertyList.h"
#include "Dictionary.h"
#include "XmlPropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace tunelo {

namespace {

constexpr qint64 kReferenceDateMs = qint64(978307200) * 1000; // 2001-01-01 00:00:00 UTC
// Written to the envelope as "$version". The reader does not compare it, so an archive with
// another version is still tried.
constexpr qint64 kArchiveVersion = 100000;

// The keys of the format, made once: the reader looks them up in every object.
struct Keys {
    const QString archiver = QStringLiteral("$archiver");
    const QString version = QStringLiteral("$version");
    const QString top = QStringLiteral("$top");
    const QString objects = QStringLiteral("$objects");
    const QString root = QStringLiteral("root");
    // The text in slot 0 of the table. UID 0 therefore means "no value" in both directions.
    const QString null = QStringLiteral("$null");
    const QString klass = QStringLiteral("$class");
    const QString classname = QStringLiteral("$classname");
    const QString classes = QStringLiteral("$classes");
    const QString nsKeys = QStringLiteral("NS.keys");
    // Used by arrays alone and by dictionaries next to "NS.keys", where entry i of one array
    // belongs to entry i of the other.
    const QString nsObjects = QStringLiteral("NS.objects");
    const QString nsString = QStringLiteral("NS.string");
    const QString nsData = QStringLiteral("NS.data");
    // Seconds relative to 2001-01-01 UTC, negative for earlier dates.
    const QString nsTime = QStringLiteral("NS.time");
    const QString rangeCount = QStringLiteral("NSRangeCount");
    const QString rangeData = QStringLiteral("NSRangeData");
    const QString location = QStringLiteral("NSLocation");
    const QString length = QStringLiteral("NSLength");
    const QString keyedArchiver = QStringLiteral("NSKeyedArchiver");
};

// The strings are built on the first call and shared from then on. C++ makes the initialization of
// a local static thread-safe, and nothing changes them afterwards.
const Keys &keys()
{
    static const Keys instance;
    return instance;
}

void setError(QString *error, const QString &text)
{
    // Callers may pass nullptr when they do not want the reason.
    if (error)
        *error = text;
}

// ---------------------------------------------------------------------------------------------
// Writing

class Archiver {
public:
    // Slot 0 is taken before anything else so that real objects start at UID 1. The placeholder is
    // not entered in m_strings, so a user's own string "$null" gets a separate slot and is not
    // read back as null.
    Archiver() { m_objects.emplace_back(keys().null); }

    // The UID of the value's object; nothing when the value cannot be archived.
    std::optional<quint32> encode(const Value &value, int depth)
    {
        // Scalars go through unique, so equal ones share a slot. For the array ["a", "a"] the
        // table becomes 0 "$null", 1 the array, 2 "a", 3 the class entry, and the array's
        // references are 2 and 2. Only containers can fail, by holding themselves or by nesting
        // too deep.
        switch (value.type()) {
        case Value::Type::Null:
        case Value::Type::Object:
            // Reached for a root value, since array and dictionary leave such elements out before
            // calling encode.
            return 0;
        case Value::Type::String:
            return unique(m_strings, value.toString(), value);
        case Value::Type::Integer:
            return unique(m_integers, value.toInteger(), value);
        case Value::Type::Real: {
            const double real = value.toReal();
            quint64 bits = 0;
            std::memcpy(&bits, &real, sizeof bits); // so -0.0 and each NaN keep their own object
            return unique(m_reals, bits, value);
        }
        case Value::Type::Boolean:
            return unique(m_booleans, value.toBool(), value);
        case Value::Type::Data:
            // Data is not compared with earlier data, so equal blocks are stored once for each
            // occurrence.
            return append(value);
        case Value::Type::Date:
            return date(value.toDate());
        case Value::Type::Array:
            return array(value.toArray(), depth);
        case Value::Type::Dictionary:
            return dictionary(value.toDictionary(), depth);
        }
        return std::nullopt;
    }

    // Call it once and last: the object table is moved into the envelope, and UIDs handed out
    // earlier refer to that table. The result is empty when BinaryPropertyList::write refuses the
    // envelope.
    QByteArray finish(quint32 root)
    {
        auto top = Dictionary::create();
        top->set(keys().root, BinaryPropertyList::uid(root));
        auto envelope = Dictionary::create();
        envelope->set(keys().archiver, keys().keyedArchiver);
        envelope->set(keys().version, kArchiveVersion);
        envelope->set(keys().top, top);
        envelope->set(keys().objects, std::make_shared<Array>(std::move(m_objects)));
        return BinaryPropertyList::write(Value(envelope));
    }

    // The index returned is the object's UID. Slots are never removed or reordered, so a UID stays
    // valid while the table grows.
    quint32 append(Value object)
    {
        m_objects.push_back(std::move(object));
        return quint32(m_objects.size() - 1);
    }

    // Returns the UID of the class entry, adding it on first use. The cache looks at the name
    // alone, so a given name must come with the same chain each time. The chain runs from the
    // class itself up to its base, the order in which kindOf searches it.
    quint32 classFor(const QString &name, std::initializer_list<const char *> chain)
    {
        if (const auto found = m_classes.constFind(name); found != m_classes.cend())
            return *found;
        auto classes = Array::create();
        for (const char *link : chain)
            classes->append(QString::fromLatin1(link));
        auto entry = Dictionary::create();
        entry->set(keys().classname, name);
        entry->set(keys().classes, classes);
        const quint32 index = append(Value(entry));
        m_classes.insert(name, index);
        return index;
    }

private:
    // The key decides equality, and the value is what gets stored when the key is new. Each type
    // has its own map, so the integer 1 and the real 1.0 do not end up in one slot.
    template<typename Map, typename Key>
    quint32 unique(Map &map, const Key &key, const Value &value)
    {
        if (const auto found = map.constFind(key); found != map.cend())
            return *found;
        const quint32 index = append(value);
        map.insert(key, index);
        return index;
    }

    std::optional<quint32> date(const QDateTime &date)
    {
        // An invalid date at the root becomes null. Inside containers it has been skipped already.
        if (!date.isValid())
            return 0;
        auto object = Dictionary::create();
        // Milliseconds survive as a fraction: 1.5 seconds after the start of 2001 is stored as
        // 1.5. Being a plain real, the time is not bound by the 32-bit seconds that limit native
        // property-list dates.
        object->set(keys().nsTime, double(date.toMSecsSinceEpoch() - kReferenceDateMs) / 1000.0);
        object->set(keys().klass, BinaryPropertyList::uid(classFor(QStringLiteral("NSDate"), {"NSDate", "NSObject"})));
        return append(Value(object));
    }

    // Reserves the container's slot before its contents so that the root comes first, the way
    // the Mac lays an archive out, and so that a second reference finds it.
    std::optional<quint32> open(const void *container, int depth, bool *alreadyDone)
    {
        *alreadyDone = false;
        // Containers are recognized by address, not by content, so two equal but separate arrays
        // get two objects. A known container is either still open, which means the walk has come
        // back to it from inside, or finished, in which case its UID is simply used again.
        if (const auto found = m_containers.constFind(container); found != m_containers.cend()) {
            if (m_open.contains(container))
                return std::nullopt; // the container holds itself
            *alreadyDone = true;
            return *found;
        }
        // encode, array and dictionary call one another recursively, so this also bounds the
        // native stack. With the root at depth 0, maximumDepth containers may lie inside one
        // another.
        if (depth >= KeyedArchive::maximumDepth)
            return std::nullopt;
        // A null placeholder that the caller must overwrite once the contents are encoded. The
        // container stays in m_open until then.
        const quint32 index = append(Value());
        m_containers.insert(container, index);
        m_open.insert(container);
        return index;
    }

    std::optional<quint32> array(const ArrayPtr &array, int depth)
    {
        bool done = false;
        const auto index = open(array.get(), depth, &done);
        // Either the container was refused, or an earlier reference has already produced its
        // object. In both cases the result of open is the answer.
        if (!index || done)
            return index;
        auto references = Array::create();
        references->reserve(array->size());
        for (const Value &element : *array) {
            // Left out entirely, so later elements move up: [1, null, 2] is archived as two
            // elements.
            if (element.isNull() || element.isObject() || (element.isDate() && !element.toDate().isValid()))
                continue;
            const auto child = encode(element, depth + 1);
            // The container is left open and its slot unfilled, which does no harm because the
            // nullopt travels up to archivedDataWithRootObject and the table is dropped.
            if (!child)
                return std::nullopt;
            references->append(BinaryPropertyList::uid(*child));
        }
        auto object = Dictionary::create();
        object->set(keys().nsObjects, references);
        object->set(keys().klass, BinaryPropertyList::uid(classFor(QStringLiteral("NSMutableArray"),
                                                                   {"NSMutableArray", "NSArray", "NSObject"})));
        // The slot is addressed by index because encoding the elements appends to m_objects, which
        // may reallocate and would invalidate a reference taken earlier.
        m_objects[*index] = Value(object);
        m_open.remove(array.get());
        return index;
    }

    std::optional<quint32> dictionary(const DictionaryPtr &dictionary, int depth)
    {
        bool done = false;
        const auto index = open(dictionary.get(), depth, &done);
        if (!index || done)
            return index;
        auto keyReferences = Array::create();
        auto valueReferences = Array::create();
        keyReferences->reserve(dictionary->size());
        valueReferences->reserve(dictionary->size());
        for (const auto &[key, element] : *dictionary) {
            // Tested before the key is stored, so a skipped entry leaves neither an unused key
            // string in the table nor a key without a value.
            if (element.isNull() || element.isObject() || (element.isDate() && !element.toDate().isValid()))
                continue;
            // Keys share m_strings with string values, so a key "name" and a value "name" use the
            // same object.
            const auto keyIndex = unique(m_strings, key, Value(key));
            const auto valueIndex = encode(element, depth + 1);
            if (!valueIndex)
                return std::nullopt;
            // Both references are appended only after the value has been encoded, which keeps the
            // two arrays equally long. The reader refuses a dictionary where they differ.
            keyReferences->append(BinaryPropertyList::uid(keyIndex));
            valueReferences->append(BinaryPropertyList::uid(*valueIndex));
        }
        auto object = Dictionary::create();
        object->set(keys().nsKeys, keyReferences);
        object->set(keys().nsObjects, valueReferences);
        object->set(keys().klass,
                    BinaryPropertyList::uid(classFor(QStringLiteral("NSMutableDictionary"),
                                                     {"NSMutableDictionary", "NSDictionary", "NSObject"})));
        m_objects[*index] = Value(object);
        m_open.remove(dictionary.get());
        return index;
    }

    // The table itself; the maps below hold indexes into it.
    Array::Storage m_objects;
    QHash<QString, quint32> m_strings;
    QHash<qint64, quint32> m_integers;
    // Keyed by the bit pattern, because NaN compares unequal to itself and 0.0 equal to -0.0.
    QHash<quint64, quint32> m_reals;
    QHash<bool, quint32> m_booleans;
    QHash<QString, quint32> m_classes;
    // Holds each container seen so far, finished or not. The addresses stay meaningful because the
    // caller's root keeps the containers alive during the walk.
    QHash<const void *, quint32> m_containers;
    // The containers on the path from the root to the current value, a subset of m_containers.
    QSet<const void *> m_open;
};

// ---------------------------------------------------------------------------------------------
// Reading

enum class Kind : qint8 { Unresolved = -1, Dictionary, Array, String, Data, Date, Null, IndexSet };

// Gives Unresolved for an unknown name, which lets kindOf go on to the next link. Sets and ordered
// sets are read as arrays in their stored order, so archiving the result again writes them as
// NSMutableArray. "NSObject" is deliberately not a match, as it says nothing about the fields.
Kind kindOfClassName(const QString &name)
{
    static const QHash<QString, Kind> kinds = {
        {QStringLiteral("NSDictionary"), Kind::Dictionary},
        {QStringLiteral("NSMutableDictionary"), Kind::Dictionary},
        {QStringLiteral("NSArray"), Kind::Array},
        {QStringLiteral("NSMutableArray"), Kind::Array},
        {QStringLiteral("NSSet"), Kind::Array},
        {QStringLiteral("NSMutableSet"), Kind::Array},
        {QStringLiteral("NSOrderedSet"), Kind::Array},
        {QStringLiteral("NSMutableOrderedSet"), Kind::Array},
        {QStringLiteral("NSString"), Kind::String},
        {QStringLiteral("NSMutableString"), Kind::String},
        {QStringLiteral("NSData"), Kind::Data},
        {QStringLiteral("NSMutableData"), Kind::Data},
        {QStringLiteral("NSDate"), Kind::Date},
        {QStringLiteral("NSNull"), Kind::Null},
        {QStringLiteral("NSIndexSet"), Kind::IndexSet},
        {QStringLiteral("NSMutableIndexSet"), Kind::IndexSet},
    };
    return kinds.value(name, Kind::Unresolved);
}

// Decodes objects on demand, starting from the root. Objects that nothing reachable refers to are
// not examined, so an unknown class among them does not make reading fail.
class Unarchiver {
public:
    explicit Unarchiver(QString *error) : m_error(error) {}

    // Reads the envelope; the root's UID in *root.
    bool open(const QByteArray &data, quint32 *root)
    {
        // The parser's message goes to a local string first and is passed on through fail.
        std::optional<Value> plist;
        QString plistError;
        if (BinaryPropertyList::isBinaryPropertyList(data))
            plist = BinaryPropertyList::read(data, &plistError);
        else if (looksLikeXml(data))
            plist = XmlPropertyList::read(data, &plistError);
        else
            return fail(QStringLiteral("The data is not a keyed archive."));
        if (!plist)
            return fail(plistError);
        const DictionaryPtr envelope = plist->toDictionary();
        if (!envelope || envelope->string(keys().archiver) != keys().keyedArchiver)
            return fail(QStringLiteral("The data is not a keyed archive."));
        m_objects = envelope->array(keys().objects);
        const DictionaryPtr top = envelope->dictionary(keys().top);
        if (!m_objects || !top)
            return fail(QStringLiteral("The keyed archive has no object table or no top object."));
        // Only the form of the root reference is checked here. Whether it lies inside the table is
        // left to decode and indexSet.
        const Value *rootReference = top->find(keys().root);
        const auto rootUid = rootReference ? BinaryPropertyList::uidNumber(*rootReference) : std::nullopt;
        if (!rootUid)
            return fail(QStringLiteral("The keyed archive has no root object."));
        // These three vectors run parallel to m_objects. A UID must be checked against the table's
        // size before it is used on any of them.
        m_decoded.resize(size_t(m_objects->size()));
        m_state.assign(size_t(m_objects->size()), State::Unvisited);
        m_classKinds.assign(size_t(m_objects->size()), Kind::Unresolved);
        *root = *rootUid;
        return true;
    }

    // Goes from a UID to its value, recursing through element for containers. A null object gives
    // an engaged optional holding a null Value, whereas nullopt means failure, so callers must
    // test the optional and not the value.
    std::optional<Value> decode(quint32 uid, int depth)
    {
        if (uid == 0)
            return Value();
        if (uid >= m_objects->size())
            return failed(QStringLiteral("The keyed archive refers to object %1 of %2.").arg(uid).arg(m_objects->size()));
        switch (m_state[uid]) {
        case State::Done:
            // A shared object is decoded once and its stored result returned for later references.
            // Without this, objects that each refer twice to the next would take 2^n steps.
            return m_decoded[uid];
        case State::Open:
            return failed(QStringLiteral("The keyed archive's object %1 contains itself.").arg(uid));
        case State::Unvisited:
            break;
        }
        const Value &object = m_objects->at(uid);
        switch (object.type()) {
        case Value::Type::String:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::Boolean:
        case Value::Type::Data:
        case Value::Type::Date:
            // A plain value refers to nothing, so it needs neither the loop check nor the depth
            // check, and its state stays Unvisited.
            return object;
        case Value::Type::Dictionary:
            break;
        default:
            return failed(QStringLiteral("The keyed archive's object %1 is of no known kind.").arg(uid));
        }
        if (depth >= KeyedArchive::maximumDepth)
            return failed(QStringLiteral("The keyed archive is nested more than %1 levels deep.")
                              .arg(KeyedArchive::maximumDepth));
        const Dictionary &fields = *object.toDictionary();
        const auto kind = kindOf(fields, uid);
        if (!kind)
            return std::nullopt;
        // Set before descending, so that a reference back to this object is met in the Open state
        // above instead of recursing without end. An array at UID 1 whose "NS.objects" lists UID 1
        // fails that way.
        m_state[uid] = State::Open;
        std::optional<Value> decoded;
        switch (*kind) {
        case Kind::Dictionary:
            decoded = dictionary(fields, uid, depth);
            break;
        case Kind::Array:
            decoded = array(fields, uid, depth);
            break;
        case Kind::String:
            decoded = wrapped(fields, keys().nsString, Value::Type::String, uid, depth);
            break;
        case Kind::Data:
            decoded = wrapped(fields, keys().nsData, Value::Type::Data, uid, depth);
            break;
        case Kind::Date:
            decoded = date(fields, uid);
            break;
        case Kind::Null:
            decoded = Value();
            break;
        case Kind::IndexSet:
            return failed(QStringLiteral("The keyed archive holds an index set where a property-list "
                                         "value was expected."));
        case Kind::Unresolved:
            break;
        }
        // The object stays Open after a failure. That is of no consequence as the whole read is
        // given up.
        if (!decoded)
            return std::nullopt;
        m_state[uid] = State::Done;
        m_decoded[uid] = *decoded;
        return decoded;
    }

    // Reads the root as an index set from one of three layouts: packed range data, a single
    // location and length, or neither for an empty set. The ranges are collected and checked
    // before any index is expanded.
    std::optional<std::set<qsizetype>> indexSet(quint32 uid)
    {
        // A dictionary that spells a UID is a reference and not an object with fields, so it is
        // turned away as well.
        if (uid == 0 || uid >= m_objects->size() || !m_objects->at(uid).isDictionary()
            || BinaryPropertyList::uidNumber(m_objects->at(uid)))
            return failedIndexSet(QStringLiteral("The keyed archive's root object is not an index set."));
        const Dictionary &fields = *m_objects->at(uid).toDictionary();
        const auto kind = kindOf(fields, uid);
        if (!kind)
            return std::nullopt;
        if (*kind != Kind::IndexSet)
            return failedIndexSet(QStringLiteral("The keyed archive's root object is not an index set."));

        std::vector<std::pair<qint64, qint64>> ranges; // location, length
        const Value *countValue = fields.find(keys().rangeCount);
        if (countValue && countValue->type() != Value::Type::Integer)
            return failedIndexSet(QStringLiteral("The index set's range count is not an integer."));
        // -1 stands for a missing count and tells readRanges to read until the data ends.
        const qint64 count = countValue ? countValue->toInteger() : -1;
        if (const Value *dataValue = fields.find(keys().rangeData)) {
            // A failed lookup has set its own error by now; the more specific message replaces it.
            const auto data = inlineOrReferenced(*dataValue, Value::Type::Data, 0);
            if (!data)
                return failedIndexSet(QStringLiteral("The index set's range data is not data."));
            if (!readRanges(data->toData(), count, &ranges))
                return std::nullopt;
        } else if (const Value *location = fields.find(keys().location)) {
            const Value *length = fields.find(keys().length);
            if (location->type() != Value::Type::Integer || !length || length->type() != Value::Type::Integer)
                return failedIndexSet(QStringLiteral("The index set's range is not a pair of integers."));
            ranges.emplace_back(location->toInteger(), length->toInteger());
        } else if (count > 0) {
            return failedIndexSet(QStringLiteral("The index set counts %1 ranges but holds none.").arg(count));
        }

        qint64 total = 0;
        for (const auto &[location, length] : ranges) {
            // The last test is written as a subtraction because location + length could itself
            // overflow.
            if (location < 0 || length < 0 || length > std::numeric_limits<qint64>::max() - location)
                return failedIndexSet(QStringLiteral("The index set holds an impossible range."));
            // Each length is cut to one more than the maximum before it is added. That is still
            // enough to exceed the limit, and it keeps a huge length from overflowing the total.
            // Overlapping ranges count in full here although the set merges them.
            total += std::min(length, qint64(KeyedArchive::maximumIndexCount) + 1);
            if (total > KeyedArchive::maximumIndexCount)
                return failedIndexSet(QStringLiteral("The index set holds more than %1 indexes.")
                                          .arg(KeyedArchive::maximumIndexCount));
        }
        std::set<qsizetype> indexes;
        for (const auto &[location, length] : ranges)
            for (qint64 i = 0; i < length; ++i)
                indexes.insert(indexes.end(), qsizetype(location + i));
        return indexes;
    }

private:
    // Unvisited objects have not been started, Open ones are being decoded further up the call
    // stack, and Done ones have their result in m_decoded.
    enum class State : quint8 { Unvisited, Open, Done };

    bool fail(const QString &text)
    {
        setError(m_error, text);
        return false;
    }

    std::optional<Value> failed(const QString &text)
    {
        setError(m_error, text);
        return std::nullopt;
    }

    std::optional<std::set<qsizetype>> failedIndexSet(const QString &text)
    {
        setError(m_error, text);
        return std::nullopt;
    }

    static bool looksLikeXml(const QByteArray &data)
    {
        // A UTF-8 byte order mark and leading white space may come before the markup. Only the
        // opening characters are compared; the XML reader judges the rest.
        qsizetype start = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (start < data.size() && (data[start] == ' ' || data[start] == '\t' || data[start] == '\r' || data[start] == '\n'))
            ++start;
        return data.mid(start, 5) == "<?xml" || data.mid(start, 6) == "<plist" || data.mid(start, 9) == "<!DOCTYPE";
    }

    // The kind of object a class entry names, from the first known name of its chain.
    std::optional<Kind> kindOf(const Dictionary &fields, quint32 uid)
    {
        const Value *reference = fields.find(keys().klass);
        const auto classUid = reference ? BinaryPropertyList::uidNumber(*reference) : std::nullopt;
        if (!classUid || *classUid == 0 || *classUid >= m_objects->size())
            return failedKind(QStringLiteral("The keyed archive's object %1 has no class.").arg(uid));
        // Cached by class entry rather than by object, since many objects usually share one entry.
        if (m_classKinds[*classUid] != Kind::Unresolved)
            return m_classKinds[*classUid];
        const DictionaryPtr entry = m_objects->at(*classUid).toDictionary();
        if (!entry)
            return failedKind(QStringLiteral("The keyed archive's object %1 has no class.").arg(uid));
        const QString classname = entry->string(keys().classname);
        Kind kind = Kind::Unresolved;
        // The first known link wins, which lets a subclass be read as its base: for the chain
        // "MyList", "NSMutableArray", "NSArray" the first name is unknown and the second gives
        // Kind::Array.
        if (const ArrayPtr chain = entry->array(keys().classes)) {
            for (const Value &link : *chain) {
                kind = kindOfClassName(link.toString());
                if (kind != Kind::Unresolved)
                    break;
            }
        }
        // Falls back on "$classname" when the chain is missing or has no known name.
        if (kind == Kind::Unresolved)
            kind = kindOfClassName(classname);
        if (kind == Kind::Unresolved)
            return failedKind(QStringLiteral("The keyed archive holds an object of the class \"%1\", which "
                                             "cannot be read here.")
                                  .arg(classname));
        m_classKinds[*classUid] = kind;
        return kind;
    }

    std::optional<Kind> failedKind(const QString &text)
    {
        setError(m_error, text);
        return std::nullopt;
    }

    // An array of references found under the key, or nothing with the error set.
    ArrayPtr references(const Dictionary &fields, const QString &key, quint32 uid)
    {
        const ArrayPtr array = fields.array(key);
        if (!array)
            setError(m_error, QStringLiteral("The keyed archive's object %1 has no \"%2\" array.").arg(uid).arg(key));
        return array;
    }

    std::optional<Value> element(const Value &reference, int depth)
    {
        const auto uid = BinaryPropertyList::uidNumber(reference);
        if (!uid)
            return failed(QStringLiteral("The keyed archive holds a value where a reference was expected."));
        return decode(*uid, depth);
    }

    std::optional<Value> dictionary(const Dictionary &fields, quint32 uid, int depth)
    {
        const ArrayPtr keyReferences = references(fields, keys().nsKeys, uid);
        // Not looked up when the keys are missing, so the error about the keys is kept.
        const ArrayPtr valueReferences = keyReferences ? references(fields, keys().nsObjects, uid) : nullptr;
        if (!keyReferences || !valueReferences)
            return std::nullopt;
        if (keyReferences->size() != valueReferences->size())
            return failed(QStringLiteral("The keyed archive's dictionary %1 has %2 keys for %3 values.")
                              .arg(uid)
                              .arg(keyReferences->size())
                              .arg(valueReferences->size()));
        Dictionary::Storage entries;
        entries.reserve(size_t(keyReferences->size()));
        for (qsizetype i = 0; i < keyReferences->size(); ++i) {
            // Keys are decoded like other objects, so one wrapped in an NSString object is
            // accepted too.
            const auto key = element(keyReferences->at(i), depth + 1);
            if (!key)
                return std::nullopt;
            if (!key->isString())
                return failed(QStringLiteral("The keyed archive's dictionary %1 has a key that is not a string.").arg(uid));
            auto value = element(valueReferences->at(i), depth + 1);
            if (!value)
                return std::nullopt;
            // An entry whose value decodes to null is dropped along with its key. In array, by
            // contrast, a null element is kept so that the others hold their positions.
            if (!value->isNull())
                entries.emplace_back(key->toString(), std::move(*value));
        }
        auto result = Dictionary::create();
        result->insertMany(std::move(entries));
        return Value(result);
    }

    std::optional<Value> array(const Dictionary &fields, quint32 uid, int depth)
    {
        const ArrayPtr elementReferences = references(fields, keys().nsObjects, uid);
        if (!elementReferences)
            return std::nullopt;
        auto result = Array::create();
        result->reserve(elementReferences->size());
        for (const Value &reference : *elementReferences) {
            auto value = element(reference, depth + 1);
            if (!value)
                return std::nullopt;
            result->append(std::move(*value));
        }
        return Value(result);
    }

    // A value stored under the key either inline or through a reference.
    std::optional<Value> inlineOrReferenced(const Value &stored, Value::Type type, int depth)
    {
        // Begins with the inline value and replaces it only if it is a reference. The type check
        // then covers both cases, as well as a reference to UID 0, which decodes to null.
        std::optional<Value> value = stored;
        if (const auto uid = BinaryPropertyList::uidNumber(stored))
            value = decode(*uid, depth + 1);
        if (!value || value->type() != type)
            return std::nullopt;
        return value;
    }

    std::optional<Value> wrapped(const Dictionary &fields, const QString &key, Value::Type type, quint32 uid, int depth)
    {
        const Value *stored = fields.find(key);
        const auto value = stored ? inlineOrReferenced(*stored, type, depth) : std::nullopt;
        if (!value)
            return failed(QStringLiteral("The keyed archive's object %1 lacks its \"%2\".").arg(uid).arg(key));
        return value;
    }

    std::optional<Value> date(const Dictionary &fields, quint32 uid)
    {
        const Value *time = fields.find(keys().nsTime);
        if (!time || !time->isNumber())
            return failed(QStringLiteral("The keyed archive's date %1 has no time.").arg(uid));
        // The comparison below is phrased so that NaN fails it too. Rounding to the nearest
        // millisecond undoes the small error of storing fractions in a double: 0.5 becomes 500 ms
        // after the reference date.
        const double seconds = time->toReal();
        // About 300,000 years either side of 2001: far beyond any real date, and safely
        // inside the milliseconds a QDateTime counts.
        if (!(std::fabs(seconds) < 1e13))
            return failed(QStringLiteral("The keyed archive's date %1 lies out of range.").arg(uid));
        return Value(QDateTime::fromMSecsSinceEpoch(kReferenceDateMs + qint64(std::llround(seconds * 1000.0)), Qt::UTC));
    }

    // The (location, length) pairs of NSRangeData, each number an unsigned base-128 varint,
    // least significant group first.
    bool readRanges(const QByteArray &data, qint64 count, std::vector<std::pair<qint64, qint64>> *ranges)
    {
        // Every pair takes at least two bytes, which bounds a claimed count by the data.
        if (count > data.size() / 2)
            return fail(QStringLiteral("The index set claims %1 ranges in %2 bytes.").arg(count).arg(data.size()));
        qsizetype position = 0;
        // Decodes one number and moves position past it. The bytes AC 02 give 0x2C + (2 << 7) = 44
        // + 256 = 300. It returns false if the data ends before a byte without the high bit
        // appears.
        const auto varint = [&](qint64 *out) {
            quint64 value = 0;
            for (int shift = 0;; shift += 7) {
                if (position >= data.size() || shift > 63)
                    return false;
                const quint8 byte = quint8(data[position++]);
                // The tenth byte lands at bit 63, where there is room for a single bit. Higher
                // bits would be lost in the shift, so they are refused.
                if (shift == 63 && (byte & 0x7E))
                    return false;
                value |= quint64(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    break;
            }
            // The number has to fit the signed type used for locations and lengths.
            if (value > quint64(std::numeric_limits<qint64>::max()))
                return false;
            *out = qint64(value);
            return true;
        };
        // With a count, exactly that many pairs are read; without one, pairs are read until the
        // data runs out, and a half pair at the end is an error.
        while (count < 0 ? position < data.size() : qint64(ranges->size()) < count) {
            qint64 location = 0;
            qint64 length = 0;
            if (!varint(&location) || !varint(&length))
                return fail(QStringLiteral("The index set's range data is damaged."));
            ranges->emplace_back(location, length);
        }
        return true;
    }

    QString *m_error;
    ArrayPtr m_objects;
    std::vector<Value> m_decoded;
    std::vector<State> m_state;
    std::vector<Kind> m_classKinds;
};

} // namespace

QByteArray KeyedArchive::archivedDataWithRootObject(const Value &root)
{
    Archiver archiver;
    const auto top = archiver.encode(root, 0);
    // An empty result is the only sign of failure, as no reason is reported when writing.
    if (!top)
        return {};
    return archiver.finish(*top);
}

std::optional<Value> KeyedArchive::unarchiveObjectWithData(const QByteArray &data, QString *error)
{
    Unarchiver unarchiver(error);
    quint32 root = 0;
    if (!unarchiver.open(data, &root))
        return std::nullopt;
    return unarchiver.decode(root, 0);
}

QByteArray KeyedArchive::archivedDataWithIndexSet(const std::set<qsizetype> &indexes)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    // Negative indexes are passed over. The set is sorted, so one pass joins neighbours into runs:
    // {1, 2, 3, 7} becomes (1, 3) and (7, 1).
    for (auto it = indexes.lower_bound(0); it != indexes.end(); ++it) {
        if (!ranges.empty() && ranges.back().first + ranges.back().second == *it)
            ++ranges.back().second;
        else
            ranges.emplace_back(*it, 1);
    }
    Archiver archiver;
    auto object = Dictionary::create();
    object->set(keys().rangeCount, qint64(ranges.size()));
    // One range is stored as two integer fields and several as packed data. An empty set carries
    // only the count 0, which indexSet reads back as empty.
    if (ranges.size() == 1) {
        object->set(keys().location, qint64(ranges.front().first));
        object->set(keys().length, qint64(ranges.front().second));
    } else if (ranges.size() > 1) {
        QByteArray data;
        // The counterpart of the reader's varint: seven bits at a time, lowest first, with the
        // high bit set while more follow. 300 becomes AC 02. The do loop makes sure that 0 still
        // produces one byte.
        const auto varint = [&data](quint64 value) {
            do {
                const quint8 low = value & 0x7F;
                value >>= 7;
                data.append(char(value ? (low | 0x80) : low));
            } while (value);
        };
        for (const auto &[location, length] : ranges) {
            varint(quint64(location));
            varint(quint64(length));
        }
        object->set(keys().rangeData, data);
    }
    const quint32 index = archiver.append(Value(object));
    // The index set is appended first to take UID 1, with its class entry following at UID 2.
    // Setting the class afterwards relies on the Value in the table referring to this same
    // dictionary.
    object->set(keys().klass, BinaryPropertyList::uid(archiver.classFor(QStringLiteral("NSIndexSet"), {"NSIndexSet", "NSObject"})));
    return archiver.finish(index);
}

std::optional<std::set<qsizetype>> KeyedArchive::unarchiveIndexSet(const QByteArray &data, QString *error)
{
    Unarchiver unarchiver(error);
    quint32 root = 0;
    if (!unarchiver.open(data, &root))
        return std::nullopt;
    return unarchiver.indexSet(root);
}

} // namespace tunelo
