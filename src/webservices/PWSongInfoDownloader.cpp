/*
 * Asks Last FM about one song and turns the XML answer into plain fields. initWithDict seeds
 * m_fields from the song's record, builds the query from those seeds and starts the request. When
 * the answer is in, takeAnswer runs the current fields through parseAnswer, which overwrites what
 * the answer names and leaves the rest, so the song's own artist, album and name serve as
 * fallbacks. The static parseAnswer needs no connection, only the settings.
 */
#include "PWSongInfoDownloader.h"

#include "RecordKeys.h"
#include "StringFormat.h"
#include "UrlEncoding.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"

// Q_INIT_RESOURCE names a function of the global namespace; it cannot be used inside ours.
static void initNoCoverImageResource()
{
    Q_INIT_RESOURCE(webservices);
}

namespace tunelo {

namespace {

// The text of the first node at the path into `field`; a path without a node leaves it as it was.
bool readText(const std::optional<XMLDocument> &document, const QString &path, QString &field)
{
    if (!document)
        return false;
    const QList<XMLNode> nodes = document->nodesForXPath(path);
    if (nodes.isEmpty())
        return false;
    // True means that a node was found, not that it held text: an empty node empties the field and
    // still answers true.
    field = nodes.first().stringValue();
    return true;
}

} // namespace

PWSongInfoDownloader::PWSongInfoDownloader(Token) {}

PWSongInfoDownloader::~PWSongInfoDownloader() = default;

std::shared_ptr<PWSongInfoDownloader> PWSongInfoDownloader::initWithDict(const RecordPtr &track,
                                                                         PWWebServiceDelegate *delegate)
{
    auto client = std::make_shared<PWSongInfoDownloader>(Token{});
    client->setDelegate(delegate);
    // Empty rather than null strings: QString tells the two apart, and readers get a non-null
    // value even before an answer arrives.
    client->m_fields.wiki = client->m_fields.mbid = QStringLiteral("");
    client->m_fields.artwork = client->m_fields.artworkLarge = QStringLiteral("");
    // Without a track the names stay null; the request still goes out, with empty artist and track
    // values.
    if (track) {
        client->m_fields.artist = track->string(key::Artist);
        client->m_fields.album = track->string(key::Album);
        client->m_fields.name = track->string(key::Name);
    }
    // One arg call fills all three markers in a single pass. Chained calls would go wrong on
    // escapes: an artist "A, B" becomes "A%2C%20B", and the next call would take the "%2" of "%2C"
    // for its marker and put the song name there. The base address ends in "/" and is joined
    // outside the arg call.
    const QString address = settings::webServiceSetting(settings::LastFMBaseURL)
        + QStringLiteral("2.0/?method=track.getinfo&api_key=%1&artist=%2&track=%3&autocorrect=1")
              .arg(settings::webServiceSetting(settings::LastFMAPIKey), urlEncodedString(client->m_fields.artist),
                   urlEncodedString(client->m_fields.name));
    client->startInfoRequest(address);
    return client;
}

// A value set before the answer arrives is a seed like those from the record: parseAnswer keeps it
// unless the answer has a node for it. Tags are the exception, as the answer's tags are added to
// those already set.
void PWSongInfoDownloader::setWiki(const QString &wiki) { m_fields.wiki = wiki; }
QString PWSongInfoDownloader::wiki() const { return m_fields.wiki; }
void PWSongInfoDownloader::setName(const QString &name) { m_fields.name = name; }
QString PWSongInfoDownloader::name() const { return m_fields.name; }
void PWSongInfoDownloader::setAlbum(const QString &album) { m_fields.album = album; }
QString PWSongInfoDownloader::album() const { return m_fields.album; }
void PWSongInfoDownloader::setMbid(const QString &mbid) { m_fields.mbid = mbid; }
QString PWSongInfoDownloader::mbid() const { return m_fields.mbid; }
void PWSongInfoDownloader::setArtwork(const QString &artwork) { m_fields.artwork = artwork; }
QString PWSongInfoDownloader::artwork() const { return m_fields.artwork; }
void PWSongInfoDownloader::setArtworkLarge(const QString &artworkLarge) { m_fields.artworkLarge = artworkLarge; }
QString PWSongInfoDownloader::artworkLarge() const { return m_fields.artworkLarge; }
void PWSongInfoDownloader::setTags(const QStringList &tags) { m_fields.tags = tags; }
QStringList PWSongInfoDownloader::tags() const { return m_fields.tags; }
void PWSongInfoDownloader::setArtist(const QString &artist) { m_fields.artist = artist; }
QString PWSongInfoDownloader::artist() const { return m_fields.artist; }

QString PWSongInfoDownloader::noCoverImageLocation()
{
    // Compiled in, so the image is there wherever the program runs from. The resources sit in a
    // static library, whose registration the linker drops unless something refers to it.
    static const bool registered = [] {
        // The static's initializer runs once, at the first call, however often the location is
        // asked for.
        initNoCoverImageResource();
        return true;
    }();
    (void)registered;
    return QStringLiteral("qrc:/images/no-cover-big.png");
}

QString PWSongInfoDownloader::connectionFailedLogLine(const URLError &error) const
{
    return QStringLiteral("Connection failed! %1 track.getinfo %2").arg(error.localizedDescription, m_fields.artist);
}

std::optional<URLError> PWSongInfoDownloader::takeAnswer(const QByteArray &data, const QString &textEncodingName)
{
    m_fields = parseAnswer(data, m_fields, textEncodingName);
    // Emptied only after the parse, since `data` may be the same buffer.
    setReceivedData(QByteArray());
    // No answer counts as a failure here: even one that is not readable XML completes, with the
    // seeds and the defaults as its result.
    return std::nullopt;
}

PWSongInfoDownloader::Fields PWSongInfoDownloader::parseAnswer(const QByteArray &data, Fields fields,
                                                               const QString &textEncodingName)
{
    const std::optional<XMLDocument> document = XMLDocument::fromData(data, textEncodingName);

    // XPath counts from 1, so these are the second and third images. With only a third image "L",
    // both covers become "L"; with only a first image "S", both become "S". With none, the medium
    // cover stays empty and the large one becomes the application's image, which also happens when
    // only the medium one is there.
    readText(document, QStringLiteral("lfm/track/album/image[2]"), fields.artwork);
    readText(document, QStringLiteral("lfm/track/album/image[3]"), fields.artworkLarge);
    if (fields.artwork.isEmpty()) {
        QString smallest;
        if (!fields.artworkLarge.isEmpty()) {
            fields.artwork = fields.artworkLarge;
        } else if (readText(document, QStringLiteral("lfm/track/album/image[1]"), smallest)) {
            fields.artwork = smallest;
            fields.artworkLarge = smallest;
        }
    }
    if (fields.artworkLarge.isEmpty())
        fields.artworkLarge = noCoverImageLocation();

    // A wiki text kept from before is not converted a second time, because readText answers false
    // without a node.
    if (readText(document, QStringLiteral("lfm/track/wiki/content"), fields.wiki) && !fields.wiki.isEmpty()) {
        const QString web = settings::webServiceSetting(settings::LastFMWebBaseURL);
        QString wiki = fields.wiki;
        // Links are rewritten before the flattening, which is to leave tunelo links alone:
        // "music/Cher" under the web base becomes "search/artist/Cher" under the tunelo scheme.
        // Line breaks become tags last, so that the flattening does not meet those tags.
        wiki.replace(web + QStringLiteral("music/"), QStringLiteral("tunelo://search/artist/"));
        wiki.replace(web + QStringLiteral("tag/"), QStringLiteral("tunelo://search/tag/"));
        fields.wiki = stringByReplacingNewlineCharactersWithHTMLTags(flattenHTMLIgnoringTuneloLinks(wiki));
    }

    // A missing name node keeps the song's own name; an empty one clears it, and it ends as
    // "Unknown Song" below.
    readText(document, QStringLiteral("lfm/track/name"), fields.name);
    readText(document, QStringLiteral("lfm/track/artist/name"), fields.artist);
    readText(document, QStringLiteral("lfm/track/album/title"), fields.album);
    readText(document, QStringLiteral("lfm/track/album/mbid"), fields.mbid);
    if (document)
        for (const XMLNode &tag : document->nodesForXPath(QStringLiteral("lfm/track/toptags/tag/name")))
            fields.tags.append(tag.stringValue());

    if (fields.artist.isEmpty())
        fields.artist = tr("Unknown Artist");
    if (fields.album.isEmpty())
        fields.album = tr("Unknown Album");
    if (fields.name.isEmpty())
        fields.name = tr("Unknown Song");
    // An empty id is a valid result, so only null is replaced.
    if (fields.mbid.isNull())
        fields.mbid = QStringLiteral("");
    return fields;
}

} // namespace tunelo
