#pragma once

// What the web-service client tests share: a fixture server the service settings point at, the
// fixture answers, and the log lines written meanwhile.

#include "FixtureHttpServer.h"
#include "PWWebServiceDelegate.h"
#include "Log.h"
#include "URLConnection.h"
#include "URLConnectionClient.h"
#include "UserDefaults.h"
#include "WebServiceSettings.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tunelo::test {

// Generous: only a broken client ever waits this long.
constexpr int kWebWaitMs = 20000;

inline QByteArray webFixture(const QString &name)
{
    const QString folder = QStringLiteral(TUNELO_TESTS_SOURCE_DIR "/webservices/fixtures/");
    QFile file(folder + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << QString(folder + name).toStdString();
    return file.readAll();
}

// Points settings somewhere for the life of the value and puts back what was stored before.
class ScopedSettings {
public:
    ScopedSettings() = default;
    ScopedSettings(const ScopedSettings &) = delete;
    ScopedSettings &operator=(const ScopedSettings &) = delete;
    ~ScopedSettings()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second.isValid())
                UserDefaults::standard().setObject(it->first, it->second);
            else
                UserDefaults::standard().removeObjectForKey(it->first);
        }
    }
    void set(const QString &key, const QString &value)
    {
        QVariant stored;
        if (UserDefaults::standard().storedKeys().contains(key))
            stored = UserDefaults::standard().objectForKey(key);
        m_saved.emplace_back(key, stored);
        UserDefaults::standard().setString(key, value);
    }

private:
    std::vector<std::pair<QString, QVariant>> m_saved;
};

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        setLogSink([lines = m_lines](const QString &line) { lines->append(line); });
    }
    ~LogCapture() { setLogSink(nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const QStringList &lines() const { return *m_lines; }
    bool anyContains(const QString &text) const
    {
        for (const QString &line : *m_lines)
            if (line.contains(text))
                return true;
        return false;
    }

private:
    std::shared_ptr<QStringList> m_lines = std::make_shared<QStringList>();
};

// A fixture server with every service's base address set to it, the cache emptied so that no
// answer of an earlier test stands in for this one's.
class WebServiceFixture {
public:
    WebServiceFixture()
    {
        EXPECT_TRUE(server.isListening()) << server.errorString().toStdString();
        URLConnection::removeAllCachedResponses();
        const QString base = server.url(QStringLiteral("/")).toString();
        for (const QString &key : {settings::EchoNestBaseURL, settings::LastFMBaseURL, settings::MusicBrainzBaseURL,
                                   settings::ChartLyricsBaseURL, settings::SharingServiceBaseURL})
            settings.set(key, base);
        settings.set(settings::EchoNestAPIKey, QStringLiteral("ECHOKEY"));
        settings.set(settings::LastFMAPIKey, QStringLiteral("lastfmkey"));
        settings.set(settings::LastFMWebBaseURL, QStringLiteral("http://www.last.fm/"));
    }
    ~WebServiceFixture() { URLConnection::removeAllCachedResponses(); }

    // The one request the client sent, path and query exactly as written on the wire.
    QByteArray onlyTarget() const
    {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.isEmpty() ? QByteArray() : requests.first().target;
    }

    FixtureHttpServer server;
    ScopedSettings settings;
};

// A base address on which nothing listens: taken, then given back.
inline QString refusedBaseURL()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// A PWWebServiceDelegate that writes down what it hears and, like the information pages, lets
// go of the client inside the callback.
class WebServiceRecorder : public PWWebServiceDelegate {
public:
    bool completes = true;
    bool fails = true;
    int completions = 0;
    int failures = 0;
    std::optional<URLError> error;
    QObject *request = nullptr;
    std::shared_ptr<QObject> owned;

    bool implementsWebServiceCompletedForRequest() const override { return completes; }
    void webServiceCompletedForRequest(QObject *sender) override
    {
        ++completions;
        request = sender;
        onReport(sender);
        owned.reset();
    }
    bool implementsWebServiceFailedForRequest() const override { return fails; }
    void webServiceFailedForRequest(QObject *sender, const URLError &e) override
    {
        ++failures;
        error = e;
        request = sender;
        onReport(sender);
        owned.reset();
    }
    bool reported() const { return completions + failures > 0; }
    // Reads the client's results while it still lives.
    std::function<void(QObject *)> onReport = [](QObject *) {};
};

// Starts a client with a recorder as its delegate, which holds it as its owner would and lets go
// of it inside the report (or, not hearing it, once the request has ended); waits until it is gone.
struct WebServiceRun {
    std::shared_ptr<WebServiceRecorder> delegate = std::make_shared<WebServiceRecorder>();
    bool reportedBeforeStartReturned = false;
};

template <class Make>
WebServiceRun runWebService(Make make, std::function<void(WebServiceRecorder &)> prepare = {})
{
    WebServiceRun run;
    if (prepare)
        prepare(*run.delegate);
    std::shared_ptr<URLConnectionClient> client = make(run.delegate.get());
    std::weak_ptr<URLConnectionClient> watch = client;
    run.reportedBeforeStartReturned = run.delegate->reported();
    EXPECT_FALSE(run.reportedBeforeStartReturned);
    run.delegate->owned = std::move(client);
    // A delegate that does not hear the outcome leaves its owner to let go once the request ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.expired() || !watch.lock()->isRunning(); }, kWebWaitMs));
    run.delegate->owned.reset();
    EXPECT_TRUE(watch.expired());
    return run;
}

} // namespace tunelo::test
