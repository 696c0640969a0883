/*
 * Sends a playlist to the sharing service as a form and tells the delegate how it went.
 * initWithDict makes the client and starts the POST that requestForShareRecord builds from the
 * share record; the record travels both whole, as a Base64 archive, and in single fields for the
 * service to read. The end of the request leads to one of three overrides, which report either the
 * service's answer or a failure text. The encoding helpers must run in a fixed order: ampersands
 * are marked first, then the value is escaped for the form.
 */
#include "PWPlaylistUploader.h"

#include "AnswerText.h"
#include "Array.h"
#include "Base64.h"
#include "KeyedArchive.h"
#include "Log.h"
#include "PWPlaylistUploaderDelegate.h"
#include "RecordKeys.h"
#include "UserDefaults.h"
#include "WebServiceSettings.h"

#include <QUrl>

namespace tunelo {

namespace {

// Where the preferences keep the listener's choice to list shared playlists publicly.
const QString kWantsPublicShare = QStringLiteral("WantsPublicShare");
constexpr int kMaximumArtists = 5;

// One value of an application/x-www-form-urlencoded body. Without it an "&" or "=" in a title
// would start a field of its own, and the service would drop the "+" of the Base64 data as a
// blank.
QByteArray formValue(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Room for the worst case, where each byte becomes three characters.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Plain char may be signed, and a byte above 127 would then shift to a negative index into
        // hex. Working on UTF-8 bytes turns "é" into "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '*'
            || byte == '-' || byte == '.' || byte == '_') {
            out.append(c);
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0f]);
        }
    }
    return out;
}

// The service's readers take "^AMP;" for an "&" in the fields that carry it.
QString withAmpersandsMarked(QString text)
{
    // Has to come before formValue, which turns every "&" into "%26" and would leave nothing to
    // mark. "Rock & Roll" becomes "Rock ^AMP; Roll".
    return text.replace(QLatin1Char('&'), QStringLiteral("^AMP;"));
}

QString idText(const Value &id)
{
    return id.isString() ? id.toString() : QString::number(id.toInteger());
}

int idValue(const Value &id)
{
    // Text that is not a whole number gives 0, as toInt does when it fails.
    return id.isString() ? id.toString().trimmed().toInt() : int(id.toInteger());
}

} // namespace

QString PWPlaylistUploader::artistList(const Dictionary &shareRecord)
{
    // The first pass drops empty names and exact repeats; the second applies the rule on the
    // growing text.
    QStringList distinct;
    if (const ArrayPtr tracks = shareRecord.array(key::Tracks)) {
        for (const Value &value : *tracks) {
            const DictionaryPtr track = value.toDictionary();
            const QString artist = track ? track->string(key::Artist) : QString();
            if (!artist.isEmpty() && !distinct.contains(artist))
                distinct.append(artist);
        }
    }
    // The service's rule: a name already present in the text, followed by ", ", is not added
    // again, whatever its case.
    QString list;
    int added = 0;
    for (const QString &artist : distinct) {
        if (added == kMaximumArtists)
            break;
        const QString entry = artist + QStringLiteral(", ");
        // The test looks for the entry anywhere in the text, so after "Big Viz, " the artist "Viz"
        // is skipped, while in the other order both are added. A skipped name does not count
        // toward the five.
        if (list.contains(entry, Qt::CaseInsensitive))
            continue;
        list.append(entry);
        ++added;
    }
    // Each entry brings its own separator, so the last one is cut off; an empty list has none to
    // cut.
    if (list.endsWith(QStringLiteral(", ")))
        list.chop(2);
    return list;
}

URLRequest PWPlaylistUploader::requestForShareRecord(const Dictionary &shareRecord)
{
    const QString description = shareRecord.string(key::Description);
    const bool isPublic = UserDefaults::standard().boolForKey(kWantsPublicShare);
    // The archive takes in the whole record, including the values that are also sent as fields of
    // their own.
    const QByteArray archive = KeyedArchive::archivedDataWithRootObject(Value(shareRecord.shallowCopy()));

    QByteArray body = "user=" + formValue(shareRecord.string(key::Username));
    body += "&name=" + formValue(shareRecord.string(key::Name));
    body += "&description=" + formValue(description);
    // The field says hidden where the preference says public, hence the reversed digits.
    body += QByteArray("&hidden=") + (isPublic ? "0" : "1");
    body += "&data=" + formValue(base64Encoding(archive));
    // An id or tags field goes out only when the record has the key, so a record without an id
    // sends no id field instead of an empty one.
    if (shareRecord.contains(key::ID))
        body += "&id=" + formValue(idText(shareRecord.value(key::ID)));
    if (shareRecord.contains(key::Tags))
        body += "&tags=" + formValue(withAmpersandsMarked(shareRecord.string(key::Tags)));
    // The marking covers the joined text, so ampersands in the artists' names are marked as well
    // as those in the description.
    body += "&description="
        + formValue(withAmpersandsMarked(description + QStringLiteral("^1;") + artistList(shareRecord)));

    URLRequest request(QUrl(settings::webServiceSetting(settings::SharingServiceBaseURL)
                            + QStringLiteral("playlists/addplaylist.php")),
                       URLAnswerKind::WebServiceAnswer, URLRequestCachePolicy::UseProtocolCachePolicy);
    request.method = QByteArrayLiteral("POST");
    request.setValueForHTTPHeaderField(QByteArrayLiteral("application/x-www-form-urlencoded"),
                                       QByteArrayLiteral("content-type"));
    request.body = body;
    return request;
}

std::shared_ptr<PWPlaylistUploader> PWPlaylistUploader::initWithDict(const DictionaryPtr &shareRecord,
                                                                     PWPlaylistUploaderDelegate *delegate)
{
    // Takes the place of a null record and has to live as long as the reference below, which is
    // why it is a named local.
    const Dictionary empty;
    const Dictionary &record = shareRecord ? *shareRecord : empty;
    auto upload = std::make_shared<PWPlaylistUploader>(Token{}, idValue(record.value(key::ID)), delegate);
    upload->startRequest(requestForShareRecord(record));
    return upload;
}

PWPlaylistUploader::PWPlaylistUploader(Token, int uid, PWPlaylistUploaderDelegate *delegate)
    : m_uid(uid), m_delegate(delegate)
{
}

PWPlaylistUploader::~PWPlaylistUploader() = default;

void PWPlaylistUploader::requestFinished()
{
    // An answer that cannot be turned into text becomes an empty one, fails the "OK" test and is
    // reported as a failure with an empty message.
    const QString answer = answerText(receivedData(), textEncodingName()).value_or(QString());
    if (!answer.startsWith(QLatin1String("OK"))) {
        // The service's own words are the failure text, and on success the delegate likewise gets
        // the whole answer, "OK" included.
        sendFailure(answer);
        return;
    }
    if (m_delegate && m_delegate->implementsUploadCompletedWithResult())
        m_delegate->uploadCompletedWithResult(answer, this);
}

void PWPlaylistUploader::requestFailed(const URLError &error)
{
    logLine(QStringLiteral("Connection failed! Error - %1").arg(error.localizedDescription));
    sendFailure(tr("Could not connect to server"));
}

// Gives the listener the same sentence as a failed connection, but there is no URLError here to
// log.
void PWPlaylistUploader::requestCouldNotStart()
{
    sendFailure(tr("Could not connect to server"));
}

// Does nothing without a delegate, or when the delegate says it does not take failures.
void PWPlaylistUploader::sendFailure(const QString &text)
{
    if (m_delegate && m_delegate->implementsUploadFailedWithError())
        m_delegate->uploadFailedWithError(text, this);
}

} // namespace tunelo
