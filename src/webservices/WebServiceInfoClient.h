#pragma once

#include "PWWebServiceDelegate.h"
#include "URLConnectionClient.h"

#include <QString>

#include <optional>

namespace tunelo {

// What the information clients (the artist profile, the three Last FM clients and MusicBrainz)
// share: a GET of cached data whatever its age within the bounds of a web-service answer, one
// log line when the connection fails, and the outcome told to a PWWebServiceDelegate, which is
// not owned.
class WebServiceInfoClient : public URLConnectionClient {
    Q_OBJECT

public:
    void setDelegate(PWWebServiceDelegate *delegate) { m_delegate = delegate; }
    PWWebServiceDelegate *delegate() const { return m_delegate; }

protected:
    WebServiceInfoClient() = default;

    void startInfoRequest(const QString &address);

    // The line logged when the connection fails; it names the request without its address,
    // which carries the service's key.
    virtual QString connectionFailedLogLine(const URLError &error) const = 0;
    // Reads the answer, in the text encoding its Content-Type named (empty when none), into the
    // client's fields; answers the failure to report instead, if any.
    virtual std::optional<URLError> takeAnswer(const QByteArray &data, const QString &textEncodingName) = 0;

    void sendCompleted();
    void sendFailed(const URLError &error);

private:
    void requestFinished() override;
    void requestFailed(const URLError &error) override;
    void requestCouldNotStart() override;

    PWWebServiceDelegate *m_delegate = nullptr;
};

} // namespace tunelo
