/*
 * Hashes a string's UTF-8 bytes or a path's native bytes through one MD5 helper, whose hex digest
 * the ID functions shorten.
 */
#include "Hash.h"

#include "NativePaths.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace tunelo {

namespace {

QString md5HexDigestOfBytes(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // When hashing fails the digest is empty, and so is an ID cut from it.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    // The length is passed explicitly because a digest may contain zero bytes.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace

QString md5HexDigest(const QString &string)
{
    return md5HexDigestOfBytes(string.toUtf8());
}

QString trackIDForString(const QString &pathOrLocation)
{
    return md5HexDigest(pathOrLocation).left(16);
}

QString trackIDForPath(const QString &path)
{
    return md5HexDigestOfBytes(nativePath(path)).left(16);
}

} // namespace tunelo
