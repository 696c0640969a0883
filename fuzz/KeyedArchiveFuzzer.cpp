// Any bytes given as a binary property list, a keyed archive or an index set archive must give a
// value or an error, never a crash or a hang; and whatever is read must write out and read back,
// and from then on keep its value through every further write and read. (A first write may
// drop what the format cannot carry, U+0000 in a string. The values are compared through their
// XML property lists: libplist's binary output for one tree is not always the same bytes, and a
// NaN read back is rightly not equal to itself.)
#include "BinaryPropertyList.h"
#include "KeyedArchive.h"
#include "XmlPropertyList.h"

#include <cstdint>
#include <cstdlib>

using tunelo::BinaryPropertyList;
using tunelo::KeyedArchive;
using tunelo::XmlPropertyList;

namespace {

void propertyList(const QByteArray &bytes)
{
    QString error;
    const auto value = BinaryPropertyList::read(bytes, &error);
    if (!value) {
        if (error.isEmpty())
            std::abort(); // a refusal always says why
        return;
    }
    const auto once = BinaryPropertyList::read(BinaryPropertyList::write(*value), &error);
    if (!once)
        std::abort();
    const auto twice = BinaryPropertyList::read(BinaryPropertyList::write(*once), &error);
    if (!twice || XmlPropertyList::write(*twice) != XmlPropertyList::write(*once))
        std::abort();
}

void archive(const QByteArray &bytes)
{
    QString error;
    const auto value = KeyedArchive::unarchiveObjectWithData(bytes, &error);
    if (!value) {
        if (error.isEmpty())
            std::abort();
        return;
    }
    const auto once = KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(*value), &error);
    if (!once)
        std::abort();
    const auto twice = KeyedArchive::unarchiveObjectWithData(KeyedArchive::archivedDataWithRootObject(*once), &error);
    if (!twice || XmlPropertyList::write(*twice) != XmlPropertyList::write(*once))
        std::abort();
}

void indexSet(const QByteArray &bytes)
{
    QString error;
    const auto indexes = KeyedArchive::unarchiveIndexSet(bytes, &error);
    if (!indexes) {
        if (error.isEmpty())
            std::abort();
        return;
    }
    if (qsizetype(indexes->size()) > KeyedArchive::maximumIndexCount)
        std::abort();
    const auto reread = KeyedArchive::unarchiveIndexSet(KeyedArchive::archivedDataWithIndexSet(*indexes));
    if (!reread || *reread != *indexes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    propertyList(bytes);
    archive(bytes);
    indexSet(bytes);
    return 0;
}
