/*
 * Tests the library's storage from the encrypted envelope up to a process killed in the middle of
 * a save. The helpers at the top build and open files through OpenSSL directly, so the cipher
 * tests set the code against a second implementation and not against itself. The other tests build
 * a root with makeLibraryRootForSave, store it through LibrarySaver or writeFileAtomically, and
 * read it back with readLibraryFile. LibrarySaver writes on another thread, so a test waits for
 * pending saves, or lets the saver be destroyed, before it looks at the file. The key value
 * setting and the log sink belong to the whole process; two scope guards set and clear them.
 */
#include "FileSizeLimit.h"
#include "LibraryCipher.h"
#include "LibraryFile.h"
#include "LibrarySaver.h"
#include "LibrarySettings.h"
#include "Log.h"
#include "RecordKeys.h"
#include "UserDefaults.h"
#include "XmlPropertyList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace tunelo;

namespace {

const QString kFileName = QStringLiteral("Tunelo Music Library.tunelo");

// The key as the file format defines it, derived here without the code under test.
QByteArray defaultKey()
{
    // The digest is taken over the decoded bytes of the setting, not over its hexadecimal text.
    const QByteArray value = QByteArray::fromHex(settings::LibraryKeyValueDefault.toLatin1());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(value.constData(), size_t(value.size()), digest, &size, EVP_sha1(), nullptr);
    // SHA-1 gives 20 bytes; AES-128 takes the first 16 of them as its key.
    return QByteArray(reinterpret_cast<const char *>(digest), 16);
}

// Runs AES-128 in CBC mode in either direction. The vector must hold 16 bytes, and the input must
// be a multiple of 16 long because padding is off; the result then has the input's length.
QByteArray aesCbc(bool encipher, const QByteArray &vector, const QByteArray &in)
{
    const QByteArray key = defaultKey();
    // OpenSSL may ask for room for one block beyond the input; the truncation at the end cuts the
    // array back to what was really written.
    QByteArray out(in.size() + 16, '\0');
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    int written = 0;
    int last = 0;
    EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                      reinterpret_cast<const unsigned char *>(vector.constData()), encipher ? 1 : 0);
    // The format brings its own zero fill and length field. With OpenSSL's padding on, 48 bytes of
    // plaintext would come out as 64, and deciphering would test and strip a padding that is not
    // there.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(out.data()), &written,
                     reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
    EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char *>(out.data()) + written, &last);
    EVP_CIPHER_CTX_free(context);
    out.truncate(written + last);
    return out;
}

// A file with a plaintext of our own making, under the default key.
QByteArray fileFromPlaintext(const QByteArray &plain)
{
    // A fixed vector keeps these handmade files the same from run to run. It goes in front in the
    // clear, where deciphering looks for it.
    const QByteArray vector(16, '\x5a');
    return vector + aesCbc(true, vector, plain);
}

// The inverse of fileFromPlaintext. Unlike decryptLibraryData it checks nothing and returns the
// fill and the length field along with the list, so that a test can examine them.
QByteArray plaintextOf(const QByteArray &file)
{
    return aesCbc(false, file.left(16), file.mid(16));
}

// The most significant byte comes first: a length of 100 becomes 00 00 00 64.
QByteArray bigEndian(quint32 n)
{
    const char bytes[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(bytes, 4);
}

// The same seed gives the same bytes again, so a failure can be repeated.
QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random() % 255 + 1); // never zero, so that the zero fill stands out
    return bytes;
}

// An empty result stands for an empty file as well as for one that does not open.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT_ leaves just this function, which must return void for it: the test counts as
// failed, but its body goes on after the call.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What a save writes for a root, without the saver's thread.
QByteArray fileFor(const DictionaryPtr &root)
{
    return encryptLibraryData(XmlPropertyList::write(Value(root)));
}

// Text for failure messages. A load that fails gives a null root, which is named here instead of
// being handed to the writer.
std::string describe(const DictionaryPtr &root)
{
    return root ? XmlPropertyList::write(Value(root)).toStdString() : std::string("(none)");
}

// Changes the key for as long as the object lives, also when a failed assertion leaves the scope
// early. The end of the scope removes the setting and does not put back an earlier one, so two of
// these must not overlap.
class ScopedKeyValue {
public:
    explicit ScopedKeyValue(const QString &value) { UserDefaults::standard().setString(settings::LibraryKeyValue, value); }
    ~ScopedKeyValue() { UserDefaults::standard().removeObjectForKey(settings::LibraryKeyValue); }
};

// Collects log lines in place of the usual output. The sink holds a pointer to this object, so the
// destructor takes it out before the list goes.
class LogCapture {
public:
    LogCapture()
    {
        setLogSink([this](const QString &line) { m_lines.append(line); });
    }
    ~LogCapture() { setLogSink(nullptr); }
    // Read only once the threads that log are done (after waitForPendingSaves).
    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// The same arguments give equal records, so a test can build its expected value by a second call.
// With n = 21 the year is 2001, the play count 21 and the favourite flag false.
DictionaryPtr song(const QString &id, int n)
{
    return Dictionary::create({
        {key::ID, id},
        {key::Name, QStringLiteral("Song %1").arg(n)},
        {key::Artist, QStringLiteral("Múm")},
        {key::Year, 2000 + n % 20},
        {key::PlayCount, n},
        {key::Favorite, n % 2 == 0},
        {key::FoundDate, QDateTime::fromSecsSinceEpoch(1230768000 + n, Qt::UTC)},
    });
}

// A record with a value of every property-list type, and text that needs escaping.
DictionaryPtr everyTypeSong()
{
    // Some values are picked for their edges: 1 << 40 does not fit in 32 bits, -1.5e-7 is usually
    // written with an exponent, and the explicit length of 9 keeps the artwork's leading zero
    // byte, which would otherwise end the string at once.
    return Dictionary::create({
        {key::ID, "0123456789ABCDEF"},
        {key::Name, QStringLiteral("Fête <&> \"quoted\" 'single' 坂本龍一 \U0001F3B5")},
        {key::Year, 1999},
        {key::Duration, qint64(1) << 40},
        {key::PlayCount, -3},
        {key::Hotness, 0.125},
        {key::Familiarity, -1.5e-7},
        {key::Favorite, true},
        {key::Downloaded, false},
        {key::FoundDate, QDateTime(QDate(2009, 2, 13), QTime(23, 31, 30), Qt::UTC)},
        {QStringLiteral("Artwork"), QByteArray("\x00\x01\xfe\xff tail", 9)},
        {key::Tags, Array::create({"ambient", "", "icelandic"})},
        {QStringLiteral("Extra"), Dictionary::create({{QStringLiteral("Nested"), Array::create({1, 2.5, false})}})},
        {key::Index, 4},
    });
}

// A playlist refers to songs by ID, here to the same one twice, while a search carries whole
// records. The search gets a copy, so that it does not share its record with the library.
DictionaryPtr everyTypeRoot()
{
    auto record = everyTypeSong();
    auto library = Dictionary::create({{record->string(key::ID), record}});
    auto playlists = Array::create({Dictionary::create({
        {key::ID, 316000000},
        {key::Kind, 0},
        {key::Name, QStringLiteral("Road")},
        {key::Tracks, Array::create({record->string(key::ID), record->string(key::ID)})},
    })});
    auto searches = Array::create({Dictionary::create({
        {key::ID, 316000001},
        {key::Kind, 1},
        {key::Name, QStringLiteral("sigur, ros")},
        {key::Tracks, Array::create({record->deepCopy()})},
    })});
    // Searches come first and playlists second. Both are arrays, so swapping them would still
    // compile.
    return makeLibraryRootForSave(*searches, *playlists, *library);
}

// Googletest makes a new fixture object for each test, so tests do not see one another's files,
// and QTemporaryDir removes the folder when the object goes.
class LibraryFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString pathOf(const QString &name) const { return folder.path() + QLatin1Char('/') + name; }
    QString libraryPath() const { return pathOf(kFileName); }
    // Hidden and system entries are listed too, so that a leftover temporary file cannot escape
    // the tests that compare the whole folder. The order is by name, which makes the lists
    // comparable.
    QStringList folderEntries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name);
    }

    QTemporaryDir folder{QDir::homePath() + QStringLiteral("/lib-XXXXXX")};
};

using LibrarySaverTest = LibraryFileTest;
using LibrarySaverCrashTest = LibraryFileTest;

} // namespace

// ---------------------------------------------------------------------------------------------
// The envelope

TEST(LibraryCipher, FileSizeAndPlaintextLayoutFollowTheListLength)
{
    // The plaintext takes 16 * (n / 16) + 32 bytes in integer division, and the vector adds 16.
    // For n = 95 that is 80 + 32 + 16 = 128; for n = 96 it is 96 + 32 + 16 = 144.
    const std::pair<qsizetype, qsizetype> cases[] = {
        {0, 48}, {1, 48}, {15, 48}, {16, 64}, {95, 128}, {96, 144}, {100, 144},
    };
    for (const auto &[n, expectedSize] : cases) {
        SCOPED_TRACE(n);
        const QByteArray plist = randomBytes(n, unsigned(n));
        const QByteArray file = encryptLibraryData(plist);
        ASSERT_EQ(file.size(), expectedSize);

        const QByteArray plain = plaintextOf(file);
        // The length of the plaintext alone: the file without its vector.
        const qsizetype p = expectedSize - 16;
        ASSERT_EQ(plain.size(), p);
        EXPECT_EQ(plain.left(n), plist);
        // From the end of the list up to the four length bytes there must be nothing but zeros.
        EXPECT_EQ(plain.mid(n, p - 4 - n), QByteArray(p - 4 - n, '\0'));
        // The run of zeros is shortest when the list falls one byte short of a whole block: n = 15
        // leaves 32 - 4 - 15 = 13. It is longest at n = 0, with 28. It thus covers the twelve
        // zeros that deciphering demands, whatever the length.
        EXPECT_GE(p - 4 - n, 13);
        EXPECT_LE(p - 4 - n, 28);
        EXPECT_EQ(plain.right(4), bigEndian(quint32(n)));

        EXPECT_EQ(decryptLibraryData(file), plist);
    }
}

TEST(LibraryCipher, EverySaveHasItsOwnVectorAndCiphertext)
{
    // 100 bytes of list make a file of 144 bytes, or nine blocks. The first pair compared below is
    // the two vectors, the other eight are ciphertext.
    const QByteArray plist = randomBytes(100, 7);
    const QByteArray first = encryptLibraryData(plist);
    const QByteArray second = encryptLibraryData(plist);
    ASSERT_EQ(first.size(), second.size());
    // CBC chains every block on the vector, so a new vector must change every block.
    for (qsizetype offset = 0; offset < first.size(); offset += 16)
        EXPECT_NE(first.mid(offset, 16).toHex(), second.mid(offset, 16).toHex()) << "block at " << offset;
    // Both files open although their vectors differ, because each carries its own.
    EXPECT_EQ(decryptLibraryData(first), plist);
    EXPECT_EQ(decryptLibraryData(second), plist);
}

TEST(LibraryCipher, RejectsFilesOfTheWrongLength)
{
    const QByteArray valid = encryptLibraryData(QByteArray("<plist/>"));
    ASSERT_EQ(valid.size(), 48);
    // 0 and 16 are whole blocks but fall short of the 32 bytes a file needs at least; the other
    // sizes are not whole blocks. 32 is left out here because it can be a valid length, which the
    // end of this test shows.
    for (qsizetype size : {0, 1, 16, 31, 40, 47}) {
        EXPECT_FALSE(decryptLibraryData(valid.left(size))) << size << " bytes";
        EXPECT_FALSE(decryptLibraryData(randomBytes(size, unsigned(size)))) << size << " random bytes";
    }
    // Half a block more than a whole file is not a file either.
    EXPECT_FALSE(decryptLibraryData(valid + QByteArray(8, '\0')));

    // 32 bytes is the least the format can hold: a vector and a trailer announcing nothing.
    EXPECT_EQ(decryptLibraryData(fileFromPlaintext(QByteArray(16, '\0'))), QByteArray());
}

TEST(LibraryCipher, TrailerTestCoversExactlyTheTwelveBytesBeforeTheLength)
{
    // P = 48: list in 0..9, fill 10..31, trailer zeros 32..43, length 44..47.
    const QByteArray content = randomBytes(10, 1);
    // 10 + 34 + 4 = 48 bytes, or three blocks. dirtyByte counts from the start of the plaintext; a
    // negative one would leave the zeros as they are.
    const auto plaintext = [&](qsizetype dirtyByte, quint32 length) {
        QByteArray plain = content + QByteArray(34, '\0') + bigEndian(length);
        if (dirtyByte >= 0)
            plain[dirtyByte] = '\x01';
        return plain;
    };
    for (qsizetype i = 32; i < 44; ++i)
        EXPECT_FALSE(decryptLibraryData(fileFromPlaintext(plaintext(i, 10)))) << "byte " << i;
    // The fill before the last block is not examined.
    EXPECT_EQ(decryptLibraryData(fileFromPlaintext(plaintext(31, 10))), content);
    // Bytes 10 and 31 are the two ends of the unexamined fill. Byte 10 comes right after the list,
    // so this also shows that the length field alone decides where the list stops.
    EXPECT_EQ(decryptLibraryData(fileFromPlaintext(plaintext(10, 10))), content);
}

TEST(LibraryCipher, LengthFieldMayNotAnnounceMoreThanTheFileHolds)
{
    // L = 64, so at most L - 32 = 32 bytes of list.
    const QByteArray body = randomBytes(32, 2);
    // 32 + 12 + 4 = 48 bytes of plaintext, which the vector brings to 64. The twelve zeros are in
    // place, so whether the file is accepted depends on the length alone.
    const auto file = [&](quint32 length) { return fileFromPlaintext(body + QByteArray(12, '\0') + bigEndian(length)); };
    EXPECT_EQ(decryptLibraryData(file(32)), body);
    // A smaller length than the file could hold is accepted, even with other bytes between the
    // list and the trailer; 0 gives an empty list.
    EXPECT_EQ(decryptLibraryData(file(0)), QByteArray());
    // 33 is the first length that is too great. 0x80000000 would turn negative as a signed 32-bit
    // number, and 0xffffffff + 32 would wrap to 31 in 32 bits, so a check done in that width could
    // let them through.
    for (quint32 length : {33u, 48u, 0x80000000u, 0xffffffffu})
        EXPECT_FALSE(decryptLibraryData(file(length))) << length;
}

TEST(LibraryCipher, KeyFollowsTheKeyValueSetting)
{
    const QByteArray plist = randomBytes(64, 3);
    const QByteArray underDefault = encryptLibraryData(plist);
    QByteArray underOther;
    {
        // The setting must take effect at the next call, in both directions, with nothing to set
        // up again.
        ScopedKeyValue other(QStringLiteral("0011223344556677"));
        underOther = encryptLibraryData(plist);
        EXPECT_EQ(decryptLibraryData(underOther), plist);
        // The file does not say which key it was written under. A wrong key shows in the
        // deciphered last block, where the twelve bytes before the length are no longer zero.
        EXPECT_FALSE(decryptLibraryData(underDefault));
    }
    // The guard has gone out of scope, so the default key applies again and the other file is now
    // the foreign one.
    EXPECT_FALSE(decryptLibraryData(underOther));

    // A setting that is not 16 hexadecimal digits must not become a key of its own.
    for (const QString &bad : {QStringLiteral("00112233445566"), QStringLiteral("00112233445566778"),
                               QStringLiteral("zz112233445566xx"), QString()}) {
        // The values are too short, too long, not hexadecimal, and empty. QByteArray::fromHex
        // skips characters that are not digits, so the third would quietly decode to 6 bytes. A
        // file under the default key still opens, which shows that each falls back to that key.
        ScopedKeyValue invalid(bad);
        EXPECT_EQ(decryptLibraryData(underDefault), plist) << bad.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Reading and writing the file

TEST_F(LibraryFileTest, WrittenLibraryReadsBackWithEveryValueType)
{
    // The folder and its parents do not exist yet: the save makes them.
    const QString path = pathOf(QStringLiteral("Music/Tunelo/") + kFileName);
    const DictionaryPtr root = everyTypeRoot();
    // The root goes to another thread with the request, so the comparison uses a copy taken
    // beforehand.
    const DictionaryPtr expected = root->deepCopy();
    {
        LibrarySaver saver(path);
        saver.requestSave(root);
        saver.waitForPendingSaves();
    }
    const LibraryLoadResult result = readLibraryFile(path);
    ASSERT_EQ(result.status, LibraryLoadResult::Loaded) << result.error.toStdString();
    EXPECT_TRUE(contentEquals(result.root, expected)) << describe(result.root);
    // everyTypeRoot sets no version itself; makeLibraryRootForSave puts it in.
    EXPECT_EQ(result.root->string(key::ApplicationVersion), QStringLiteral("1.0"));
    EXPECT_TRUE(result.error.isEmpty());
    EXPECT_TRUE(result.movedAsidePath.isEmpty());
    // Nothing but the library itself is left in its folder.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{kFileName});
}

TEST_F(LibraryFileTest, FileFromAnEarlierSaveStaysReadable)
{
    // Builds a root with the given number of songs. The keys are numbers filled up with zeros to
    // 16 places, so song 3 is stored under 0000000000000003.
    const auto rootWith = [](int songs) {
        auto library = Dictionary::create();
        for (int i = 0; i < songs; ++i)
            library->set(QStringLiteral("%1").arg(i, 16, 10, QLatin1Char('0')), song(QString::number(i), i));
        return makeLibraryRootForSave(Array(), Array(), *library);
    };
    const DictionaryPtr earlierRoot = rootWith(3);
    const DictionaryPtr laterRoot = rootWith(5);
    LibrarySaver saver(libraryPath());
    // The saver gets copies, so the test keeps roots of its own to compare with.
    saver.requestSave(earlierRoot->deepCopy());
    saver.waitForPendingSaves();
    const QByteArray earlierFile = readAll(libraryPath());
    saver.requestSave(laterRoot->deepCopy());
    saver.waitForPendingSaves();

    // Makes sure that the second save really replaced the file; otherwise putting the earlier
    // bytes back would prove nothing.
    EXPECT_NE(readAll(libraryPath()), earlierFile);
    const LibraryLoadResult later = readLibraryFile(libraryPath());
    ASSERT_EQ(later.status, LibraryLoadResult::Loaded);
    EXPECT_TRUE(contentEquals(later.root, laterRoot));

    // The saver and the reader have moved on to a later file by now. The old bytes must be enough
    // by themselves, with the key, to give the old library back.
    writeRaw(libraryPath(), earlierFile);
    const LibraryLoadResult earlier = readLibraryFile(libraryPath());
    ASSERT_EQ(earlier.status, LibraryLoadResult::Loaded);
    EXPECT_TRUE(contentEquals(earlier.root, earlierRoot));
}

TEST_F(LibraryFileTest, MissingFileIsNotCorrupt)
{
    // Having no library yet is an ordinary state, so the read must leave the log empty as well as
    // report no corruption.
    LogCapture log;
    const LibraryLoadResult result = readLibraryFile(libraryPath());
    EXPECT_EQ(result.status, LibraryLoadResult::Missing);
    EXPECT_FALSE(result.root);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(LibraryFileTest, UnreadableFileIsMovedAsideIntactAndReported)
{
    // Only the writing happens under the other key. The read further down uses the default one and
    // so cannot open this file.
    QByteArray otherKeyFile;
    {
        ScopedKeyValue other(QStringLiteral("8899aabbccddeeff"));
        otherKeyFile = fileFor(everyTypeRoot());
    }
    struct Case {
        const char *what;
        QByteArray content;
        // True where the envelope opens and the property-list reader refuses the content. That
        // reader supplies the error text; a refusal by the cipher leaves it empty.
        bool parserSpeaks;
    };
    // The last two contents sit in a proper envelope, so they pass deciphering and reach the
    // parser.
    const Case cases[] = {
        {"zero bytes", QByteArray(), false},
        {"a length that is not whole blocks", randomBytes(40, 4), false},
        {"a file under another key value", otherKeyFile, false},
        {"a truncated property list", encryptLibraryData(XmlPropertyList::write(Value(everyTypeRoot())).left(200)), true},
        {"a root that is not a dictionary", encryptLibraryData(XmlPropertyList::write(Value(Array::create({1})))), true},
    };
    // The time is written with hyphens where a clock time has colons. The optional number at the
    // end is the counter added when a name is already taken.
    const QRegularExpression movedName(QStringLiteral(
        "^Tunelo Music Library\\.tunelo\\.unreadable-\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}(-\\d+)?$"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir(QDir::homePath() + QStringLiteral("/corrupt-XXXXXX"));
        const QString path = dir.path() + QLatin1Char('/') + kFileName;
        writeRaw(path, c.content);

        LogCapture log;
        const LibraryLoadResult result = readLibraryFile(path);
        EXPECT_EQ(result.status, LibraryLoadResult::Corrupt);
        EXPECT_FALSE(result.root);
        EXPECT_EQ(result.error.isEmpty(), !c.parserSpeaks) << result.error.toStdString();

        // Out of the way of the next save, but kept, byte for byte, beside it.
        EXPECT_FALSE(QFileInfo::exists(path));
        const QFileInfo moved(result.movedAsidePath);
        // The file must stay in its own folder, where a plain rename can move it and the listener
        // can find it.
        EXPECT_EQ(moved.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        EXPECT_TRUE(movedName.match(moved.fileName()).hasMatch()) << moved.fileName().toStdString();
        EXPECT_EQ(readAll(result.movedAsidePath).toHex(), c.content.toHex());
        // The failure is logged before the move. When the error is empty, the first line ends
        // right after the full stop and the space.
        EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Error: Failed deserializing data. ") + result.error,
                                            QStringLiteral("Moved the unreadable library file to ")
                                                + result.movedAsidePath}));
    }
}

// A file that cannot be read is told apart from one read and found corrupt, with the system's
// reason; a pipe in its place must not hang the start.
TEST_F(LibraryFileTest, AFileThatCannotBeReadIsUnreadableWithTheReasonAndMovedAside)
{
    struct Case {
        const char *what;
        std::function<void(const QString &)> make;
        QString reason;
        bool asRoot;
    };
    // Each entry puts something else where the library should be. Opening a pipe for reading
    // normally waits until somebody opens it for writing, which nobody does here, so the reader
    // has to find out what it has before it waits.
    const Case cases[] = {
        {"a folder", [](const QString &path) { QDir().mkpath(path + QStringLiteral("/inside")); },
         QStringLiteral("Is a directory"), true},
        {"a pipe", [](const QString &path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
         QStringLiteral("Not a regular file"), true},
        {"no permission",
         [](const QString &path) {
             writeRaw(path, "library");
             QFile::setPermissions(path, {});
         },
         QStringLiteral("Permission denied"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.asRoot && ::geteuid() == 0)
            continue; // root reads any file
        QTemporaryDir dir(QDir::homePath() + QStringLiteral("/unreadable-XXXXXX"));
        const QString path = dir.path() + QLatin1Char('/') + kFileName;
        c.make(path);
        const QFileInfo before(path);
        // Read before the library is, because that moves the entry away. The renamed entry must
        // keep its mode, so that a file closed to reading is not opened up on the way.
        const auto permissions = before.permissions();

        LogCapture log;
        const LibraryLoadResult result = readLibraryFile(path);
        EXPECT_EQ(result.status, LibraryLoadResult::Unreadable);
        EXPECT_EQ(result.error, c.reason);
        // Renaming needs write permission on the folder and not on the file, so even a file
        // without permissions can be moved.
        EXPECT_FALSE(QFileInfo::exists(path));
        ASSERT_FALSE(result.movedAsidePath.isEmpty());
        EXPECT_EQ(QFileInfo(result.movedAsidePath).permissions(), permissions);
        // The result's error holds the bare reason; the log line adds the path to it.
        EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("Error: Failed reading the library file %1: %2").arg(path, c.reason),
                                            QStringLiteral("Moved the unreadable library file to ")
                                                + result.movedAsidePath}));
    }
}

TEST_F(LibraryFileTest, MovingAsideNeverReplacesAnEarlierUnreadableFile)
{
    // Earlier unreadable files under every name this read could pick without a counter.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    // The read takes its stamp from the clock when it runs, which may be a second or more after
    // now. Four stamps in a row leave room for that.
    for (int second = 0; second < 4; ++second) {
        const QString stamp = now.addSecs(second).toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
        taken.append(libraryPath() + QStringLiteral(".unreadable-") + stamp);
        writeRaw(taken.last(), "earlier " + stamp.toLatin1());
    }
    writeRaw(libraryPath(), "not a library");

    const LibraryLoadResult result = readLibraryFile(libraryPath());
    ASSERT_EQ(result.status, LibraryLoadResult::Corrupt);
    // The counter starts at 2: the first file under a stamp has no number, the second ends in -2.
    ASSERT_TRUE(result.movedAsidePath.endsWith(QStringLiteral("-2"))) << result.movedAsidePath.toStdString();
    // Taking off the two characters of -2 must leave one of the occupied names. This proves that
    // the counter was added because of a clash.
    EXPECT_TRUE(taken.contains(result.movedAsidePath.chopped(2)));
    EXPECT_EQ(readAll(result.movedAsidePath), QByteArray("not a library"));
    for (const QString &path : taken)
        EXPECT_TRUE(readAll(path).startsWith("earlier ")) << path.toStdString();
}

TEST_F(LibraryFileTest, FailedAtomicWriteLeavesTheOldFileAndNoTemporary)
{
    writeRaw(libraryPath(), "the old library");

    // A file-size limit makes the write fail part way, even for root.
    test::FileSizeLimit limit(4096);
    // If the limit were not in force, the write below would simply succeed.
    ASSERT_TRUE(limit.isActive());
    QString error;
    // 1 << 20 is 1048576 bytes, 256 times the limit, so the write is sure to be cut off on the
    // way.
    const bool written = writeFileAtomically(libraryPath(), QByteArray(1 << 20, 'x'), &error);
    // Lifted before the checks, so that it bears on this one write and on nothing that follows.
    limit.lift();

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(libraryPath()), QByteArray("the old library"));
    // The listing includes hidden entries, so an abandoned temporary would show up here.
    EXPECT_EQ(folderEntries(), QStringList{kFileName});

    // A rename that fails (a folder in the way) cleans up the same way.
    const QString blocked = pathOf(QStringLiteral("in the way"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    // This content is short and the limit is gone, so the writing itself succeeds and the last
    // step fails: a file cannot be renamed over a folder.
    EXPECT_FALSE(writeFileAtomically(blocked, QByteArray("new"), &error));
    EXPECT_TRUE(QFileInfo(blocked + QStringLiteral("/inside")).isDir());
    // QDir::Name without IgnoreCase sorts capitals before small letters, which puts the library
    // first.
    EXPECT_EQ(folderEntries(), (QStringList{kFileName, QStringLiteral("in the way")}));
}

// The library stays the listener's alone; a song written into the music folder is readable the
// way their other files are (a media server or a shared account can play it).
TEST_F(LibraryFileTest, SongFilesFollowTheUmaskWhileTheLibraryStaysOwnerOnly)
{
    // The umask system call can tell the mask only by setting a new one, for the whole process.
    // Reading it from /proc leaves it alone.
    QFile status(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch umaskLine =
        QRegularExpression(QStringLiteral("Umask:\\s*([0-7]+)")).match(QString::fromLatin1(status.readAll()));
    ASSERT_TRUE(umaskLine.hasMatch());
    // The kernel prints the mask in octal, hence base 8.
    const auto mask = QFileDevice::Permissions::Int(umaskLine.captured(1).toUInt(nullptr, 8));

    ASSERT_TRUE(writeFileAtomically(libraryPath(), QByteArray("library")));
    // Qt also reports a fourth digit, 0x7000, for the file's owner as distinct from the current
    // user. The mask drops it; 0x0600 then means read and write for the user and nothing for
    // others, whatever the umask is.
    EXPECT_EQ(QFileInfo(libraryPath()).permissions() & 0x0777u, QFileDevice::Permissions::Int(0x0600));

    const QString song = pathOf(QStringLiteral("song.mp3"));
    ASSERT_TRUE(writeFileAtomically(song, QByteArray("song"), nullptr, FileAccess::LikeOtherFiles));
    // QFile's permission bits are one hex digit per class (owner, group, other) of rwx: 0x0421.
    const auto unixToQt = [](unsigned mode) {
        return QFileDevice::Permissions::Int(((mode >> 6) & 7) << 8 | ((mode >> 3) & 7) << 4 | (mode & 7));
    };
    // A new file that is not a program starts from 0666, and the umask takes bits away. With a
    // umask of 022 that leaves 0644, which unixToQt turns into 0x0644.
    const auto expected = unixToQt(0666u & ~unsigned(mask));
    EXPECT_EQ(QFileInfo(song).permissions() & 0x0777u, expected);
    EXPECT_EQ(readAll(song), QByteArray("song"));
}

// ---------------------------------------------------------------------------------------------
// The copy made on the main thread

TEST(LibraryFile, RootForSaveLeavesOutWhatDescribesThisRunOnly)
{
    QObject progress;
    QObject *gone = new QObject;
    // The value is made while the object still lives and used after its end. Copying the model has
    // to cope with such a leftover.
    const Value dead = Value::fromObject(gone);
    delete gone;

    // A record as it looks in the middle of a download. Objects cannot go into a property list,
    // but CanAbort and Abort are plain booleans that could, so those have to be left out by their
    // keys.
    const auto downloading = [&](const QString &id) {
        auto record = song(id, 1);
        record->set(key::Progress, Value::fromObject(&progress));
        record->set(key::CanAbort, true);
        record->set(key::Abort, false);
        record->set(key::Index, 7);
        record->set(QStringLiteral("Indicator"), dead);
        record->set(key::Tags, Array::create({"kept", Value::fromObject(&progress), Value(), "also kept"}));
        return record;
    };
    // What must remain of such a record. Index stays, and in the tags the object and the null
    // value vanish without leaving gaps: four entries become two.
    const auto saved = [&](const QString &id) {
        auto record = song(id, 1);
        record->set(key::Index, 7);
        record->set(key::Tags, Array::create({"kept", "also kept"}));
        return record;
    };

    // Under Live there is an object where a record belongs; the whole entry must disappear.
    auto library = Dictionary::create({{QStringLiteral("A"), downloading(QStringLiteral("A"))},
                                       {QStringLiteral("B"), song(QStringLiteral("B"), 2)},
                                       {QStringLiteral("Live"), Value::fromObject(&progress)}});
    auto playlist = Dictionary::create({{key::ID, 1}, {key::Kind, 0}, {key::Name, QStringLiteral("P")},
                                        {key::Tracks, Array::create({"A", "B"})},
                                        {QStringLiteral("Window"), Value::fromObject(&progress)}});
    // The tracks of a search are full records, so they need the same cleaning as those in the
    // library.
    auto search = Dictionary::create({{key::ID, 2}, {key::Kind, 1}, {key::Name, QStringLiteral("S")},
                                      {key::Tracks, Array::create({downloading(QStringLiteral("C"))})}});

    const DictionaryPtr root = makeLibraryRootForSave(*Array::create({search}), *Array::create({playlist}), *library);

    const auto expected = Dictionary::create({
        {key::ApplicationVersion, "1.0"},
        {key::Library, Dictionary::create({{QStringLiteral("A"), saved(QStringLiteral("A"))},
                                           {QStringLiteral("B"), song(QStringLiteral("B"), 2)}})},
        {key::Playlists, Array::create({Dictionary::create({{key::ID, 1}, {key::Kind, 0}, {key::Name, QStringLiteral("P")},
                                                            {key::Tracks, Array::create({"A", "B"})}})})},
        {key::RecentSearches,
         Array::create({Dictionary::create({{key::ID, 2}, {key::Kind, 1}, {key::Name, QStringLiteral("S")},
                                            {key::Tracks, Array::create({saved(QStringLiteral("C"))})}})})},
    });
    EXPECT_TRUE(contentEquals(root, expected)) << describe(root);
    // Equality with the expected value is not the whole condition: the writer needs a tree made of
    // property-list types throughout.
    EXPECT_TRUE(Value(root).isPropertyList());
    // The originals keep what the run needs.
    EXPECT_EQ(library->dictionary(QStringLiteral("A"))->value(key::Progress).toObject(), &progress);
    EXPECT_TRUE(library->dictionary(QStringLiteral("A"))->contains(key::CanAbort));
}

TEST(LibraryFile, RootForSaveIsADeepCopy)
{
    auto record = everyTypeSong();
    auto library = Dictionary::create({{record->string(key::ID), record}});
    auto playlistTracks = Array::create({record->string(key::ID)});
    auto playlists = Array::create({Dictionary::create({{key::ID, 1}, {key::Kind, 0}, {key::Tracks, playlistTracks}})});
    auto searchTrack = record->deepCopy();
    auto searches = Array::create({Dictionary::create({{key::ID, 2}, {key::Kind, 1},
                                                       {key::Tracks, Array::create({searchTrack})}})});

    const DictionaryPtr root = makeLibraryRootForSave(*searches, *playlists, *library);
    // The root is later compared with this copy of itself, so whatever it still shares with the
    // model shows up as a difference.
    const DictionaryPtr before = root->deepCopy();

    // Everything the main thread may do to the model while the worker writes.
    record->set(key::Name, QStringLiteral("Renamed"));
    record->set(key::PlayCount, 99);
    record->array(key::Tags)->append("new tag");
    // Reaches into a dictionary inside the record, which a copy of the top level alone would still
    // share.
    record->dictionary(QStringLiteral("Extra"))->set(QStringLiteral("Nested"), 0);
    library->set(QStringLiteral("FEDCBA9876543210"), song(QStringLiteral("FEDCBA9876543210"), 3));
    playlistTracks->append("FEDCBA9876543210");
    playlists->dictionaryAt(0)->set(key::Name, QStringLiteral("Renamed list"));
    searchTrack->remove(key::Name);
    searches->append(Dictionary::create({{key::ID, 3}}));

    EXPECT_TRUE(contentEquals(root, before)) << describe(root);
    const DictionaryPtr copied = root->dictionary(key::Library)->dictionary(QStringLiteral("0123456789ABCDEF"));
    EXPECT_NE(copied, record);
    EXPECT_NE(copied->array(key::Tags), record->array(key::Tags));
}

// ---------------------------------------------------------------------------------------------
// The save worker

TEST_F(LibrarySaverTest, FileEndsWithTheLatestOfManyRequests)
{
    auto library = Dictionary::create();
    auto playlists = Array::create();
    auto searches = Array::create();
    for (int i = 0; i < 200; ++i)
        library->set(QStringLiteral("%1").arg(i, 16, 10, QLatin1Char('0')), song(QString::number(i), i));

    LibrarySaver saver(libraryPath());
    // The requests follow one another without waiting. Whether the saver writes each state or
    // passes over some is left open; what counts is the last one. Change 8 touches records 1, 8,
    // 15 and so on.
    for (int change = 0; change < 300; ++change) {
        // The records the worker may be serialising are changed in place, as the model does.
        for (int i = change % 7; i < 200; i += 7)
            library->dictionary(QStringLiteral("%1").arg(i, 16, 10, QLatin1Char('0')))->set(key::PlayCount, change);
        if (change % 10 == 0)
            playlists->append(Dictionary::create({{key::ID, change}, {key::Kind, 0}, {key::Tracks, Array::create()}}));
        if (change % 25 == 0)
            searches->insert(0, Dictionary::create({{key::ID, change}, {key::Kind, 1},
                                                    {key::Tracks, Array::create({song(QStringLiteral("s"), change)})}}));
        // The copy is made here, on the calling thread, before the request. The saver thus works
        // on a tree that the next round of changes does not touch.
        saver.requestSave(makeLibraryRootForSave(*searches, *playlists, *library));
    }
    saver.waitForPendingSaves();

    const LibraryLoadResult result = readLibraryFile(libraryPath());
    ASSERT_EQ(result.status, LibraryLoadResult::Loaded);
    // The model has not changed since the last request, so a root built from it now must equal
    // what was saved last.
    EXPECT_TRUE(contentEquals(result.root, makeLibraryRootForSave(*searches, *playlists, *library)))
        << describe(result.root);
}

TEST_F(LibrarySaverTest, DestructorFinishesTheRequestedSave)
{
    const DictionaryPtr root = everyTypeRoot();
    const DictionaryPtr expected = root->deepCopy();
    // The temporary saver is destroyed at the end of this statement, right after the request. The
    // next line reads the file without waiting, so the destructor must have finished the save.
    LibrarySaver(libraryPath()).requestSave(root);
    const LibraryLoadResult result = readLibraryFile(libraryPath());
    ASSERT_EQ(result.status, LibraryLoadResult::Loaded);
    EXPECT_TRUE(contentEquals(result.root, expected));
}

TEST_F(LibrarySaverTest, FolderThatCannotBeCreatedIsLoggedAndTheSaveAbandoned)
{
    // A plain file where a folder must go stops the folder being made, even for root.
    const QString blocker = pathOf(QStringLiteral("Music"));
    writeRaw(blocker, "a file, not a folder");
    const QString target = blocker + QStringLiteral("/Tunelo/") + kFileName;

    // The log, the mutex and the list are declared before the saver and so are destroyed after it.
    // The saver can still use them while it winds up.
    LogCapture log;
    std::mutex reportsMutex;
    QStringList reports;
    // The report may come from the saver's thread, which is why the list has a mutex on both
    // sides.
    LibrarySaver saver(target, [&](const QString &failure) {
        std::lock_guard lock(reportsMutex);
        reports.append(failure);
    });
    saver.requestSave(everyTypeRoot());
    saver.waitForPendingSaves();
    // The reason names the place and the cause, the same for every save it stops.
    const QString reason = QFileInfo(target).absolutePath() + QStringLiteral(": Not a directory");
    // The text must come out the same for a repeated failure, so it holds the folder and the
    // system's reason and nothing that changes from save to save.
    EXPECT_EQ(saver.lastFailure(), reason);
    {
        std::lock_guard lock(reportsMutex);
        EXPECT_EQ(reports, QStringList{reason});
    }
    // logLine keeps one event on one line: the message's line break arrives as a space.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().first(), QStringLiteral("Failed creating directory at path %1 Error: Not a directory")
                                       .arg(QFileInfo(target).absolutePath()));
    EXPECT_EQ(readAll(blocker), QByteArray("a file, not a folder"));
    // Neither a folder nor a temporary file may be left beside the blocking file.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("Music")});

    // Only that save is abandoned: once the folder can be made, the next one writes.
    ASSERT_TRUE(QFile::remove(blocker));
    const DictionaryPtr root = everyTypeRoot();
    const DictionaryPtr expected = root->deepCopy();
    saver.requestSave(root);
    saver.waitForPendingSaves();
    const LibraryLoadResult result = readLibraryFile(target);
    ASSERT_EQ(result.status, LibraryLoadResult::Loaded);
    EXPECT_TRUE(contentEquals(result.root, expected));
    // A save that works clears the earlier failure.
    EXPECT_TRUE(saver.lastFailure().isEmpty());
    std::lock_guard lock(reportsMutex);
    // The success is reported too, as an empty string after the reason, so that a listener can
    // take its message down.
    EXPECT_EQ(reports, (QStringList{reason, QString()}));
}

// ---------------------------------------------------------------------------------------------
// Killed mid-save
//
// The parent runs this test program again, with the environment variables below, as a child
// that does nothing but save; it kills the child with SIGKILL at random moments and checks that
// each time the file holds one whole library the child wrote, never a mixture or nothing.

namespace {

// The names under which the parent passes the library's path and the number of the first state to
// save. The child test does nothing unless both are set.
const char kSaveForeverPath[] = "TUNELO_TEST_SAVE_FOREVER_PATH";
const char kSaveForeverFrom[] = "TUNELO_TEST_SAVE_FOREVER_FROM";
const int kCrashLibrarySize = 2000;

// Big enough that writing a save takes a good part of the child's loop.
struct CrashModel {
    DictionaryPtr library = Dictionary::create();
    ArrayPtr playlists = Array::create();

    // Parent and child each build a model of their own. The content depends on the index and the
    // state number alone, so the parent can rebuild whichever state it finds in the file.
    CrashModel()
    {
        for (int i = 0; i < kCrashLibrarySize; ++i) {
            auto record = song(QStringLiteral("%1").arg(i, 16, 10, QLatin1Char('0')), i);
            library->set(record->string(key::ID), record);
        }
        // This playlist has no tracks; it is there to carry the state number in its ID.
        playlists->append(Dictionary::create({{key::Kind, 0}, {key::Name, QStringLiteral("State")},
                                              {key::Tracks, Array::create()}}));
    }

    // State `k` changes every record, so that a file mixing two states cannot pass for one,
    // and carries its number where the parent can read it.
    DictionaryPtr rootForState(int k)
    {
        // State 5 gives play counts 5, 6, 7 and so on, state 6 gives 6, 7, 8, so no record is
        // alike in two states. The count follows the library's order of iteration, which must be
        // the same in both processes for their states to compare equal.
        int i = 0;
        for (const auto &[id, record] : *library)
            record.toDictionary()->set(key::PlayCount, k + i++);
        playlists->dictionaryAt(0)->set(key::ID, k);
        // The root is a copy, so the model can go on to the next state in place.
        return makeLibraryRootForSave(Array(), *playlists, *library);
    }
};

} // namespace

// The DISABLED_ prefix keeps this test out of an ordinary run. If disabled tests are run by hand,
// the missing variables make it skip instead of looping.
TEST(LibrarySaverCrash, DISABLED_SaveForeverChild)
{
    const char *path = std::getenv(kSaveForeverPath);
    const char *from = std::getenv(kSaveForeverFrom);
    if (!path || !from)
        GTEST_SKIP() << "only run as the child of EveryKillLeavesOneWholeLibrary";
    CrashModel model;
    LibrarySaver saver(QString::fromLocal8Bit(path));
    // The loop has no end of its own; the parent's kill stops it.
    for (int k = std::atoi(from);; ++k) {
        saver.requestSave(model.rootForState(k));
        saver.waitForPendingSaves();
        // Printed after the wait, so a line means that this state is in the file. Output to a pipe
        // is buffered, and without the flush the parent would wait for lines that stay in the
        // child.
        std::printf("saved %d\n", k);
        std::fflush(stdout);
    }
}

TEST_F(LibrarySaverCrashTest, EveryKillLeavesOneWholeLibrary)
{
    CrashModel model;
    // State 0 is written by the parent, so a whole library is in place before the first child
    // starts.
    ASSERT_TRUE(writeFileAtomically(libraryPath(), fileFor(model.rootForState(0))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child makes a temporary home of its own that a kill leaves behind; keep those in ours.
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    environment.insert(QString::fromLatin1(kSaveForeverPath), libraryPath());

    // The fixed seed repeats the same series of delays; the exact moment of a kill still varies
    // with the machine's speed.
    std::mt19937 random(20261219);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    int last = 0;
    int killedMidWrite = 0;
    const int kills = 200;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE(round);
        // Each child goes on one past the state found in the file, so the numbers rise over the
        // rounds and a return to an older state can be noticed.
        environment.insert(QString::fromLatin1(kSaveForeverFrom), QString::number(last + 1));
        QProcess child;
        child.setProcessEnvironment(environment);
        // The child's error output goes straight to the terminal, while its standard output stays
        // with the parent, which counts the lines.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The filter picks the one child test, and the second option is needed because its name is
        // disabled.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=LibrarySaverCrash.DISABLED_SaveForeverChild"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted());
        // Two saves give the length of one turn of the child's loop (slower by far under a
        // sanitizer); the kill then lands at a random point of a later turn.
        QByteArray output;
        QElapsedTimer turn;
        while (output.count("saved ") < 2) {
            ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child stopped saving";
            output += child.readAllStandardOutput();
            // The clock starts at the first saved line and is read once the second has arrived, so
            // it measures one turn without the child's start.
            if (output.count("saved ") == 1 && !turn.isValid())
                turn.start();
        }
        // If both lines arrive in a single read, the clock was not started and 1000 microseconds
        // are assumed. With a turn of 40000 and a phase of 0.25 the kill comes 10000 microseconds
        // later.
        const qint64 turnMicroseconds = turn.isValid() ? turn.nsecsElapsed() / 1000 : 1000;
        ::usleep(useconds_t(phase(random) * double(turnMicroseconds)));
        // On Unix this sends SIGKILL, which a process cannot catch, so the child gets no chance to
        // tidy up or finish its write.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30000));
        // Confirms that the signal ended the child, and not a failure or a skip that let it exit
        // by itself.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

        // The child's temporary home lies in the same folder; the filter leaves it out and keeps
        // the half-written library files.
        const QStringList entries = folderEntries().filter(QStringLiteral(".saving-"));
        // The child clears what its predecessor left, so at most the one it was writing remains.
        ASSERT_LE(entries.size(), 1) << entries.join(QLatin1Char(' ')).toStdString();
        // Such a file is created before the rename and gone after it, so one left behind shows
        // that the kill fell between the two.
        killedMidWrite += int(entries.size());

        const LibraryLoadResult result = readLibraryFile(libraryPath());
        ASSERT_EQ(result.status, LibraryLoadResult::Loaded) << result.error.toStdString();
        // With last = 10 the child has reported 11 and 12 before it is killed, so the file must
        // hold state 12 or a later one.
        const int k = int(result.root->array(key::Playlists)->dictionaryAt(0)->integer(key::ID));
        // The child starts at last + 1 and was killed after two whole saves.
        ASSERT_GT(k, last + 1) << "the file went back to an older state";
        // The whole expected state is rebuilt from its number and compared, so a single record
        // from another state is enough to fail.
        ASSERT_TRUE(contentEquals(result.root, model.rootForState(k))) << "state " << k << " is not whole";
        // Taken from the file and not from the child's output, since a save may be complete while
        // its line was not yet printed.
        last = k;
    }
    std::printf("[          ] %d kills, %d of them mid-write, last state %d\n", kills, killedMidWrite, last);
    // Writing is a good part of each turn; no kill between creating the temporary and the
    // rename would mean the kills never hit the moment this test exists for.
    EXPECT_GT(killedMidWrite, 0);
}
