#pragma once

#include "URLRequest.h"

#include <QByteArray>

#include <memory>

class QNetworkAccessManager;

namespace tunelo {

class URLConnection;

// The events of one connection, all on the main thread, in this order: one
// connectionDidReceiveResponse, any number of connectionDidReceiveData, then exactly one of
// connectionDidFinishLoading or connectionDidFailWithError (a failure may come without a
// response, or after some data). Nothing follows the last one, nor anything at all once the
// connection was cancelled. An HTTP error status (404, 500...) is an answer like any other:
// response, data, finish, with the status in the response.
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response);
    virtual void connectionDidReceiveData(URLConnection *connection, const QByteArray &data);
    virtual void connectionDidFinishLoading(URLConnection *connection);
    virtual void connectionDidFailWithError(URLConnection *connection, const URLError &error);
};

// An asynchronous load of one request through the process-wide network access manager, on the
// main thread.
//
// The connection holds its delegate, and itself, until it has finished, failed or been
// cancelled, so a client may let go of the returned pointer (or of itself) early and still
// hear the outcome; a delegate may also drop its last reference to the connection inside a
// callback. Nothing is sent, and no callback can come, before start() has returned: the request
// goes out on the next turn of the event loop, so even a failure to connect at all reaches the
// delegate after its starter has stored what start() gave it.
//
// The request's bounds hold whatever the server does: silence past the time-out, an answer
// still unfinished at the deadline (URLErrorTimedOut both), a body larger than the request's
// limit (URLErrorDataLengthExceedsMaximum, at the announcement or at the byte that passes it).
// Redirects are never kept in the cache, nor answered from it.
//
// Redirects are followed from http to http or https and from https to https only; others fail
// with URLErrorUnsupportedURL. HTTPS uses Qt's normal certificate and host-name checks.
// Only http and https addresses are loaded. Start, cancel and let go of connections on the main
// thread.
class URLConnection : public std::enable_shared_from_this<URLConnection> {
    struct Token {};

public:
    static std::shared_ptr<URLConnection> start(const URLRequest &request,
                                                std::shared_ptr<URLConnectionDelegate> delegate);

    URLConnection(Token, const URLRequest &request, std::shared_ptr<URLConnectionDelegate> delegate);
    ~URLConnection();
    URLConnection(const URLConnection &) = delete;
    URLConnection &operator=(const URLConnection &) = delete;

    // Stops the load; no callback follows, not even from inside the callback that cancels.
    void cancel();
    bool isRunning() const;
    const URLRequest &originalRequest() const;

    // The one manager every connection uses, with its disk cache under the XDG cache folder.
    // When it goes (with the application object), every connection still running is cancelled.
    static QNetworkAccessManager &networkAccessManager();
    // Cancels every connection still running, as at quit: none calls back, and each lets go of
    // its delegate and of itself.
    static void cancelAllConnections();
    // How many connections are running now.
    static int runningConnectionCount();
    static void removeAllCachedResponses();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace tunelo
