#pragma once

#include "Dictionary.h"
#include "URLConnectionClient.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tunelo {

class PWPlaylistUploaderDelegate;

// Posts a shared playlist (a PWShareRecord: "Username", "Name", "Tracks", and "ID",
// "Description", "Tags" when there are some) to the sharing service as a form, and hands the
// service's one-line answer to its delegate. Main thread only.
//
// The request lives as long as the upload: its owner holds it until the answer or the failure,
// and ends it by letting go. The delegate is not owned and must outlive the upload.
class PWPlaylistUploader : public URLConnectionClient {
    Q_OBJECT
    struct Token {};

public:
    // Builds the form and starts the POST. When no connection can be made (the service address
    // is not an http or https one), the failure still comes, after this has returned.
    [[nodiscard]] static std::shared_ptr<PWPlaylistUploader> initWithDict(const DictionaryPtr &shareRecord,
                                                                          PWPlaylistUploaderDelegate *delegate);

    // The request the upload of this record sends: POST to the sharing service's
    // "playlists/addplaylist.php" with the form as its body.
    static URLRequest requestForShareRecord(const Dictionary &shareRecord);
    // The distinct artists of the record's "Tracks", at most five, joined by ", ".
    static QString artistList(const Dictionary &shareRecord);

    PWPlaylistUploader(Token, int uid, PWPlaylistUploaderDelegate *delegate);
    ~PWPlaylistUploader() override;

    // The integer value of the record's "ID", 0 when it had none.
    int uid() const { return m_uid; }
    void setUid(int uid) { m_uid = uid; }
    // The listener's follow-up, kept for the owner to read when the upload ends.
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    PWPlaylistUploaderDelegate *delegate() const { return m_delegate; }
    void setDelegate(PWPlaylistUploaderDelegate *delegate) { m_delegate = delegate; }

private:
    void requestFinished() override;
    void requestFailed(const URLError &error) override;
    void requestCouldNotStart() override;
    void sendFailure(const QString &text);

    int m_uid = 0;
    int m_tag = 0;
    PWPlaylistUploaderDelegate *m_delegate = nullptr;
};

} // namespace tunelo
