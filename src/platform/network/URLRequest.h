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

// What to load. A plain value; the connection takes a copy.
struct URLRequest {
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    URLHeaderFields headers;
    QByteArray body;
    URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
    // Seconds without any progress (no connection, no bytes either way) after which the request
    // fails with URLErrorTimedOut.
    double timeoutInterval = 10.0;

    URLRequest() = default;
    explicit URLRequest(QUrl address, URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeout = 10.0)
        : url(std::move(address)), cachePolicy(policy), timeoutInterval(timeout)
    {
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
