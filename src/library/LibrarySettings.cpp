/*
 * Supplies the library's default settings and turns two stored ones into usable values, a folder
 * path and eight key bytes, with a built-in fallback for each.
 */
#include "LibrarySettings.h"

#include "UserDefaults.h"

#include <algorithm>

namespace tunelo::settings {

QVariantMap libraryDefaults()
{
    return {
        {MusicFolder, MusicFolderDefault},
        {CopyImportedFilesToLibrary, true},
        {LibraryKeyValue, LibraryKeyValueDefault},
    };
}

QString musicFolderPath()
{
    QString folder = UserDefaults::standard().pathForKey(MusicFolder);
    if (folder.isEmpty())
        folder = UserDefaults::expandTilde(MusicFolderDefault);
    return folder;
}

namespace {

bool isHexDigit(QChar c)
{
    // Plain ASCII ranges, because QChar::isDigit also accepts digits of other scripts, which
    // toLatin1 below could not carry.
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// QByteArray::fromHex skips what is not a digit; a setting must be all digits to count.
QByteArray keyValueFromHex(const QString &hex)
{
    if (hex.size() != 16 || !std::all_of(hex.begin(), hex.end(), isHexDigit))
        return {};
    return QByteArray::fromHex(hex.toLatin1());
}

} // namespace

QByteArray libraryKeyValue()
{
    const QVariant stored = UserDefaults::standard().objectForKey(LibraryKeyValue);
    // Sixteen hex digits stored as a byte array fail this size test and are parsed as text below.
    if (stored.typeId() == QMetaType::QByteArray && stored.toByteArray().size() == 8)
        return stored.toByteArray();
    QByteArray value = keyValueFromHex(stored.toString().trimmed());
    // The parser gives eight bytes or none: 15 digits give none, so the default applies.
    if (value.size() != 8)
        value = keyValueFromHex(LibraryKeyValueDefault);
    return value;
}

} // namespace tunelo::settings
