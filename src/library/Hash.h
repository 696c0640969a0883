#pragma once

#include <QString>

namespace tunelo {

// The MD5 digest of the string's UTF-8 bytes as 32 lowercase hexadecimal digits.
QString md5HexDigest(const QString &string);

// A song's ID from the path or address that names its file: the first 16 digits of its digest.
QString trackIDForString(const QString &pathOrLocation);

} // namespace tunelo
