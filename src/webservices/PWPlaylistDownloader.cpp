/*
 * Turns a search for artists into one Echo Nest request and its XML answer into a flat list of
 * song records. The factories and beginSearchForTopHot note the kind of search, build the query
 * text and send it through sendRequestWithURLString. When the request ends, the overrides of the
 * connection class take over: a finished answer goes through the static parseAnswer, and the
 * delegate hears of either the songs or a message. The helpers at the top read the service's
 * loosely written numbers, dates and titles without ever failing, so one odd value costs a field
 * and not the whole answer.
 */
#include "PWPlaylistDownloader.h"

#include "WebServiceRequest.h"

#include "Log.h"
#include "RecordKeys.h"
#include "Saturating.h"
#include "TrackPaths.h"
#include "UrlEncoding.h"
#include "WebServiceSettings.h"
#include "XMLDocument.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tunelo {

namespace {

// Limits the names in a request by artist and in a recommendation; tags are not limited by it.
constexpr int kMaximumArtists = 5;

// Seconds from the Unix epoch to 1 January 2001 00:00 UTC, the reference date of the shuffle seed.
constexpr qint64 kReferenceDateOffset = 978307200;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Returns a count, not a text, so that both number readers can cut their own copy at that place.
// It skips every kind of white space, line ends included, unlike isBlank.
qsizetype skipBlanks(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return i;
}

// The decimal number the text begins with, 0 when it begins with none: the service's numbers
// are read leniently, and a value that is not one counts as nothing.
double leadingDouble(const QString &text)
{
    // Characters outside Latin-1 become "?" here, which simply ends the number. A leading "+" has
    // to be stepped over by hand below, because from_chars does not accept one.
    const QByteArray bytes = text.mid(skipBlanks(text)).toLatin1();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan", hence the test for a finite value. A number too large
    // for a double comes back as an error and counts as 0 too. "0.75 or so" gives 0.75, since what
    // follows the number is ignored.
    if (result.ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

// A real number truncated toward zero into an int, saturating where it does not fit.
qint64 truncatedToInt(double value)
{
    // NaN has to be caught first: it would fail both comparisons below and reach the cast, which
    // is undefined for it. After the range tests the cast is exact, so -3.7 gives -3 and 1e12
    // gives the largest int.
    if (std::isnan(value))
        return 0;
    const double truncated = std::trunc(value);
    if (truncated >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (truncated <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return qint64(truncated);
}

// The whole number the text begins with (a fraction is dropped), 0 when it begins with none.
qint64 leadingInteger(const QString &text)
{
    const QString trimmed = text.mid(skipBlanks(text));
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == QLatin1Char('-') || trimmed[i] == QLatin1Char('+')))
        negative = trimmed[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < trimmed.size() && trimmed[i] >= QLatin1Char('0') && trimmed[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (trimmed[i].unicode() - '0');
        // Checked after each digit, so a long run of digits cannot overflow: value is at most
        // 2147483647 before a step, and ten times that fits easily in 64 bits. The text
        // "-2147483648" also leaves here, with the smallest int, which is its exact value. "215.9"
        // stops at the point and gives 215, and a lone sign gives 0.
        if (value > std::numeric_limits<int>::max())
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return negative ? -value : value;
}

// Digits at text[from, from + count) as a number, or -1 when any is not a digit.
int digitsAt(QStringView text, qsizetype from, qsizetype count)
{
    // Does no bounds check: the caller must know that the text reaches from + count. A run of
    // digits is never negative, which leaves -1 free as the mark for a bad character.
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The service writes 2009-10-13T20:26:57, a time in UTC: every "T" a blank and " +0000" after
// it, the text must read as "yyyy-MM-dd HH:mm:ss" and a zone. (Read by hand: a regular
// expression here was most of the cost of a whole answer.)
QDateTime foundDate(const QString &text)
{
    QString written = text;
    written.replace(QLatin1Char('T'), QLatin1Char(' '));
    written.append(QLatin1String(" +0000"));
    const QStringView w(written);
    // The length is tested first because the index tests after it, and digitsAt further down, rely
    // on it. 19 characters from the service plus the 6 appended make 25, so "2009-10-13T20:26:57"
    // passes, while a trailing "Z" or a fraction of a second makes the text too long and gives an
    // invalid date.
    if (w.size() != 25 || w[4] != u'-' || w[7] != u'-' || w[10] != u' ' || w[13] != u':' || w[16] != u':'
        || w[19] != u' ' || (w[20] != u'+' && w[20] != u'-'))
        return {};
    const int year = digitsAt(w, 0, 4), month = digitsAt(w, 5, 2), day = digitsAt(w, 8, 2);
    const int hours = digitsAt(w, 11, 2), minutes = digitsAt(w, 14, 2), seconds = digitsAt(w, 17, 2);
    const int zoneHours = digitsAt(w, 21, 2), zoneMinutes = digitsAt(w, 23, 2);
    if (year < 0 || month < 0 || day < 0 || hours < 0 || minutes < 0 || seconds < 0 || zoneHours < 0 || zoneMinutes < 0)
        return {};
    // digitsAt accepts any digits, so month 13 or 30 February gets this far and is turned away by
    // QDate, as hour 25 is by QTime.
    const QDate date(year, month, day);
    const QTime time(hours, minutes, seconds);
    if (!date.isValid() || !time.isValid())
        return {};
    // With the length fixed, the zone read here is the "+0000" appended above, so the offset comes
    // to 0.
    const int offset = (zoneHours * 3600 + zoneMinutes * 60) * (w[20] == u'-' ? -1 : 1);
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

// Lower case, then the first letter of every word in upper case, blanks and tabs trimmed.
QString albumTitle(const QString &release)
{
    // A word starts only at the beginning or after white space: "ROCK-N-ROLL (LIVE)" becomes
    // "Rock-n-roll (live)", since the bracket is itself the first character of its word and uses
    // up the capital.
    QString title = release.toLower();
    bool wordStart = true;
    for (QChar &c : title) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    qsizetype begin = 0;
    qsizetype end = title.size();
    while (begin < end && isBlank(title[begin]))
        ++begin;
    while (end > begin && isBlank(title[end - 1]))
        --end;
    return title.mid(begin, end - begin);
}

// The file name of the address without its extension: ".../music/song-1.mp3" names "song-1".
QString nameFromLocation(const QString &location)
{
    QString path = location;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Without a slash lastIndexOf gives -1, and mid(0) then takes the whole text.
    QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes, so "set.part1.mp3" names "set.part1". A dot in first place is
    // kept, because cutting there would leave an empty name.
    if (dot > 0)
        last.truncate(dot);
    return last;
}

// Case and accents do not count when a favourite's artist is matched against a picked name.
QString folded(const QString &text)
{
    // Decomposition splits an accented letter into its base letter and a combining mark, which the
    // loop then drops: "Café" ends as "cafe". Without this step the accented letter would be one
    // character and would stay.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    return out.toCaseFolded();
}

// A LIKE comparison: "*" in the pattern stands for any run of characters, "?" for one.
bool likeMatches(QStringView text, QStringView pattern)
{
    // Walks both texts once and remembers only the latest "*". On a mismatch the pattern goes back
    // to just after that star and the star takes in one more character of the text. With "abcbd"
    // and "a*bd", the first "b" matches, "c" fails against "d", the star grows to "bc", and "bd"
    // then matches to the end. Going back to the latest star is enough, as whatever an earlier one
    // could take in, the later one can too.
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starAt = -1;
    qsizetype resumeText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starAt = p++;
            resumeText = t;
        } else if (starAt >= 0) {
            p = starAt + 1;
            t = ++resumeText;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be stars, each standing for
    // nothing.
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// The base address has to end with a slash, because the paths given here start without one.
QString echoNestURL(const QString &pathAndQuery)
{
    return settings::webServiceSetting(settings::EchoNestBaseURL) + pathAndQuery;
}

QString apiKey()
{
    return settings::webServiceSetting(settings::EchoNestAPIKey);
}

} // namespace

PWPlaylistDownloader::PWPlaylistDownloader(Token) {}

PWPlaylistDownloader::~PWPlaylistDownloader() = default;

std::shared_ptr<PWPlaylistDownloader> PWPlaylistDownloader::init()
{
    return std::make_shared<PWPlaylistDownloader>(Token{});
}

std::shared_ptr<PWPlaylistDownloader> PWPlaylistDownloader::initWithArtists(const QStringList &artists,
                                                                            bool similarArtists,
                                                                            PWPlaylistDownloaderDelegate *delegate)
{
    auto client = init();
    // The delegate and the search string are in place before the request goes out, so no outcome
    // can find the client half set up.
    client->setDelegate(delegate);
    client->setSearchString(artists.join(QLatin1String(", ")));
    const QStringList kept = artists.mid(0, kMaximumArtists);
    const QString names = parameterStringForArtists(kept);
    // Two or more names ask for similar artists even when the flag is false; the plain search by
    // name serves a single name without the flag.
    if (kept.size() > 1 || similarArtists) {
        client->setSearchType(PWSearchSimilarArtists);
        client->sendRequestWithURLString(
            echoNestURL(QStringLiteral("api/v4/artist/similar?api_key=%1&name=%2&format=xml&results=100"
                                       "&bucket=audio&bucket=hotttnesss&bucket=familiarity")
                            .arg(apiKey(), names)));
    } else {
        client->setSearchType(PWSearchArtist);
        client->sendRequestWithURLString(
            echoNestURL(QStringLiteral("api/v4/artist/search?api_key=%1&name=%2&format=xml&results=100"
                                       "&bucket=audio&bucket=hotttnesss&bucket=familiarity&fuzzy_match=true")
                            .arg(apiKey(), names)));
    }
    return client;
}

std::shared_ptr<PWPlaylistDownloader> PWPlaylistDownloader::initWithTags(const QStringList &tags,
                                                                         PWPlaylistDownloaderDelegate *delegate)
{
    auto client = init();
    client->setDelegate(delegate);
    client->setSearchType(PWSearchTags);
    client->setSearchString(tags.join(QLatin1String(", ")));
    // The tag text comes last and goes in together with the API key in one arg call, so the
    // percent escapes in it are not taken for numbered places.
    const QString parameters = QStringLiteral("&bucket=audio&results=100&fuzzy_match=true&bucket=hotttnesss"
                                              "&bucket=familiarity&sort=hotttnesss-desc")
        + parameterStringForTags(tags);
    client->sendRequestWithURLString(
        echoNestURL(QStringLiteral("api/v4/artist/search?api_key=%1&format=xml%2").arg(apiKey(), parameters)));
    return client;
}

std::shared_ptr<PWPlaylistDownloader> PWPlaylistDownloader::initWithKey(const QString &key, const ArrayPtr &tracks,
                                                                        PWPlaylistDownloaderDelegate *delegate)
{
    auto client = init();
    client->setDelegate(delegate);
    // The search string is left unset here, as there are no words of the listener's to show for a
    // recommendation.
    client->setSearchType(PWSearchRecommended);
    const QString parameters = QStringLiteral("&results=100&bucket=audio&bucket=hotttnesss&bucket=familiarity")
        + boostedArtistsParameterStringForKey(key, tracks);
    client->sendRequestWithURLString(
        echoNestURL(QStringLiteral("api/v4/artist/similar?api_key=%1&format=xml%2").arg(apiKey(), parameters)));
    return client;
}

void PWPlaylistDownloader::beginSearchForTopHot()
{
    // Uses the client it is called on, unlike the factories, so a delegate not set by now may miss
    // the outcome.
    setSearchType(PWSearchHottestArtists);
    sendRequestWithURLString(echoNestURL(
        QStringLiteral("api/v4/artist/top_hottt?api_key=%1&format=xml&bucket=audio&bucket=id:musicbrainz"
                       "&results=100&bucket=hotttnesss&bucket=familiarity")
            .arg(apiKey())));
}

void PWPlaylistDownloader::setSearchString(const QString &searchString) { m_searchString = searchString; }
QString PWPlaylistDownloader::searchString() const { return m_searchString; }
void PWPlaylistDownloader::setSearchType(PWSearchType searchType) { m_searchType = searchType; }
PWSearchType PWPlaylistDownloader::searchType() const { return m_searchType; }
void PWPlaylistDownloader::setDelegate(PWPlaylistDownloaderDelegate *delegate) { m_delegate = delegate; }
PWPlaylistDownloaderDelegate *PWPlaylistDownloader::delegate() const { return m_delegate; }

QString PWPlaylistDownloader::parameterStringForArtists(const QStringList &artists)
{
    // Each piece starts with its own "&", so the result can be put behind any other parameter, and
    // an empty list adds nothing at all.
    QString parameters;
    for (const QString &artist : artists)
        parameters += QLatin1String("&name=") + queryValueString(artist);
    return parameters;
}

QString PWPlaylistDownloader::parameterStringForTags(const QStringList &tags)
{
    QString parameters;
    for (const QString &tag : tags)
        parameters += QLatin1String("&description=") + queryValueString(tag);
    return parameters;
}

QString PWPlaylistDownloader::boostedArtistsParameterStringForKey(const QString &key, const ArrayPtr &tracks)
{
    // The clock is read only in this overload; the one below gives the same text for the same key,
    // tracks and seed.
    return boostedArtistsParameterStringForKey(key, tracks,
                                               QDateTime::currentSecsSinceEpoch() - kReferenceDateOffset);
}

QString PWPlaylistDownloader::boostedArtistsParameterStringForKey(const QString &key, const ArrayPtr &tracks,
                                                                  qint64 seed)
{
    // Distinct values in the order they first appear.
    QStringList names;
    // The set answers whether a name was seen, while the list keeps the order, on which the seeded
    // shuffle depends. Names are compared exactly here, so "Viz Ziroz" and "VIZ ZIROZ" are two
    // entries, although the counting further down folds them together.
    QSet<QString> seen;
    if (tracks) {
        for (const Value &value : *tracks) {
            const DictionaryPtr track = value.toDictionary();
            if (!track)
                continue;
            // Tracks that lack the field, or hold something other than text in it, are passed over
            // here and again in the count below.
            const Value *artist = track->find(key);
            if (!artist || !artist->isString())
                continue;
            const QString name = artist->toString();
            if (!seen.contains(name)) {
                seen.insert(name);
                names.append(name);
            }
        }
    }

    const qsizetype n = names.size();
    if (n > kMaximumArtists) {
        for (qsizetype i = 0; i <= kMaximumArtists; ++i) {
            // n is at least 6 here and i at most 5, so span is never 0. The double remainder keeps
            // the offset within 0 and span - 1 for a negative seed too: -3 with a span of 7 gives
            // -3, then 4. With 8 names and seed 10, the first step swaps places 0 and 2, and the
            // second, with a span of 7, places 1 and 4.
            const qint64 span = n - i;
            names.swapItemsAt(i, i + qsizetype(((seed % span) + span) % span));
        }
        names.remove(kMaximumArtists - 1, n - kMaximumArtists);
    }

    // What one picked artist gathers over the whole track list: the number of matching tracks and
    // the sum of their play counts.
    struct Pick {
        QString name;
        qint64 frequency = 0;
        qint64 weight = 0;
    };
    QList<Pick> picks;
    for (const QString &name : std::as_const(names)) {
        Pick pick{name};
        const QString pattern = folded(name);
        // Dereferencing tracks needs no test of its own: names has entries only when tracks was
        // not null.
        for (const Value &value : *tracks) {
            const DictionaryPtr track = value.toDictionary();
            if (!track)
                continue;
            const Value *artist = track->find(key);
            // The picked name is the pattern, so a "*" or "?" within it works as a wildcard and
            // may draw in the tracks of other artists.
            if (!artist || !artist->isString() || !likeMatches(folded(artist->toString()), pattern))
                continue;
            ++pick.frequency;
            // A missing play count adds 0, but the track still counts toward the frequency. The
            // sum stops at the limit of its type instead of wrapping round, which would put the
            // most played artist first.
            pick.weight = saturatingAdd(pick.weight, track->integer(key::PlayCount, 0));
        }
        picks.append(pick);
    }
    // Ascending, because the boost grows with the position. Equal play counts are settled by the
    // number of tracks, and the stable sort leaves full ties in the order of the pick, so a given
    // seed keeps giving the same text.
    std::stable_sort(picks.begin(), picks.end(), [](const Pick &a, const Pick &b) {
        return a.weight != b.weight ? a.weight < b.weight : a.frequency < b.frequency;
    });

    // "^" joins a name to its boost; it goes out escaped, as every other reserved character does.
    QString parameters;
    // The boost runs 1.00, 1.50, 2.00 and so on, reaching 3.00 for the fifth and most played name.
    // QString::number writes a point whatever the system's language, so the query does not change
    // with it.
    for (qsizetype i = 0; i < picks.size(); ++i)
        parameters += QLatin1String("&name=") + queryValueString(picks[i].name) + QLatin1String("%5E")
            + QString::number(1.0 + 0.5 * double(i), 'f', 2);
    return parameters;
}

void PWPlaylistDownloader::sendRequestWithURLString(const QString &urlString)
{
    startRequest(webServiceRequest(urlString, URLRequestCachePolicy::ReturnCacheDataElseLoad));
}

void PWPlaylistDownloader::requestCouldNotStart()
{
    sendSearchFailed(QStringLiteral("no connection"));
}

// The one way by which failures reach the delegate; without a delegate, or with one that does not
// take the callback, the message is dropped.
void PWPlaylistDownloader::sendSearchFailed(const QString &message)
{
    if (m_delegate && m_delegate->implementsSearchFailedWithError())
        m_delegate->searchFailedWithError(message, this);
}

void PWPlaylistDownloader::requestFailed(const URLError &error)
{
    // The detailed cause goes to the log, while the delegate gets a general sentence for the
    // listener.
    logLine(QStringLiteral("Connection failed! Error - %1").arg(error.localizedDescription));
    sendSearchFailed(tr("Could not connect to server"));
}

void PWPlaylistDownloader::requestFinished()
{
    const Answer answer = parseAnswer(receivedData(), textEncodingName());
    for (const QString &line : answer.logLines)
        logLine(line);
    // Null tracks mark the failure, not the message, because the service may send an empty one. A
    // list that is there but empty still counts as a completed search.
    if (!answer.tracks) {
        sendSearchFailed(answer.failure);
        return;
    }
    // The callback comes last, and no member is used after it returns.
    if (m_delegate && m_delegate->implementsSearchCompletedWithResult())
        m_delegate->searchCompletedWithResult(answer.tracks, this);
}

PWPlaylistDownloader::Answer PWPlaylistDownloader::parseAnswer(const QByteArray &data, const QString &textEncodingName)
{
    Answer answer;
    const std::optional<XMLDocument> document = XMLDocument::fromData(data, textEncodingName);
    // Stays as the failure text when the bytes are no XML, when there is no status, or when the
    // status has no message.
    QString message = QStringLiteral("No server response");
    if (document) {
        const QList<XMLNode> statuses = document->nodesForXPath(QStringLiteral("response/status"));
        if (!statuses.isEmpty()) {
            const XMLNode text = statuses.first().child(QStringLiteral("message"));
            if (!text.isNull())
                message = text.stringValue();
        }
    }
    // Only this exact text goes on. It can come from nowhere but a parsed document, which is why
    // document is dereferenced below without another test.
    if (message != QLatin1String("Success")) {
        answer.failure = message;
        return answer;
    }

    const QList<XMLNode> artists = document->nodesForXPath(QStringLiteral("response/artists/artist"));
    if (artists.isEmpty()) {
        answer.failure = tr("No songs found. Please check your spelling or try another search.");
        return answer;
    }

    answer.tracks = Array::create();
    for (const XMLNode &artist : artists) {
        const XMLNode name = artist.child(QStringLiteral("name"));
        // Without a name the artist's songs are all left out, since each record is meant to carry
        // one.
        if (name.isNull()) {
            answer.logLines.append(QStringLiteral("missing artist name!"));
            continue;
        }
        // One working record for all the artist's songs: a field a song lacks keeps the value
        // of the song before it.
        const RecordPtr working = Record::create();
        working->set(key::Artist, name.stringValue());
        // Stored as a whole number, a hundred times the service's value: "0.75" becomes 75. A
        // value that cannot be read becomes 0, while a missing element leaves the field unset.
        if (const XMLNode hotness = artist.child(QStringLiteral("hotttnesss")); !hotness.isNull())
            working->set(key::Hotness, truncatedToInt(leadingDouble(hotness.stringValue()) * 100));
        if (const XMLNode familiarity = artist.child(QStringLiteral("familiarity")); !familiarity.isNull())
            working->set(key::Familiarity, truncatedToInt(leadingDouble(familiarity.stringValue()) * 100));

        for (const XMLNode &audio : artist.nodesForXPath(QStringLiteral("audio/audio"))) {
            const XMLNode url = audio.child(QStringLiteral("url"));
            if (url.isNull())
                continue;
            const QString location = url.stringValue();
            // Left out like an item without an address, before it gives the working record
            // anything: the songs after it take nothing from it.
            if (!isWebLocation(location)) {
                answer.logLines.append(QStringLiteral("Song left out, its Location is no web address: %1").arg(location));
                continue;
            }
            working->set(key::Location, location);
            const XMLNode title = audio.child(QStringLiteral("title"));
            // Location and Name are set for every song that gets this far, so these two are never
            // carried over. The file name stands in only for a missing title element; an empty one
            // gives an empty name.
            working->set(key::Name, title.isNull() ? nameFromLocation(location) : title.stringValue());
            if (const XMLNode length = audio.child(QStringLiteral("length")); !length.isNull())
                working->set(key::Duration, leadingInteger(length.stringValue()));
            if (const XMLNode link = audio.child(QStringLiteral("link")); !link.isNull())
                working->set(key::Info, link.stringValue());
            if (const XMLNode date = audio.child(QStringLiteral("date")); !date.isNull()) {
                const QDateTime found = foundDate(date.stringValue());
                if (found.isValid())
                    working->set(key::FoundDate, found);
                else
                    working->remove(key::FoundDate);
            }
            if (const XMLNode release = audio.child(QStringLiteral("release")); !release.isNull())
                working->set(key::Album, albumTitle(release.stringValue()));
            if (const XMLNode id = audio.child(QStringLiteral("id")); !id.isNull())
                working->set(key::ID, id.stringValue().left(16));
            else
                answer.logLines.append(QStringLiteral("no id!"));
            // The copy is needed because the same working record is changed for the next song;
            // without it all the artist's entries would be one record showing the last song's
            // values.
            answer.tracks->append(working->shallowCopy());
        }
    }
    return answer;
}

} // namespace tunelo
