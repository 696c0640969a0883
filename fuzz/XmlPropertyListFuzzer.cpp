// Any bytes given as a property list must give a value or an error, never a crash; whatever is
// read must write out and read back to the same document; and reading the document cut into
// runs as small as can be, as threads would read it, must give what one reader gives, value or
// error; and the reader for other programs' files, which takes integers beyond 64 bits as the
// nearest that fit, must read whatever the strict reader reads as the strict one does. (The
// documents are compared rather than the values, since a NaN read back is rightly not equal to
// itself.)
#include "XmlPropertyList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using tunelo::XmlPropertyList;
    const QByteArray document(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto value = XmlPropertyList::read(document, &error, {1, 1});
    QString threadedError;
    const auto threaded = XmlPropertyList::read(document, &threadedError, {4, 1, false});
    if (bool(threaded) != bool(value) || threadedError != error
        || (value && XmlPropertyList::write(*threaded) != XmlPropertyList::write(*value)))
        std::abort();
    if (!value)
        return 0;
    tunelo::XmlPropertyListReader lenient(tunelo::XmlPropertyListReader::Options{.clampIntegers = true});
    const auto lenientValue = lenient.read(document.constData(), document.size());
    if (!lenientValue || XmlPropertyList::write(*lenientValue) != XmlPropertyList::write(*value))
        std::abort();
    const QByteArray written = XmlPropertyList::write(*value);
    const auto reread = XmlPropertyList::read(written, &error);
    if (!reread || XmlPropertyList::write(*reread) != written)
        std::abort();
    return 0;
}
