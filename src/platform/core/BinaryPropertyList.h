#pragma once

#include "Value.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunelo {

// Binary property lists ("bplist00"), read and written through libplist and turned into our
// Value tree.
//
// The format has one type that Value lacks: the UID, an unsigned reference number that keyed
// archives use to point into their object table. A UID travels here the way CoreFoundation
// spells it in an XML property list: a dictionary holding the single key "CF$UID" with the
// number as an integer. Because XmlPropertyList reads that spelling back as the very same
// dictionary, a keyed archive looks the same whichever of the two formats it came in. The one
// ambiguity is inherent in CoreFoundation's own spelling: a genuine dictionary whose only key
// is "CF$UID" and whose value is a whole number from 0 to 2^32 - 1 is written as a UID.
//
// Reading refuses, with a one-line description and never a crash or a hang:
//  - input larger than maximumSize, not starting with "bplist00", or with a damaged trailer,
//    offset table or object;
//  - object references that loop, nest deeper than maximumDepth, or that share objects so
//    often that the expanded tree would exceed maximumExpandedObjects (libplist copies a shared
//    object at every reference and recurses without a limit, so both are checked first);
//  - dictionary keys that are not strings, and dates libplist cannot carry: it keeps dates as
//    whole seconds since 2001 in 32 bits, so the years from 1933 to 2068 only.
// Integers come back as qint64; the rare 128-bit unsigned integers above 2^63 - 1 keep their low
// 64 bits. libplist's strings cannot hold U+0000: it is dropped from strings and keys when
// writing, and a document whose dictionary keys hold it is refused when reading (libplist
// would abort the process on one). libplist's own output is not canonical: the same tree may
// come out as different (equivalent) bytes from one run to the next.
class BinaryPropertyList {
public:
    static constexpr qsizetype maximumSize = 64 * 1024 * 1024;
    static constexpr int maximumDepth = 512;
    static constexpr qint64 maximumExpandedObjects = 2 * 1024 * 1024;

    static bool isBinaryPropertyList(const QByteArray &data);

    static std::optional<Value> read(const QByteArray &data, QString *error = nullptr);

    // The document for a root value; empty, with the reason in *error, when the value cannot be
    // written: a container that holds itself, nesting deeper than maximumDepth, a date outside
    // libplist's range, or a root that is no property-list value. Null values and live objects
    // inside containers are left out together with their dictionary keys, as XmlPropertyList does.
    static QByteArray write(const Value &root, QString *error = nullptr);

    // The UID spelling described above.
    static const QString &uidKey();
    static Value uid(quint32 number);
    // The number when the value is a UID, else nothing.
    static std::optional<quint32> uidNumber(const Value &value);
};

} // namespace tunelo
