#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tunelo {

// The header fields of an HTTP response, in the order received. Names compare without regard to
// case; a name sent more than once reads as its values joined by ", ".
class HTTPHeaderFields {
public:
    void append(const QString &name, const QString &value);
    void clear() { m_fields.clear(); }
    bool isEmpty() const { return m_fields.isEmpty(); }
    qsizetype size() const { return m_fields.size(); }
    bool contains(const QString &name) const;
    QString value(const QString &name) const; // empty when absent
    // One entry per name, spelt as it first arrived.
    QMap<QString, QString> toMap() const;
    const QList<QPair<QString, QString>> &fields() const { return m_fields; }

private:
    QList<QPair<QString, QString>> m_fields;
};

// A GET request and the read stream of its response body, driven by the thread that calls
// runOnce(): the stand-in for a CFNetwork HTTP read stream scheduled on that thread's run loop.
// Nothing happens between two runOnce() calls except that the kernel keeps what arrives, so the
// client's callback always runs on the calling thread, inside runOnce().
//
// Redirects are followed (to http and https only), https has the normal certificate and host-name
// checks, and at most kBufferLimit bytes are held between reads: a reader that falls behind
// pauses the download instead of growing the buffer.
//
// An HTTP error status is not a stream error: the error page arrives as the body, the end as
// EndEncountered, and statusCode() tells. ErrorOccurred is for transfers that failed.
//
// Not thread-safe: one thread at a time uses a stream (it may be created on another one).
class HTTPReadStream {
public:
    enum class Event { HasBytesAvailable, ErrorOccurred, EndEncountered };
    using Client = std::function<void(HTTPReadStream &stream, Event event)>;
    using RequestHeaders = QList<QPair<QByteArray, QByteArray>>;

    static constexpr qint64 kBufferLimit = 256 * 1024;
    static constexpr long kMaximumRedirects = 16;

    // nullptr, with the reason in *error, when the URL is not an absolute http or https URL.
    static std::unique_ptr<HTTPReadStream> create(const QUrl &url, const RequestHeaders &headers = {},
                                                  QString *error = nullptr);
    ~HTTPReadStream();
    HTTPReadStream(const HTTPReadStream &) = delete;
    HTTPReadStream &operator=(const HTTPReadStream &) = delete;

    QUrl url() const;

    // On by default; can be changed only before open().
    bool setAutomaticRedirection(bool follow);
    // Without a byte for that long while runOnce() waits and the transfer is not paused, the
    // stream fails; 0 waits for ever. 60 s by default.
    void setInactivityTimeout(double seconds);
    // True when the request has been started; false when it was opened or closed before.
    bool open();
    void setClient(Client client);

    // Waits at most `seconds` for the next event and delivers it to the client before returning.
    // HasBytesAvailable comes again after each read() while bytes remain, with each arrival of
    // new ones, and after a slice that ended with unread bytes; the end or the error comes once,
    // after every buffered byte has been read.
    // False at once when the stream is not open (never opened, or closed). The client may close
    // or even destroy the stream from inside its callback.
    bool runOnce(double seconds);

    bool hasBytesAvailable() const;
    // Up to `maxLength` buffered bytes; 0 when none is buffered; -1 when the stream failed (and
    // nothing buffered is left) or is not open.
    qint64 read(char *buffer, qint64 maxLength);

    bool hasResponseHeaders() const;
    int statusCode() const; // of the final response; 0 before its headers
    HTTPHeaderFields responseHeaders() const;
    // Why the stream failed, readable, fit for a log line: an address in it has no query or user
    // information. Empty while it has not failed.
    QString errorString() const;

    // Cancels the transfer and lets go of the connection; no event follows. Idempotent.
    void close();

    qint64 bufferedBytes() const;
    // The most ever held at once: what a slow reader cost in memory.
    qint64 peakBufferedBytes() const;

    struct Private;

private:
    explicit HTTPReadStream(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace tunelo
