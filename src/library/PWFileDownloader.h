#pragma once

#include "Dictionary.h"
#include "URLConnectionClient.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace tunelo {

class PWFileDownloaderDelegate;

// Fetches one song's audio file from its "Location" into memory and tells its delegate of the
// announced length, of progress, and of the end. Main thread only.
//
// The transfer lives as long as the download: its owner holds it until the outcome, and ends it
// by letting go (or by cancelling connection()), without another callback. The delegate is not
// owned: it must outlive every download it was given, or cancel them before it goes.
class PWFileDownloader : public URLConnectionClient {
    Q_OBJECT
    struct Token {};

public:
    // Starts the GET of the record's "Location" (cached data whatever its age, 10 s). When no
    // connection can be made (no http or https address), the failure still comes, but only
    // after this has returned, so that the caller can store the download and set its uid first.
    [[nodiscard]] static std::shared_ptr<PWFileDownloader> initWithDict(const RecordPtr &fileDict,
                                                                        PWFileDownloaderDelegate *delegate);

    PWFileDownloader(Token, RecordPtr fileDict, PWFileDownloaderDelegate *delegate);
    ~PWFileDownloader() override;

    PWFileDownloaderDelegate *delegate() const { return m_delegate; }
    void setDelegate(PWFileDownloaderDelegate *delegate) { m_delegate = delegate; }
    // The very record the download was started with.
    RecordPtr fileDict() const { return m_fileDict; }
    void setFileDict(const RecordPtr &fileDict) { m_fileDict = fileDict; }
    // The caller's tag, -1 until it sets one.
    int uid() const { return m_uid; }
    void setUid(int uid) { m_uid = uid; }
    qint64 expectedContentLength() const { return m_expectedContentLength; }
    void setExpectedContentLength(qint64 length) { m_expectedContentLength = length; }
    qint64 contentLength() const { return m_contentLength; }
    void setContentLength(qint64 length) { m_contentLength = length; }

    // The connection's events: a response outside 2xx is no song, and data counts progress.
    void connectionDidReceiveResponse(URLConnection *connection, const URLResponse &response) override;
    void connectionDidReceiveData(URLConnection *connection, const QByteArray &data) override;

    // The progress counter that every download shares (0 to 200): a download hears of its
    // progress only when its chunk is the one that finds the counter at 200.
    static int sharedProgressCounter();
    static void setSharedProgressCounter(int value);

private:
    void requestFinished() override;
    void requestFailed(const URLError &error) override;
    void requestCouldNotStart() override;
    void fail(const URLError &error, bool logged);

    PWFileDownloaderDelegate *m_delegate = nullptr;
    int m_uid = -1;
    RecordPtr m_fileDict;
    qint64 m_expectedContentLength = -1;
    qint64 m_contentLength = 0;
    // Set by an answer whose status is outside 2xx: the failure its end will report.
    std::optional<URLError> m_refusal;
};

} // namespace tunelo
