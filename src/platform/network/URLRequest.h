#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

namespace tunelo {

// Header fields in order, names as written. (QPair is std::pair in Qt 6, so this is also the
// type of QNetworkReply::rawHeaderPairs().)
using URLHeaderFields = QList<std::pair<QByteArray, QByteArray>>;

// How a request uses the process-wide cache. The numbers are the Mac platform's, which the
// web-service clients were described with ("policy value 2").
enum class URLRequestCachePolicy {
    // HTTP's own rules: fresh cached answers are used, stale ones revalidated.
    UseProtocolCachePolicy = 0,
    // Always from the network (the answer is still stored for later).
    ReloadIgnoringCache = 1,
    // Cached data whatever its age; the network only when nothing is cached.
    ReturnCacheDataElseLoad = 2,
};

// The kinds of answer fetched from outside, each held to bounds of its own. A request names
// its kind, and with it the silence time-out, the deadline for the whole answer, the largest
// body it takes, and whether the answer may be kept in the cache.
enum class URLAnswerKind {
    WebServiceAnswer, // the XML or text answer of a web service
    Cover,            // a cover image
    SharedPlaylist,   // the archive of a playlist someone shared
    SongDownload,     // a song's audio file, written to disk as it arrives
};

struct URLAnswerBounds {
    double timeoutInterval;      // seconds without any progress
    double deadlineInterval;     // seconds for the whole answer; 0: none
    qint64 maximumContentLength; // bytes of body; -1: none
    bool storesInCache;
};

// One table for every kind. A slow line still brings a few megabytes of answer within the
// deadline; a server that trickles a byte now and then cannot hold a request (and the page or
// window waiting on it) for ever. A song may rightly take minutes: it keeps only the silence
// time-out, and goes to disk rather than memory, so it needs no size limit either. Songs stay
// out of the cache, which is for the small answers that are asked for again.
constexpr URLAnswerBounds urlAnswerBounds(URLAnswerKind kind)
{
    constexpr double silence = 10.0;
    constexpr qint64 megabyte = 1024 * 1024;
    switch (kind) {
    case URLAnswerKind::WebServiceAnswer:
        return {silence, 3 * silence, 32 * megabyte, true};
    case URLAnswerKind::Cover:
    case URLAnswerKind::SharedPlaylist:
        return {silence, 3 * silence, 8 * megabyte, true};
    case URLAnswerKind::SongDownload:
        return {silence, 0.0, -1, false};
    }
    return {silence, 3 * silence, 32 * megabyte, true};
}

// What to load. A plain value; the connection takes a copy. A request that names no kind is
// held to the bounds of a web-service answer.
struct URLRequest {
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    URLHeaderFields headers;
    QByteArray body;
    URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
    // Seconds without any progress (no connection, no bytes either way) after which the request
    // fails with URLErrorTimedOut.
    double timeoutInterval = urlAnswerBounds(URLAnswerKind::WebServiceAnswer).timeoutInterval;
    // Seconds from the start within which the whole answer must have arrived, however steadily
    // it comes; past them the request fails with URLErrorTimedOut. 0: no deadline.
    double deadlineInterval = urlAnswerBounds(URLAnswerKind::WebServiceAnswer).deadlineInterval;
    // The largest body taken, counted as it arrives (and refused at once when the server
    // announces more); past it the request fails with URLErrorDataLengthExceedsMaximum. -1: any.
    qint64 maximumContentLength = urlAnswerBounds(URLAnswerKind::WebServiceAnswer).maximumContentLength;
    // Whether the answer may be written to the cache (it may be read from it either way, as the
    // cache policy says).
    bool storesInCache = urlAnswerBounds(URLAnswerKind::WebServiceAnswer).storesInCache;

    URLRequest() = default;
    explicit URLRequest(QUrl address, URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeout = 10.0)
        : url(std::move(address)), cachePolicy(policy), timeoutInterval(timeout)
    {
    }
    URLRequest(QUrl address, URLAnswerKind kind, URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy)
        : url(std::move(address)), cachePolicy(policy)
    {
        setBounds(kind);
    }

    void setBounds(URLAnswerKind kind) { setBounds(urlAnswerBounds(kind)); }
    void setBounds(const URLAnswerBounds &bounds)
    {
        timeoutInterval = bounds.timeoutInterval;
        deadlineInterval = bounds.deadlineInterval;
        maximumContentLength = bounds.maximumContentLength;
        storesInCache = bounds.storesInCache;
    }

    // Replaces every field of that name (compared without regard to case).
    void setValueForHTTPHeaderField(const QByteArray &value, const QByteArray &field)
    {
        headers.removeIf([&](const auto &pair) { return pair.first.compare(field, Qt::CaseInsensitive) == 0; });
        headers.append({field, value});
    }
    QByteArray valueForHTTPHeaderField(const QByteArray &field) const
    {
        for (const auto &[name, value] : headers)
            if (name.compare(field, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

// The answer's head, as delivered before its body.
struct URLResponse {
    QUrl url; // after any redirects
    int statusCode = 0;
    // The announced length of the body as it will be delivered, -1 when the server announced
    // none (or when the bytes arrive decompressed, so the announced length is not theirs).
    qint64 expectedContentLength = -1;
    URLHeaderFields headers;
    QString mimeType;         // "text/xml", lower case, without parameters
    QString textEncodingName; // the charset parameter, when given

    QByteArray valueForHTTPHeaderField(const QByteArray &field) const
    {
        for (const auto &[name, value] : headers)
            if (name.compare(field, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

// Error codes of the Mac platform's URL loading, so that a code logged or compared means
// what it meant there. Callers may make errors of other codes of their own (0 for "no
// connection could be made").
enum URLErrorCode : int {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorBadServerResponse = -1011,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
};

struct URLError {
    int code = URLErrorUnknown;
    QString localizedDescription; // a sentence fit to show the listener
    QUrl failingURL;
    QString detail;               // the network layer's own words, for a log line
};

} // namespace tunelo
