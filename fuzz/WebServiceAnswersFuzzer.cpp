// Any bytes given as a web service's answer must turn into a result or a failure of the client
// that asked, never a crash, a hang or a result that breaks what its readers rely on. Every
// input goes through every client's reader.
#include "PWAlbumInfoDownloader.h"
#include "PWArtistInfoDownloader.h"
#include "PWDataDownloader.h"
#include "PWLyricsDownloader.h"
#include "PWMusicBrainzDownloader.h"
#include "PWPlaylistDownloader.h"
#include "PWSongInfoDownloader.h"
#include "RecordKeys.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdint>
#include <cstdlib>

using namespace tunelo;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void discovery(const QByteArray &bytes)
{
    const auto answer = PWPlaylistDownloader::parseAnswer(bytes);
    if (!answer.tracks)
        return;
    for (const Value &value : *answer.tracks) {
        const DictionaryPtr song = value.toDictionary();
        require(song && song->contains(key::Artist) && song->contains(key::Location) && song->contains(key::Name));
        require(song->string(key::ID).size() <= 16);
    }
}

void profile(const QByteArray &bytes)
{
    const auto answer = PWDataDownloader::parseAnswer(bytes);
    if (!answer.ok)
        return;
    for (const ArrayPtr &list : {answer.images, answer.videos, answer.blogs, answer.news, answer.reviews, answer.tags,
                                 answer.links})
        require(list != nullptr);
    require(answer.tags->size() <= 11);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The song reader consults the settings for the Last FM web address and the resources
    // for the missing cover; both want an application object, and a home that is not ours.
    qputenv("HOME", QDir::tempPath().toUtf8());
    qputenv("XDG_CONFIG_HOME", (QDir::tempPath() + QStringLiteral("/tunelo-fuzz-config")).toUtf8());
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    discovery(bytes);
    profile(bytes);

    const auto song = PWSongInfoDownloader::parseAnswer(bytes, {});
    require(!song.artworkLarge.isEmpty() && !song.artist.isEmpty() && !song.album.isEmpty() && !song.name.isEmpty());
    const auto artist = PWArtistInfoDownloader::parseAnswer(bytes, {});
    require(artist.similar != nullptr);
    const auto album = PWAlbumInfoDownloader::parseAnswer(bytes, {});
    require(album.wiki.isNull() || !album.wiki.isEmpty());
    const auto release = PWMusicBrainzDownloader::parseAnswer(bytes, {});
    require(release.tracks && release.releases);
    (void)PWLyricsDownloader::parseAnswer(bytes, QStringLiteral("Cher"), QStringLiteral("Believe"));
    return 0;
}
