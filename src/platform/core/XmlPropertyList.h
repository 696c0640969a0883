#pragma once

#include "Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tunelo {

// XML property lists, version 1.0, in the layout the Mac platform writes: the XML declaration,
// the standard DOCTYPE, <plist version="1.0">, one tab per level of nesting, dates as
// YYYY-MM-DDTHH:MM:SSZ and data as Base64.
class XmlPropertyList {
public:
    // The whole document for a root value. Values that cannot live in a property list (null
    // values, live objects) are left out together with their dictionary keys.
    static QByteArray write(const Value &root);

    // The pieces of such a document, for a writer that puts one together from parts it keeps
    // (the entries of a large dictionary, each written once and reused until it changes):
    // everything before the root value, everything after it, and one dictionary entry (its key
    // line and its value) at `depth` levels of nesting, exactly as write() lays it out there.
    // An entry whose value cannot be written is empty; when the value is a dictionary, its keys
    // named in `leaveOut` are not written.
    static QByteArray header();
    static QByteArray footer();
    static QByteArray writeEntry(const QString &key, const Value &value, int depth, const QStringList &leaveOut = {});

    // Parses a document. Every container read is a new mutable Array or Dictionary. Malformed,
    // truncated or hostile input gives no value and, when asked for, a one-line description.
    static std::optional<Value> read(const QByteArray &document, QString *error = nullptr);

    // A large document is read by several threads at once, each taking a run of the entries
    // of its largest dictionaries (a library's songs); the value read is the same.
    struct ReadThreads {
        int count = 0; // 0: as many as the machine runs at once, at most 8
        qsizetype minimumShare = 128 * 1024; // bytes of the document per thread at least
        // false: the runs are read one after another on the calling thread, cut as they would
        // be for `count` threads (the same result, without waiting on threads: for a fuzzer)
        bool onWorkerThreads = true;
    };
    static std::optional<Value> read(const QByteArray &document, QString *error, const ReadThreads &threads);
};

// Reads many documents in a row (the entries of a large file, one at a time) with one set of
// caches, so that their keys and repeated short strings share storage as within one document.
class XmlPropertyListReader {
public:
    struct Options {
        // An <integer> beyond 64 bits reads as the nearest value that fits instead of failing
        // the document. For files of other programs only: a file of ours never holds one, and
        // reading it back must not change what it stores.
        bool clampIntegers = false;
    };

    XmlPropertyListReader();
    explicit XmlPropertyListReader(Options options);
    ~XmlPropertyListReader();
    XmlPropertyListReader(const XmlPropertyListReader &) = delete;
    XmlPropertyListReader &operator=(const XmlPropertyListReader &) = delete;

    // As XmlPropertyList::read, over the bytes given. On failure `failedInValue` (when given)
    // tells whether the markup was sound and only the text of a number, date, data or Boolean
    // was not, so that a caller reading many small documents may pass over just that one.
    std::optional<Value> read(const char *begin, qsizetype length, QString *error = nullptr,
                              bool *failedInValue = nullptr);

private:
    struct Caches;
    std::unique_ptr<Caches> m_caches;
    Options m_options;
};

} // namespace tunelo
