#pragma once

#include "URLConnection.h"
#include "URLRequest.h"

#include <QByteArray>
#include <QObject>

#include <memory>

namespace tunelo {

// The common part of every one-request client of a web service: it starts its connection,
// gathers the answer's bytes, and belongs to whoever holds it.
//
// A running request lives exactly as long as its client: the connection hears the client
// through a weak link, so the owner that lets go of its client (or goes itself) ends the
// request, and no callback reaches anyone afterwards. Inside its own callbacks a client is held,
// so a delegate may let go of it there. Main thread only.
//
// The four connection events keep the pattern every client follows: a response empties the
// buffer (a redirect or a second answer starts afresh) and notes the text encoding it names,
// data is appended, and at the end the connection is let go of before requestFinished() or
// requestFailed() hands the outcome on.
class URLConnectionClient : public QObject,
                            public URLConnectionDelegate,
                            public std::enable_shared_from_this<URLConnectionClient> {
    Q_OBJECT

public:
    ~URLConnectionClient() override;
    URLConnectionClient(const URLConnectionClient &) = delete;
    URLConnectionClient &operator=(const URLConnectionClient &) = delete;

    // Ends the request: nothing more is sent to the client or its delegate.
    void cancel();
    // Whether the request has started and not yet ended (a deferred "no connection" report
    // counts as running until it is sent).
    bool isRunning() const;

    const QByteArray &receivedData() const { return m_receivedData; }
    void setReceivedData(const QByteArray &data) { m_receivedData = data; }
    // The charset the answer's Content-Type named, empty when it named none: what the answer's
    // text is read in (AnswerText.h, XMLDocument::fromData).
    const QString &textEncodingName() const { return m_textEncodingName; }
    // The live transfer; none once the request has ended.
    std::shared_ptr<URLConnection> connection() const { return m_connection; }

    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override;
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &data) override;
    void connectionDidFinishLoading(URLConnection *connection) override;
    void connectionDidFailWithError(URLConnection *connection, const URLError &error) override;

    // How many clients exist now, for tests that check that requests end with their owners.
    static int liveClientCount();

protected:
    URLConnectionClient();

    // Starts the request. When it cannot be sent at all (not http or https with a host),
    // requestCouldNotStart() runs instead, on a later turn of the event loop, so that the caller
    // has stored the client before its delegate hears of it, and only if the client still
    // exists and was not cancelled meanwhile.
    void startRequest(const URLRequest &request);

    // The outcome. The connection has been let go of; receivedData() holds the answer.
    virtual void requestFinished() = 0;
    virtual void requestFailed(const URLError &error) = 0;
    virtual void requestCouldNotStart() = 0;

private:
    class Link;

    std::shared_ptr<URLConnection> m_connection;
    QByteArray m_receivedData;
    QString m_textEncodingName;
    bool m_waitingToReportNoConnection = false;
};

} // namespace tunelo
