#pragma once

#include "URLConnectionClient.h"
#include "URLRequest.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace tunelo {

// One request whose whole answer is handed to a function once it has ended: the way the main
// thread loads something for itself (a cover image, a shared playlist) without waiting for it.
//
// Like every client, the fetch lives exactly as long as its owner holds it: letting go of it, or
// replacing it with a newer one, ends the request, and the function is never called after that.
// The function is called at most once, on the main thread, always after start() has returned.
class URLFetch : public URLConnectionClient {
    Q_OBJECT
    struct Token {};

public:
    struct Result {
        QByteArray data;
        std::optional<URLResponse> response; // present whenever the server answered
        std::optional<URLError> error;       // present when the load failed
        bool ok() const { return !error.has_value(); }
    };
    using Handler = std::function<void(const Result &result)>;

    [[nodiscard]] static std::shared_ptr<URLFetch> start(const URLRequest &request, Handler handler);

    URLFetch(Token, const QUrl &address, Handler handler);
    ~URLFetch() override;

    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override;

private:
    void requestFinished() override;
    void requestFailed(const URLError &error) override;
    void requestCouldNotStart() override;
    void finish(std::optional<URLError> error);

    QUrl m_address;
    std::optional<URLResponse> m_response;
    Handler m_handler;
};

} // namespace tunelo
