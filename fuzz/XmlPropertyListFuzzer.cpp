// Any bytes given as a property list must give a value or an error, never a crash; and whatever
// is read must write out and read back to the same document. (The documents are compared rather
// than the values, since a NaN read back is rightly not equal to itself.)
#include "XmlPropertyList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray document(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto value = tunelo::XmlPropertyList::read(document, &error);
    if (!value)
        return 0;
    const QByteArray written = tunelo::XmlPropertyList::write(*value);
    const auto reread = tunelo::XmlPropertyList::read(written, &error);
    if (!reread || tunelo::XmlPropertyList::write(*reread) != written)
        std::abort();
    return 0;
}
