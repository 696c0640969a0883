/*
 * Hashes strings with OpenSSL's MD5 and shortens the digest to a track ID.
 */
#include "Hash.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace tunelo {

QString md5HexDigest(const QString &string)
{
    const QByteArray bytes = string.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    // MD5 fills 16 bytes of the buffer, hence 32 digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString trackIDForString(const QString &pathOrLocation)
{
    // A failed digest is empty, and so is its ID.
    return md5HexDigest(pathOrLocation).left(16);
}

} // namespace tunelo
