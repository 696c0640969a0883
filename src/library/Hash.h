#pragma once

#include <QString>

namespace tunelo {

// The MD5 digest of the string's UTF-8 bytes as 32 lowercase hexadecimal digits.
QString md5HexDigest(const QString &string);

// A song's ID from the path or address that names its file: the first 16 digits of its digest.
QString trackIDForString(const QString &pathOrLocation);

// The ID of a song known by its file: the digest of the path's bytes as the file system holds
// them (NativePaths.h), so that two names that differ only in bytes that are no UTF-8 stay two
// songs. The same as trackIDForString for a UTF-8 path.
QString trackIDForPath(const QString &path);

} // namespace tunelo
