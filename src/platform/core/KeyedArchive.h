#pragma once

#include "Value.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>

namespace tunelo {

// Keyed archives in the layout of the Mac platform's NSKeyedArchiver: a binary property list
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID},
//    "$objects": ["$null", ...]}
// whose objects point at one another through UIDs (see BinaryPropertyList for how a UID is
// spelled as a Value). The sharing service carries playlists in this form and the tracks table
// puts its dragged rows on the pasteboard in it.
//
// Writing: dictionaries become NSMutableDictionary, arrays NSMutableArray, strings, numbers,
// Booleans and data plain property-list objects, dates NSDate. Equal strings and numbers are
// stored once; a container reached twice through the same pointer is stored once and read
// back as one shared container. Null values and live objects are left out with their keys.
//
// Reading accepts what the Mac writes and some of what it might: any class whose "$classes"
// chain names one of NSDictionary, NSArray, NSSet, NSString, NSData, NSDate, NSNull or
// NSIndexSet (so subclasses and the mutable variants read as their base), strings wrapped as
// {"NS.string": ...}, data as {"NS.data": ...}, and archives that arrive as XML property lists.
// Objects referred to more than once are decoded once and shared. Anything else - an unknown
// class, a dangling or looping reference, nesting deeper than maximumDepth, a missing or
// mistyped key - gives no value and a one-line description, never a crash or a hang.
class KeyedArchive {
public:
    static constexpr int maximumDepth = 256;
    // Index sets read from outside are expanded into a std::set; this bounds the memory a
    // hostile archive can claim (a million rows is far more than any drag).
    static constexpr qsizetype maximumIndexCount = 1 << 20;

    // The archive of a value; empty when the value holds itself or nests deeper than
    // maximumDepth.
    static QByteArray archivedDataWithRootObject(const Value &root);

    // The root object of an archive. An archive of nil reads as a null Value.
    static std::optional<Value> unarchiveObjectWithData(const QByteArray &data, QString *error = nullptr);

    // An archive whose root object is an NSIndexSet of these indexes (negative ones are left out).
    static QByteArray archivedDataWithIndexSet(const std::set<qsizetype> &indexes);

    // The indexes of an archive whose root object is an NSIndexSet or NSMutableIndexSet.
    static std::optional<std::set<qsizetype>> unarchiveIndexSet(const QByteArray &data, QString *error = nullptr);
};

} // namespace tunelo
