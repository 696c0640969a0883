/*
 * Numbers, searches and reorders lists of records. Two notions of sameness are at work: position
 * lookups and moves go by the array's own equality, while the identity tests accept only the very
 * same container or object. The two numbering functions differ too, one writing into copies from
 * 0, the other into the given records from 1.
 */
#include "RecordLists.h"

#include "RecordKeys.h"

namespace tunelo {

ArrayPtr indexedArray(const Array &records)
{
    auto copies = Array::create();
    copies->reserve(records.size());
    qint64 index = 0;
    for (const Value &element : records) {
        const DictionaryPtr record = element.toDictionary();
        // An element that is no dictionary still yields a record, holding only its index, so
        // positions match the source.
        DictionaryPtr copy = record ? record->shallowCopy(1) : Dictionary::create();
        copy->set(key::Index, index++);
        copies->append(copy);
    }
    return copies;
}

IndexSet indexesOfObjects(const Array &array, const Array &objects)
{
    // Being a set, it merges repeats: looking up a twice in [a, b, a] gives just {0}.
    IndexSet indexes;
    for (const Value &object : objects) {
        const qsizetype found = array.indexOf(object);
        if (found >= 0)
            indexes.insert(found);
    }
    return indexes;
}

namespace {

// Leaves have no identity of their own; only containers and live objects can be "that very one".
bool isIdentical(const Value &a, const Value &b)
{
    if (a.isDictionary() && b.isDictionary())
        return a.toDictionary() == b.toDictionary();
    if (a.isArray() && b.isArray())
        return a.toArray() == b.toArray();
    if (a.isObject() && b.isObject())
        return a.toObject() == b.toObject();
    return false;
}

} // namespace

bool containsObjectIdenticalTo(const Array &array, const Value &object)
{
    return std::any_of(array.begin(), array.end(), [&](const Value &element) { return isIdentical(element, object); });
}

bool containsAnyObjectsIdenticalTo(const Array &array, const Array &objects)
{
    return std::any_of(objects.begin(), objects.end(),
                       [&](const Value &object) { return containsObjectIdenticalTo(array, object); });
}

void moveObject(Array &array, const Value &object, qsizetype to)
{
    const qsizetype from = array.indexOf(object);
    const qsizetype size = array.size();
    // A position outside the array is a caller's mistake; keep the array whole rather than fail.
    to = std::clamp<qsizetype>(to, 0, from < 0 ? size : std::max<qsizetype>(size - 1, 0));
    // Inserting before removing shifts one of the two positions. In [A, B, C, D], moving A to 2
    // inserts at 3 and removes 0, giving [B, C, A, D]; moving D to 1 inserts at 1 and removes 4.
    array.insert(from >= 0 && from < to ? to + 1 : to, object);
    if (from >= 0)
        array.removeAt(from < to ? from : from + 1);
}

ArrayPtr indexedArrayWithArray(const Array &records)
{
    auto same = Array::create();
    same->reserve(records.size());
    qint64 index = 1;
    for (const Value &element : records) {
        // Other elements are kept but use up no number.
        if (const DictionaryPtr record = element.toDictionary())
            record->set(key::Index, index++);
        same->append(element);
    }
    return same;
}

} // namespace tunelo
