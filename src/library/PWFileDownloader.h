#pragma once

#include "Dictionary.h"
#include "URLConnectionClient.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryFile;

namespace tunelo {

namespace audio {
class AudioFileStream;
}

class PWFileDownloaderDelegate;

// Fetches one song's audio file from its "Location" into a file of its own and tells its
// delegate of the announced length, of progress, and of the end. Main thread only.
//
// The bytes go to disk as they arrive (a song may be large, and a server may send without end),
// into a temporary file that goes with the download; at the end the delegate copies it into the
// music folder. Only a whole song ends as a completion: an answer outside 2xx, a web page (a
// network that wants the listener to sign in answers every address with one), bytes that are
// no audio the stream parser knows, and a song shorter than its known length all end as a
// failure that says why, and the transfer ends at the first sign of them.
//
// The transfer lives as long as the download: its owner holds it until the outcome, and ends it
// by letting go (or by cancelling connection()), without another callback. The delegate is not
// owned: it must outlive every download it was given, or cancel them before it goes.
class PWFileDownloader : public URLConnectionClient {
    Q_OBJECT
    struct Token {};

public:
    // Starts the GET of the record's "Location", always from the network and never into the
    // cache (a song answered from it would be whatever came the first time: a redirect, a cut
    // body), with the silence time-out of a song download and no deadline. When no connection
    // can be made (no http or https address), the failure still comes, but only after this has
    // returned, so that the caller can store the download and set its uid first.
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

    // The file that holds the bytes received so far: the whole song when the completion is
    // sent. Empty before the server's answer. It is removed when the download goes.
    QString receivedFilePath() const;
    // The song is not gathered in memory.
    const QByteArray &receivedData() const = delete;

    // The connection's events: the answer is checked as it comes, and data counts progress.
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
    // Ends the transfer at once and reports the failure.
    void refuse(const URLError &error);
    void fail(const URLError &error, bool logged);
    URLError incompleteError(qint64 expected) const;
    // Feeds the parser until it has recognised the audio; false when it never can.
    bool recogniseAudio(const QByteArray &data);

    PWFileDownloaderDelegate *m_delegate = nullptr;
    int m_uid = -1;
    RecordPtr m_fileDict;
    qint64 m_expectedContentLength = -1;
    qint64 m_contentLength = 0;
    std::unique_ptr<QTemporaryFile> m_file;
    // Until the audio is recognised; it then has nothing more to tell.
    std::unique_ptr<audio::AudioFileStream> m_parser;
    bool m_isAudio = false;
    // Set by an answer whose status is outside 2xx: the failure to report.
    std::optional<URLError> m_refusal;
    // What the file itself tells of its length: the offset of its audio plus the audio's bytes.
    qint64 m_dataOffset = -1;
    qint64 m_audioDataByteCount = -1;
};

} // namespace tunelo
