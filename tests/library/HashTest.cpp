/*
 * Checks md5HexDigest against known digests and against Qt's own MD5, then ties trackIDForString
 * to it, so a change in the hashing shows as changed track IDs.
 */
#include "Hash.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace tunelo;

TEST(Hash, Md5FollowsTheStandardOverUtf8)
{
    // The test suite of the MD5 standard, and a text outside ASCII (digested as UTF-8).
    const std::pair<const char *, const char *> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[input, digest] : cases) {
        EXPECT_EQ(md5HexDigest(QString::fromUtf8(input)), QString::fromLatin1(digest)) << input;
    }
    // U+00E9 is the two bytes c3 a9 in UTF-8 but the one byte e9 in Latin-1, so a wrong encoding
    // gives another digest.
    EXPECT_EQ(md5HexDigest(QStringLiteral("\u00e9")),
              QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Md5).toHex()));
}

TEST(Hash, TrackIDIsTheFirstSixteenDigits)
{
    const QString path = QStringLiteral("/home/me/Music/Tunelo/Tunelo Music/Artist/Album/Song.mp3");
    const QString id = trackIDForString(path);
    EXPECT_EQ(id.size(), 16);
    // Half of the 32 digits, 64 bits.
    EXPECT_EQ(id, md5HexDigest(path).left(16));
}
