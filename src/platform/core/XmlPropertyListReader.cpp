#include "XmlPropertyList.h"

#include "Array.h"
#include "Dictionary.h"
#include "XmlPropertyListChunks.h"
#include "XmlPropertyListFormat.h"
#include "XmlPropertyListScanner.h"

#include <QDateTime>
#include <QThread>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tunelo {

namespace {

using namespace xml_plist;

// Whether the text is exactly these bytes, each a plain character (no reference, no line end to
// normalise, nothing beyond ASCII): then the bytes would decode to the text itself.
inline bool sameAsLatin1(const QString &text, const char *bytes, qsizetype length)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    unsigned difference = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        difference |= unsigned(units[i] != c) | unsigned(!kPlain.plain[c]);
    }
    return difference == 0;
}

struct Base64Table {
    signed char value[256] = {};
    constexpr Base64Table()
    {
        for (auto &entry : value)
            entry = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64Table kBase64;

// A hash of a short run of bytes, eight at a time: keys and short strings are hashed once each
// in a library of a hundred thousand songs.
inline size_t hashBytes(const char *bytes, qsizetype length)
{
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ std::uint64_t(length);
    qsizetype i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    if (i < length) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, size_t(length - i));
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    return size_t(hash);
}

// One QString per distinct key, found by the key's raw bytes in the document, so the keys of
// 100 000 songs are decoded once and share storage. Open addressing at half load at most; once
// full (a dictionary of unique IDs will fill it) new keys are simply not remembered.
class KeyInterner {
public:
    static constexpr qsizetype kMaxLength = 64;

    // The shared key for these bytes, or nullptr with `slot` set to where insert() puts it.
    const QString *find(const char *bytes, qsizetype length, size_t &slot)
    {
        if (!m_slots)
            m_slots = std::make_unique<Slot[]>(kSlots);
        const size_t hash = hashBytes(bytes, length);
        slot = (hash ^ (hash >> 29)) & (kSlots - 1);
        for (;;) {
            const Slot &candidate = m_slots[slot];
            if (candidate.length < 0)
                return nullptr;
            if (candidate.length == length && std::memcmp(candidate.bytes, bytes, size_t(length)) == 0)
                return &candidate.key;
            slot = (slot + 1) & (kSlots - 1);
        }
    }

    void insert(size_t slot, const char *bytes, qsizetype length, const QString &key)
    {
        if (m_count >= kSlots / 2)
            return;
        ++m_count;
        Slot &filled = m_slots[slot];
        std::memcpy(filled.bytes, bytes, size_t(length));
        filled.length = length;
        filled.key = key;
    }

private:
    static constexpr size_t kSlots = 1024;
    // The bytes are copied, so that one interner can serve many documents in a row.
    struct Slot {
        char bytes[kMaxLength];
        qsizetype length = -1;
        QString key;
    };
    std::unique_ptr<Slot[]> m_slots; // made on the first key: most reads are of small files
    size_t m_count = 0;
};

// Short string values repeat from song to song (artists, albums, genres): a direct-mapped cache
// of recent ones, found by their raw bytes, lets the repeats share one QString. A miss replaces
// the slot, so unique values (titles, addresses) cost a slot and nothing more.
class StringCache {
public:
    static constexpr qsizetype kMaxLength = 48;

    struct Slot {
        char bytes[kMaxLength];
        qsizetype length = 0;
        Value value;
    };

    // The slot for these bytes, holding their string when `hit`.
    Slot &slotFor(const char *bytes, qsizetype length, bool &hit)
    {
        if (!m_slots)
            m_slots = std::make_unique<Slot[]>(kSlots);
        const size_t hash = hashBytes(bytes, length);
        Slot &slot = m_slots[(hash ^ (hash >> 29)) & (kSlots - 1)];
        hit = slot.length == length && length > 0 && std::memcmp(slot.bytes, bytes, size_t(length)) == 0;
        return slot;
    }

    // Only a string read whole goes into its slot: bytes that failed to read (a bad end tag, bad
    // UTF-8) must not come to stand for whatever the slot held, in the next document read with
    // the same cache.
    static void fill(Slot &slot, const char *bytes, qsizetype length, const Value &value)
    {
        std::memcpy(slot.bytes, bytes, size_t(length));
        slot.length = length;
        slot.value = value;
    }

    // Whether the values under a dictionary key are worth looking up: the values of some keys
    // repeat (artists, albums, genres), those of others hardly ever (titles, dates as text). A
    // miss replaces a slot, and letting go of the string it held is a cache miss of its own, so
    // a key whose first values mostly miss is not looked up any more.
    // Keys are shared strings (KeyInterner): one record per key's text buffer. A document has
    // few distinct keys; past the table's size keys are simply not judged.
    struct KeyRecord {
        const void *key = nullptr;
        int lookups = 0;
        int hits = 0;
        bool judged = false;
        bool givenUp = false;
    };
    KeyRecord *recordFor(const QString &key)
    {
        const void *identity = key.constData();
        for (KeyRecord &record : m_keyRecords) {
            if (record.key == identity)
                return &record;
            if (!record.key) {
                record.key = identity;
                return &record;
            }
        }
        return nullptr;
    }
    static bool worthLookingUp(const KeyRecord *record) { return !record || !record->givenUp; }
    static void count(KeyRecord *record, bool hit)
    {
        if (!record || record->judged)
            return;
        ++record->lookups;
        record->hits += hit ? 1 : 0;
        if (record->lookups >= kJudgedAfter) {
            record->judged = true;
            record->givenUp = record->hits * 4 < record->lookups;
        }
    }

private:
    static constexpr size_t kSlots = 4096;
    static constexpr int kJudgedAfter = 256;
    std::unique_ptr<Slot[]> m_slots;
    std::array<KeyRecord, 64> m_keyRecords{};
};

// A hand-written, non-recursive parser over the UTF-8 bytes. Containers being filled live on an
// explicit stack capped at kMaxDepth, so hostile nesting costs an error, not the call stack.
class Reader : private Scanner {
public:
    static constexpr int kMaxDepth = 512;

    struct Caches {
        KeyInterner keys;
        StringCache strings;
        DictionaryKeySharing keySharing;
    };

    Reader(const char *begin, qsizetype length, Caches &caches)
        : Scanner(begin, length), m_keys(caches.keys), m_strings(caches.strings), m_keySharing(caches.keySharing),
          m_nextSplice(m_end)
    {
    }

    void clampIntegers() { m_clampIntegers = true; }

    // Read from the start, taking the runs that others read where they fit.
    void useChunks(ChunkReading &reading)
    {
        m_chunks = &reading;
        m_nextSplice = reading.chunks.empty() ? m_end : reading.chunks.front().start;
    }

    // Reads the entries of one run, as the entries of a dictionary that is open at its start.
    // Never throws: a run that cannot be read is one that is not taken.
    void readChunk(Chunk &chunk) noexcept
    {
        try {
            m_p = chunk.start;
            m_stack.reserve(16);
            push(StartTag{Element::Dict, chunk.start, false}, Value());
            for (;;) {
                toNextTag(m_stack.back());
                if (chunk.stopAt && m_p >= chunk.stopAt) {
                    if (m_p == chunk.stopAt && m_stack.size() == 1 && !m_stack.back().hasKey)
                        break;
                    return;
                }
                if (m_p[1] == '/') {
                    if (m_stack.size() == 1) {
                        // The dictionary's end: where the last run stops, too early for any other.
                        if (chunk.stopAt || m_stack.back().hasKey)
                            return;
                        break;
                    }
                    const char *at = m_p;
                    add(closeTop(), at);
                    continue;
                }
                openElement();
            }
            chunk.end = m_p;
            chunk.maxDepth = m_maxDepth;
            packStrings(1);
            chunk.entries = std::move(m_entries[1]);
            chunk.ok = true;
        } catch (...) {
            // A malformed run is read again from the start, which reports it where it lies.
        }
    }

    Value parse()
    {
        if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0)
            m_p += 3;
        if (m_p == m_end)
            fail(m_p, QStringLiteral("empty document"));
        if (m_end - m_p >= 2 && (std::memcmp(m_p, "\xFF\xFE", 2) == 0 || std::memcmp(m_p, "\xFE\xFF", 2) == 0))
            fail(m_p, QStringLiteral("UTF-16 document; only UTF-8 is read"));
        prolog();
        Value root = rootElement();
        epilog();
        return root;
    }

private:
    // Longer strings keep a buffer of their own: a pack lives as long as any of its strings.
    static constexpr qsizetype kMaxPackedLength = 1024;

    // A string of a dictionary waiting for packStrings().
    struct PendingString {
        // Plain ASCII is taken as it lies; decoded text is kept as Latin-1 when it fits.
        enum Form : quint8 { InDocument, Latin1, Utf16 };
        size_t index;    // of its entry
        const char *raw; // its text in the document
        qsizetype rawLength;
        Form form;
        qsizetype offset; // of its decoded text in `bytes` or `units`
        qsizetype length;
        StringCache::Slot *slot; // to fill once packed
    };
    struct PendingStrings {
        std::vector<PendingString> strings;
        std::u16string units;
        std::string bytes;
    };

    struct Frame {
        Frame(Element kind, const char *at, Value value) : element(kind), openedAt(at), container(std::move(value)) {}

        Element element;
        const char *openedAt;
        Value container; // for <plist>, the root value once read
        Array *array = nullptr;
        Dictionary *dictionary = nullptr;
        QString key;
        bool hasKey = false; // for <plist>: the root value has been read
        int depth = 0;
    };

    // Inside a container: past whitespace, comments and processing instructions, to the '<' of
    // the next element or end tag.
    void toNextTag(const Frame &frame)
    {
        for (;;) {
            skipSpaces();
            if (m_end - m_p < 2)
                truncated(frame.openedAt, frame.element);
            if (*m_p != '<')
                fail(m_p, QStringLiteral("text outside elements in <%1>").arg(nameOf(frame.element)));
            if (m_p[1] == '!') {
                if (startsWith(m_p, "<!--"))
                    skipComment();
                else if (m_end - m_p < 4)
                    truncated(frame.openedAt, frame.element);
                else
                    fail(m_p, QStringLiteral("unexpected markup in <%1>").arg(nameOf(frame.element)));
            } else if (m_p[1] == '?') {
                skipProcessingInstruction();
            } else {
                return;
            }
        }
    }

    QString key(const StartTag &tag)
    {
        if (tag.empty)
            return {};
        const char *start = m_p;
        const char *angle = nextAngle(start, tag);
        const qsizetype length = angle - start;
        if (angle[1] != '/' || length > KeyInterner::kMaxLength)
            return text(tag);
        // The same raw bytes always decode to the same key, so a hit needs no decoding.
        size_t slot;
        if (const QString *known = m_keys.find(start, length, slot)) {
            m_p = angle + 2;
            endTag(Element::Key, tag.at);
            return *known;
        }
        QString decoded = text(tag);
        m_keys.insert(slot, start, length, decoded);
        return decoded;
    }

    // A string element's text; a short one that the document repeats comes from the cache, and
    // one of a dictionary's own (a song's title, its addresses) waits to be packed with the
    // others of its dictionary when the dictionary ends.
    Value string(const StartTag &tag)
    {
        const char *start = m_p;
        const char *angle = nextAngle(start, tag);
        const qsizetype length = angle - start;
        // A record filed under its own ID (a library's songs) holds that ID again: the value
        // shares the text of the key its dictionary lies under.
        if (angle[1] == '/' && m_stack.size() >= 2) {
            const Frame &parent = m_stack[m_stack.size() - 2];
            if (parent.element == Element::Dict && parent.hasKey && parent.key.size() == length
                && sameAsLatin1(parent.key, start, length)) {
                m_p = angle + 2;
                endTag(Element::String, tag.at);
                return Value(parent.key);
            }
        }
        // A document may be a lone string, outside any container.
        const Frame *container = m_stack.empty() ? nullptr : &m_stack.back();
        const bool ofDictionary = container && container->element == Element::Dict && container->hasKey;
        StringCache::KeyRecord *keyRecord = ofDictionary ? m_strings.recordFor(container->key) : nullptr;
        const bool packable = ofDictionary && length <= kMaxPackedLength;
        if (angle[1] != '/' || length > StringCache::kMaxLength || std::memchr(start, '&', size_t(length))
            || std::memchr(start, '\r', size_t(length)) || !StringCache::worthLookingUp(keyRecord)) {
            if (packable && angle[1] == '/')
                return pendingString(tag, angle, *container, nullptr);
            return Value(text(tag));
        }
        bool hit = false;
        StringCache::Slot &slot = m_strings.slotFor(start, length, hit);
        StringCache::count(keyRecord, hit);
        if (hit) {
            m_p = angle + 2;
            endTag(Element::String, tag.at);
            return slot.value;
        }
        if (packable)
            return pendingString(tag, angle, *container, &slot);
        Value value(text(tag));
        StringCache::fill(slot, start, length, value);
        return value;
    }

    // Just past the start tag of a string whose end tag is at `angle`, the next value of the
    // dictionary `container`: its text is kept aside (plain ASCII where it lies in the document,
    // anything else decoded, so that a fault is still reported where it lies) and the entry
    // holds a null value until packStrings(), which also fills the cache slot given, if any.
    Value pendingString(const StartTag &tag, const char *angle, const Frame &container, StringCache::Slot *slot)
    {
        const char *start = m_p;
        PendingStrings &pending = m_pending[size_t(container.depth)];
        const size_t index = m_entries[size_t(container.depth)].size();
        if (allPlain(start, angle)) {
            pending.strings.push_back({index, start, angle - start, PendingString::InDocument, 0, angle - start, slot});
        } else {
            const size_t used = pending.units.size();
            pending.units.resize(used + size_t(angle - start));
            char16_t *from = pending.units.data() + used;
            const qsizetype decoded = decode(start, angle, from, false) - from;
            char16_t wide = 0;
            for (qsizetype i = 0; i < decoded; ++i)
                wide |= from[i] & 0xFF00;
            if (wide) {
                pending.units.resize(used + size_t(decoded));
                pending.strings.push_back({index, start, angle - start, PendingString::Utf16, qsizetype(used), decoded, slot});
            } else {
                // Text with references or characters beyond ASCII that still fits a byte each.
                const size_t at = pending.bytes.size();
                pending.bytes.resize(at + size_t(decoded));
                for (qsizetype i = 0; i < decoded; ++i)
                    pending.bytes[at + size_t(i)] = char(from[i]);
                pending.units.resize(used);
                pending.strings.push_back({index, start, angle - start, PendingString::Latin1, qsizetype(at), decoded, slot});
            }
        }
        m_p = angle + 2;
        endTag(Element::String, tag.at);
        return Value();
    }

    // Gives the strings kept aside for the dictionary at `depth` their values, packed together.
    void packStrings(int depth)
    {
        PendingStrings &pending = m_pending[size_t(depth)];
        Dictionary::Storage &entries = m_entries[size_t(depth)];
        const size_t count = pending.strings.size();
        for (size_t first = 0; first < count;) {
            qsizetype units = 0, strings = 0, bytes = 0;
            size_t last = first;
            for (; last < count; ++last) {
                const PendingString &string = pending.strings[last];
                const bool latin1 = string.form != PendingString::Utf16;
                const qsizetype moreUnits = units + (latin1 ? 0 : string.length);
                const qsizetype moreStrings = strings + (latin1 ? 0 : 1);
                const qsizetype moreBytes = bytes + (latin1 ? string.length : 0);
                if (last > first && StringPack::bytesFor(moreUnits, moreStrings, moreBytes) > StringPack::kMaxBytes)
                    break;
                units = moreUnits;
                strings = moreStrings;
                bytes = moreBytes;
            }
            StringPack pack(units, strings, bytes);
            for (size_t i = first; i < last; ++i) {
                const PendingString &string = pending.strings[i];
                Value &value = entries[string.index].second;
                switch (string.form) {
                case PendingString::InDocument:
                    value = pack.addLatin1(QLatin1StringView(string.raw, string.length));
                    break;
                case PendingString::Latin1:
                    value = pack.addLatin1(QLatin1StringView(pending.bytes.data() + string.offset, string.length));
                    break;
                case PendingString::Utf16:
                    value = pack.addUtf16(QStringView(pending.units.data() + string.offset, string.length));
                    break;
                }
                if (string.slot)
                    StringCache::fill(*string.slot, string.raw, string.rawLength, value);
            }
            first = last;
        }
        pending.strings.clear();
        pending.units.clear();
        pending.bytes.clear();
    }

    // The content of a number, date, data or Boolean element. Raw bytes when they hold no
    // reference or markup (the usual case), decoded text otherwise.
    std::string_view leafContent(const StartTag &tag, QByteArray &storage)
    {
        if (tag.empty)
            return {};
        const char *start = m_p;
        const char *angle = nextAngle(start, tag);
        if (angle[1] == '/' && !std::memchr(start, '&', size_t(angle - start))) {
            m_p = angle + 2;
            endTag(tag.element, tag.at);
            return {start, size_t(angle - start)};
        }
        storage = text(tag).toUtf8();
        return {storage.constData(), size_t(storage.size())};
    }

    static std::string_view trimmed(std::string_view text)
    {
        while (!text.empty() && isXmlSpace(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && isXmlSpace(text.back()))
            text.remove_suffix(1);
        return text;
    }

    Value integer(const StartTag &tag, std::string_view content) const
    {
        std::string_view text = trimmed(content);
        bool negative = false;
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        int base = 10;
        if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty())
            failValue(tag.at, QStringLiteral("malformed <integer>"));
        const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                       : quint64(std::numeric_limits<qint64>::max());
        quint64 magnitude = 0;
        bool beyond = false;
        for (const char c : text) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                digit = (c | 0x20) - 'a' + 10;
            else
                failValue(tag.at, QStringLiteral("malformed <integer>"));
            if (beyond)
                continue;
            if (magnitude > (limit - quint64(digit)) / quint64(base)) {
                if (!m_clampIntegers)
                    failValue(tag.at, QStringLiteral("<integer> out of range"));
                beyond = true;
                magnitude = limit;
                continue;
            }
            magnitude = magnitude * quint64(base) + quint64(digit);
        }
        // Two's complement negation in unsigned arithmetic covers the minimum, whose
        // magnitude has no positive qint64.
        return Value(negative ? qint64(~magnitude + 1) : qint64(magnitude));
    }

    Value real(const StartTag &tag, std::string_view content) const
    {
        std::string_view text = trimmed(content);
        // from_chars reads a leading '-' and inf/infinity/nan in any case, but not '+'.
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
            if (!text.empty() && (text.front() == '+' || text.front() == '-'))
                failValue(tag.at, QStringLiteral("malformed <real>"));
        }
        double real = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), real);
        if (result.ec == std::errc::result_out_of_range)
            failValue(tag.at, QStringLiteral("<real> out of range"));
        if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
            failValue(tag.at, QStringLiteral("malformed <real>"));
        return Value(real);
    }

    Value date(const StartTag &tag, std::string_view content) const
    {
        const std::string_view text = trimmed(content);
        const auto bad = [&] { failValue(tag.at, QStringLiteral("malformed <date>; expected YYYY-MM-DDTHH:MM:SSZ")); };
        if (text.size() != 20)
            bad();
        constexpr char kShape[] = "0000-00-00T00:00:00Z";
        for (size_t i = 0; i < 20; ++i) {
            const bool digit = text[i] >= '0' && text[i] <= '9';
            if (kShape[i] == '0' ? !digit : text[i] != kShape[i])
                bad();
        }
        const auto number = [&](size_t at, size_t digits) {
            int value = 0;
            for (size_t i = at; i < at + digits; ++i)
                value = value * 10 + (text[i] - '0');
            return value;
        };
        const int year = number(0, 4);
        const int month = number(5, 2);
        const int day = number(8, 2);
        const int hour = number(11, 2);
        const int minute = number(14, 2);
        const int second = number(17, 2);
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
            || second > 59)
            bad();
        const qint64 seconds = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
        return Value(QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC));
    }

    // Lenient about whitespace anywhere and about missing padding, strict about anything else.
    Value data(const StartTag &tag, std::string_view content) const
    {
        QByteArray bytes(qsizetype(content.size() / 4 * 3 + 3), Qt::Uninitialized);
        char *out = bytes.data();
        quint32 group = 0;
        int sextets = 0;
        int padding = 0;
        for (const char c : content) {
            if (isXmlSpace(c))
                continue;
            if (c == '=') {
                ++padding;
                continue;
            }
            const int value = kBase64.value[static_cast<unsigned char>(c)];
            if (value < 0 || padding > 0)
                failValue(tag.at, QStringLiteral("malformed Base64 in <data>"));
            group = group << 6 | quint32(value);
            if (++sextets == 4) {
                *out++ = char(group >> 16);
                *out++ = char(group >> 8);
                *out++ = char(group);
                group = 0;
                sextets = 0;
            }
        }
        if (sextets == 1 || (padding > 0 && sextets + padding != 4))
            failValue(tag.at, QStringLiteral("malformed Base64 in <data>"));
        if (sextets == 2) {
            *out++ = char(group >> 4);
        } else if (sextets == 3) {
            *out++ = char(group >> 10);
            *out++ = char(group >> 2);
        }
        bytes.truncate(out - bytes.constData());
        return Value(bytes);
    }

    Value boolean(const StartTag &tag, std::string_view content) const
    {
        if (!trimmed(content).empty())
            failValue(tag.at, QStringLiteral("text inside <%1/>").arg(nameOf(tag.element)));
        return Value(tag.element == Element::True);
    }

    // A value element: returns true with `value` set when it is complete, false when it opened
    // a container that is now on the stack.
    bool startValue(const StartTag &tag, Value &value)
    {
        QByteArray storage;
        switch (tag.element) {
        case Element::Dict:
        case Element::Array: {
            const bool isDict = tag.element == Element::Dict;
            if (isDict) {
                DictionaryPtr dictionary = Dictionary::create();
                Dictionary *raw = dictionary.get();
                value = Value(std::move(dictionary));
                if (tag.empty)
                    return true;
                push(tag, std::move(value)).dictionary = raw;
            } else {
                ArrayPtr array = Array::create();
                Array *raw = array.get();
                value = Value(std::move(array));
                if (tag.empty)
                    return true;
                push(tag, std::move(value)).array = raw;
            }
            return false;
        }
        case Element::String:
            value = tag.empty ? Value(QString()) : string(tag);
            return true;
        case Element::Integer:
            value = integer(tag, leafContent(tag, storage));
            return true;
        case Element::Real:
            value = real(tag, leafContent(tag, storage));
            return true;
        case Element::Date:
            value = date(tag, leafContent(tag, storage));
            return true;
        case Element::Data:
            value = data(tag, leafContent(tag, storage));
            return true;
        case Element::True:
        case Element::False:
            value = boolean(tag, leafContent(tag, storage));
            return true;
        case Element::Key:
            fail(tag.at, QStringLiteral("<key> outside a <dict>"));
        case Element::Plist:
            fail(tag.at, QStringLiteral("<plist> inside a value"));
        case Element::Unknown:
            break;
        }
        fail(tag.at, QStringLiteral("unknown element"));
    }

    Frame &push(const StartTag &tag, Value container)
    {
        if (++m_depth > kMaxDepth)
            fail(tag.at, QStringLiteral("nesting deeper than %1 levels").arg(kMaxDepth));
        m_maxDepth = std::max(m_maxDepth, m_depth);
        if (m_entries.size() <= size_t(m_depth)) {
            m_entries.resize(size_t(m_depth) + 1);
            m_pending.resize(size_t(m_depth) + 1);
        }
        Frame &frame = m_stack.emplace_back(tag.element, tag.at, std::move(container));
        frame.depth = m_depth;
        return frame;
    }

    // The entries of a dictionary are gathered while it is open and handed over at its end
    // tag in one go: in order when the keys came sorted (any file this writer made), after one
    // sort otherwise, so a dictionary of many keys costs n log n at most rather than n squared.
    void commit(Frame &frame)
    {
        packStrings(frame.depth);
        // Records of the same keys (the songs of a library) share one key list.
        frame.dictionary->takeEntries(m_entries[size_t(frame.depth)], &m_keySharing);
    }

    void add(Value value, const char *at)
    {
        Frame &top = m_stack.back();
        switch (top.element) {
        case Element::Array:
            top.array->append(std::move(value));
            break;
        case Element::Dict: {
            if (!top.hasKey)
                fail(at, QStringLiteral("value without a key in <dict>"));
            m_entries[size_t(top.depth)].emplace_back(std::move(top.key), std::move(value));
            top.hasKey = false;
            break;
        }
        default: // <plist>
            if (top.hasKey)
                fail(at, QStringLiteral("more than one value in <plist>"));
            top.container = std::move(value);
            top.hasKey = true;
            break;
        }
    }

    Value rootElement()
    {
        const StartTag root = startTag();
        if (root.element == Element::Plist) {
            if (root.empty)
                return {};
            m_stack.reserve(16);
            m_stack.emplace_back(Element::Plist, root.at, Value());
        } else if (Value value; startValue(root, value)) {
            // A document without the <plist> wrapper, holding a single simple value.
            return value;
        }
        for (;;) {
            toNextTag(m_stack.back());
            if (m_p >= m_nextSplice) [[unlikely]]
                splice();
            if (m_p[1] == '/') {
                const char *at = m_p;
                Value value = closeTop();
                if (m_stack.empty())
                    return value;
                add(std::move(value), at);
                continue;
            }
            openElement();
        }
    }

    // At "</" of the innermost open container's end tag: closes it and gives its value.
    Value closeTop()
    {
        const char *at = m_p;
        m_p += 2;
        Frame &top = m_stack.back();
        endTag(top.element, top.openedAt);
        if (top.element == Element::Dict && top.hasKey)
            fail(at, QStringLiteral("key without a value in <dict>"));
        if (top.element == Element::Dict)
            commit(top);
        if (top.element != Element::Plist)
            --m_depth;
        Value value = std::move(top.container);
        m_stack.pop_back();
        return value;
    }

    // At '<' of a start tag inside a container.
    void openElement()
    {
        const StartTag tag = startTag();
        if (tag.element == Element::Key) {
            Frame &top = m_stack.back();
            if (top.element != Element::Dict)
                fail(tag.at, QStringLiteral("<key> outside a <dict>"));
            if (top.hasKey)
                fail(tag.at, QStringLiteral("<key> where a value should follow the previous key"));
            top.key = key(tag);
            top.hasKey = true;
        } else if (Value value; startValue(tag, value)) {
            add(std::move(value), tag.at);
        }
    }

    // At or past the start of the next run read elsewhere. Runs are taken one after another
    // while this reader stands between two entries of a dictionary exactly where the next one
    // starts; a run that failed, or one this reader passed by, is read here instead.
    void splice()
    {
        m_chunks->finish();
        std::vector<Chunk> &chunks = m_chunks->chunks;
        while (m_nextChunk < chunks.size() && chunks[m_nextChunk].start < m_p)
            ++m_nextChunk;
        Frame &top = m_stack.back();
        if (top.element == Element::Dict && !top.hasKey && m_p[1] != '/') {
            Dictionary::Storage &entries = m_entries[size_t(top.depth)];
            while (m_nextChunk < chunks.size()) {
                Chunk &chunk = chunks[m_nextChunk];
                if (chunk.start != m_p || !chunk.ok || top.depth - 1 + chunk.maxDepth > kMaxDepth)
                    break;
                if (!chunk.entries.empty()) {
                    entries.insert(entries.end(), std::make_move_iterator(chunk.entries.begin()),
                                   std::make_move_iterator(chunk.entries.end()));
                    Dictionary::Storage().swap(chunk.entries);
                }
                m_p = chunk.end;
                ++m_nextChunk;
            }
        }
        while (m_nextChunk < chunks.size() && chunks[m_nextChunk].start <= m_p)
            ++m_nextChunk;
        m_nextSplice = m_nextChunk < chunks.size() ? chunks[m_nextChunk].start : m_end;
    }

    std::vector<Frame> m_stack;
    std::vector<Dictionary::Storage> m_entries; // by depth: one open container per level
    std::vector<PendingStrings> m_pending;      // by depth, for the dictionaries among them
    int m_depth = 0;
    int m_maxDepth = 0;
    KeyInterner &m_keys;
    StringCache &m_strings;
    DictionaryKeySharing &m_keySharing;
    ChunkReading *m_chunks = nullptr;
    size_t m_nextChunk = 0;
    bool m_clampIntegers = false;
    const char *m_nextSplice; // m_end while no run lies ahead
};

} // namespace

namespace {

struct ReadOptions {
    ChunkReading *chunks = nullptr;
    bool clampIntegers = false;
    bool *failedInValue = nullptr;
};

std::optional<Value> readWith(Reader::Caches &caches, const char *begin, qsizetype length, QString *error,
                              const ReadOptions &options = {})
{
    if (options.failedInValue)
        *options.failedInValue = false;
    try {
        Reader reader(begin, length, caches);
        if (options.chunks)
            reader.useChunks(*options.chunks);
        if (options.clampIntegers)
            reader.clampIntegers();
        Value root = reader.parse();
        if (error)
            error->clear();
        return root;
    } catch (const ParseError &parseError) {
        if (error)
            *error = QStringLiteral("Malformed property list at byte %1: %2").arg(parseError.offset).arg(parseError.message);
        if (options.failedInValue)
            *options.failedInValue = parseError.inValue;
        return std::nullopt;
    }
}

// A run is read with caches of its own, let go with it.
void readChunk(const char *begin, qsizetype length, Chunk &chunk)
{
    Reader::Caches caches;
    Reader(begin, length, caches).readChunk(chunk);
}

} // namespace

std::optional<Value> XmlPropertyList::read(const QByteArray &document, QString *error)
{
    return read(document, error, ReadThreads());
}

std::optional<Value> XmlPropertyList::read(const QByteArray &document, QString *error, const ReadThreads &threads)
{
    const int count = threads.count > 0 ? threads.count : std::min(QThread::idealThreadCount(), 8);
    const qsizetype shares = std::min<qsizetype>(count, document.size() / std::max<qsizetype>(threads.minimumShare, 1));
    Reader::Caches caches;
    if (shares < 2)
        return readWith(caches, document.constData(), document.size(), error);
    auto chunks = std::make_shared<ChunkReading>(document.constData(), document.size(), readChunk);
    // However the reading ends, no worker thread may still be reading the document afterwards.
    const std::unique_ptr<ChunkReading, void (*)(ChunkReading *)> abandonAtEnd(chunks.get(),
                                                                              [](ChunkReading *r) { r->abandon(); });
    startChunks(chunks, shares, threads.onWorkerThreads);
    return readWith(caches, document.constData(), document.size(), error, {.chunks = chunks.get()});
}

struct XmlPropertyListReader::Caches : Reader::Caches {
};

XmlPropertyListReader::XmlPropertyListReader() : XmlPropertyListReader(Options())
{
}

XmlPropertyListReader::XmlPropertyListReader(Options options) : m_caches(std::make_unique<Caches>()), m_options(options)
{
}

XmlPropertyListReader::~XmlPropertyListReader() = default;

std::optional<Value> XmlPropertyListReader::read(const char *begin, qsizetype length, QString *error,
                                                 bool *failedInValue)
{
    return readWith(*m_caches, begin, length, error,
                    {.clampIntegers = m_options.clampIntegers, .failedInValue = failedInValue});
}

} // namespace tunelo
