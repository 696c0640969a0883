#pragma once

#include "Array.h"
#include "Dictionary.h"

#include <QtGlobal>

#include <algorithm>
#include <set>
#include <type_traits>

namespace tunelo {

using IndexSet = std::set<qsizetype>;

// New copies of the records, in order, copy i holding "Index" = i; the records given are untouched.
ArrayPtr indexedArray(const Array &records);

// For each given object, the position of the first element of `array` equal to it in content.
IndexSet indexesOfObjects(const Array &array, const Array &objects);

// Whether that very object (the same container, not an equal one) is an element.
bool containsObjectIdenticalTo(const Array &array, const Value &object);
bool containsAnyObjectsIdenticalTo(const Array &array, const Array &objects);

// Puts the object at position `to`: it is inserted there and its first equal element, if any,
// is removed. `to` must be a position of the array (its size, for an object not yet in it).
void moveObject(Array &array, const Value &object, qsizetype to);

// The same record objects in a new array, after writing "Index" = 1, 2, 3 ... into each.
ArrayPtr indexedArrayWithArray(const Array &records);

// The same two operations for lists of other shared objects (source-list nodes).
template <typename List, typename Element>
    requires(!std::is_same_v<List, Array>)
bool containsObjectIdenticalTo(const List &list, const Element *object)
{
    return std::any_of(list.begin(), list.end(), [&](const auto &element) { return &*element == object; });
}

template <typename List, typename Element>
    requires(!std::is_same_v<List, Array>)
void moveObject(List &list, const Element &object, qsizetype to)
{
    const auto found = std::find(list.begin(), list.end(), object);
    const qsizetype from = found == list.end() ? -1 : qsizetype(found - list.begin());
    const qsizetype size = qsizetype(list.size());
    to = std::clamp<qsizetype>(to, 0, from < 0 ? size : std::max<qsizetype>(size - 1, 0));
    const qsizetype insertAt = (from >= 0 && from < to) ? to + 1 : to;
    list.insert(list.begin() + insertAt, object);
    if (from >= 0)
        list.erase(list.begin() + (from < to ? from : from + 1));
}

} // namespace tunelo
