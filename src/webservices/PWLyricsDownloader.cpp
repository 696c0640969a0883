/*
 * Looks up the lyrics of one song and reports to its delegate whether a result matching the artist
 * and title was found. The factory stores both and starts the request; a finished request goes
 * through the static parseAnswer, which judges the result and gathers log lines without touching
 * the client. A failed connection, a request that could not start and an answer that does not
 * match all end in sendFailed, so the delegate sees them as the same outcome.
 */
#include "PWLyricsDownloader.h"

#include "WebServiceRequest.h"

#include "Log.h"
#include "UrlEncoding.h"
#include "WebServiceKeys.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"


namespace tunelo {

namespace {

// A page of text is enough to see what came instead of a result; a whole answer is not a log line.
constexpr qsizetype kLoggedAnswerLength = 2048;

} // namespace

PWLyricsDownloader::PWLyricsDownloader(Token) {}

PWLyricsDownloader::~PWLyricsDownloader() = default;

std::shared_ptr<PWLyricsDownloader> PWLyricsDownloader::initWithDict(const DictionaryPtr &request,
                                                                     PWLyricsDownloaderDelegate *delegate)
{
    auto client = std::make_shared<PWLyricsDownloader>(Token{});
    // Set before the request starts, so that a failure to start can already be told to it.
    client->m_delegate = delegate;
    client->m_artist = request ? request->string(webkey::Artist) : QString();
    client->m_title = request ? request->string(webkey::Name) : QString();
    client->m_lyrics = QStringLiteral("");
    const QString address = settings::webServiceSetting(settings::ChartLyricsBaseURL)
        + QStringLiteral("apiv1.asmx/SearchLyricDirect?artist=%1&song=%2")
              .arg(urlEncodedString(client->m_artist), urlEncodedString(client->m_title));
    client->startRequest(webServiceRequest(address, URLRequestCachePolicy::UseProtocolCachePolicy));
    return client;
}

void PWLyricsDownloader::setDelegate(PWLyricsDownloaderDelegate *delegate) { m_delegate = delegate; }
PWLyricsDownloaderDelegate *PWLyricsDownloader::delegate() const { return m_delegate; }
void PWLyricsDownloader::setLyrics(const QString &lyrics) { m_lyrics = lyrics; }
QString PWLyricsDownloader::lyrics() const { return m_lyrics; }
void PWLyricsDownloader::setArtist(const QString &artist) { m_artist = artist; }
QString PWLyricsDownloader::artist() const { return m_artist; }
void PWLyricsDownloader::setTitle(const QString &title) { m_title = title; }
QString PWLyricsDownloader::title() const { return m_title; }

// Does nothing without a delegate or when the delegate does not take this callback; the failure
// then goes unreported.
void PWLyricsDownloader::sendFailed()
{
    if (m_delegate && m_delegate->implementsLyricsServiceFailedForRequest())
        m_delegate->lyricsServiceFailedForRequest(this);
}

void PWLyricsDownloader::requestFailed(const URLError &error)
{
    logLine(QStringLiteral("Connection failed! Error - %1 SearchLyricDirect %2").arg(error.localizedDescription, m_artist));
    setReceivedData(QByteArray());
    sendFailed();
}

void PWLyricsDownloader::requestCouldNotStart()
{
    sendFailed();
}

// The answer is judged against the artist and title held now, so changing them through the setters
// while the request runs changes what is accepted. In both outcomes the delegate is called last,
// after the bytes are dropped, and no member is used after that call.
void PWLyricsDownloader::requestFinished()
{
    const Answer answer = parseAnswer(receivedData(), m_artist, m_title, textEncodingName());
    setReceivedData(QByteArray());
    for (const QString &line : answer.logLines)
        logLine(line);
    if (!answer.matched) {
        sendFailed();
        return;
    }
    // Stored before the callback, in which the delegate may read lyrics(). Without a match the
    // earlier text stays.
    m_lyrics = answer.lyrics;
    if (m_delegate && m_delegate->implementsLyricsServiceCompletedForRequest())
        m_delegate->lyricsServiceCompletedForRequest(this);
}

PWLyricsDownloader::Answer PWLyricsDownloader::parseAnswer(const QByteArray &data, const QString &artist,
                                                           const QString &title, const QString &textEncodingName)
{
    Answer answer;
    answer.lyrics = QStringLiteral("");
    const std::optional<XMLDocument> document = XMLDocument::fromData(data, textEncodingName);
    // Unreadable XML and XML without this root element both give an empty list and so share the
    // log line below.
    const QList<XMLNode> results =
        document ? document->nodesForXPath(QStringLiteral("GetLyricResult")) : QList<XMLNode>();
    if (results.isEmpty()) {
        // Cuts the bytes first so that a huge answer is not converted whole. UTF-8 needs at most
        // four bytes per character, so 2048 * 4 = 8192 bytes are enough for 2048 characters, and a
        // character split at the byte limit falls beyond the second cut.
        const QString text = QString::fromUtf8(data.left(kLoggedAnswerLength * 4)).left(kLoggedAnswerLength);
        answer.logLines.append(QStringLiteral("ERROR -- No nodes for GetLyricResult in XML: %1").arg(text));
        return answer;
    }
    const XMLNode result = results.first();
    const XMLNode lyricArtist = result.child(QStringLiteral("LyricArtist"));
    // The artist must be equal to the letter, case included. A mismatch is an ordinary "not found"
    // and adds no log line.
    if (lyricArtist.isNull() || lyricArtist.stringValue() != artist)
        return answer;
    // The service's title may leave out what follows it in ours (a live recording's note, say).
    const XMLNode lyricSong = result.child(QStringLiteral("LyricSong"));
    if (lyricSong.isNull())
        return answer;
    const QString song = lyricSong.stringValue();
    // Asked for "Blue (Live)", an answer of "Blue" is accepted; asked for "Blue", an answer of
    // "Blue (Live)" is not. The empty check is needed because every string contains the empty
    // string, so a blank title would otherwise match any song.
    if (song != title && (song.isEmpty() || !title.contains(song)))
        return answer;
    // Set before the text is looked for: a matching result without a Lyric element counts as
    // found, with lyrics "".
    answer.matched = true;
    // XML parsing already resolves one level of entities, so a &quot; still visible here was
    // escaped twice in the answer and is turned into a plain quote.
    if (const XMLNode lyric = result.child(QStringLiteral("Lyric")); !lyric.isNull())
        answer.lyrics = lyric.stringValue().replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return answer;
}

} // namespace tunelo
