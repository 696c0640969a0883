#pragma once

// What the format parsers of AudioFileStream share: the core they report to, their common base,
// byte readers, and the codec set-up helpers (AAC configurations, cookies).

#include "AudioFileStream.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tunelo::audio::detail {

// Limits on what hostile input can make us hold. Real files stay far below them: a 'moov' of a
// ten-hour song is a few megabytes, its packets a few kilobytes.
constexpr std::size_t kMaxBoxBuffer = 64u * 1024 * 1024; // a 'moov', a CAF packet table
constexpr std::size_t kMaxHeaderChunk = 1024 * 1024;     // 'fmt ', 'COMM', 'desc', 'kuki'
constexpr std::uint32_t kMaxPacketBytes = 4u * 1024 * 1024;
constexpr std::uint64_t kMaxPackets = 1u << 22; // packets a table may list (26 hours of AAC)

inline std::uint16_t be16(const std::uint8_t *p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t be24(const std::uint8_t *p) { return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]; }
inline std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t be64(const std::uint8_t *p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
inline std::uint16_t le16(const std::uint8_t *p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t *p) { return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32); }

QString fourCCText(FourCC code);
std::uint32_t channelLayoutTagFor(std::uint32_t channels);

// Where a seek that gave an exact offset leaves the next bytes: the absolute stream offset and
// the packet found there.
struct SeekAnchor {
    std::int64_t streamOffset = 0;
    std::int64_t packetIndex = 0;
};

struct StreamProperties {
    std::optional<FourCC> fileFormat;
    std::optional<StreamFormat> format;
    std::vector<FormatListItem> formatList;
    std::optional<std::vector<std::uint8_t>> magicCookie;
    std::optional<std::int64_t> dataOffset;
    std::optional<std::uint64_t> audioDataByteCount;
    std::optional<std::uint64_t> audioDataPacketCount;
    std::optional<std::uint32_t> packetSizeUpperBound;
    std::optional<std::uint32_t> maximumPacketSize;
    std::optional<std::uint32_t> bitRate;
    bool ready = false;
};

class FormatParser;

// The state of one AudioFileStream: properties, the packet batch on its way out, the bytes held
// back between calls, and the format parser once the bytes have shown the format.
class ParserCore {
public:
    ParserCore(AudioFileStream &owner, AudioFileStream::PropertyListener listener,
               AudioFileStream::PacketsCallback packets);
    ~ParserCore();

    OSStatus parseBytes(std::uint32_t byteCount, const void *bytes, bool discontinuity);
    OSStatus seek(std::int64_t packetIndex, std::int64_t &outByteOffset, bool &outIsEstimate);
    void close() { m_closed = true; }
    bool closed() const { return m_closed; }

    // For the format parsers.
    StreamProperties props;
    // Sets the format and a one-item format list for it (unless a list was set before).
    void setFormat(const StreamFormat &format);
    // Announces every property known, then 'redy'. Once only.
    void becomeReady();
    // One variable-size packet at `bytes` (inside the block given to the current parse step).
    void packet(const std::uint8_t *bytes, std::uint32_t size, std::uint32_t frames = 0);
    // Whole constant-size packets (linear PCM), contiguous with any given before in this step.
    void constantPackets(const std::uint8_t *bytes, std::uint32_t size, std::uint32_t count);
    void flushPackets();
    // Records a failure; the parse call returns it, and so do later ones. The line is logged.
    void fail(OSStatus status, const QString &why);
    bool stopped() const { return m_status != NoErr || m_closed; }
    OSStatus status() const { return m_status; }
    // The status of a property that is not available: not yet, or never.
    OSStatus missingStatus() const { return m_headerDone || m_status != NoErr ? StatusValueUnknown : StatusDataUnavailable; }
    std::uint64_t packetsDelivered() const { return m_packetsDelivered; }

private:
    class ByteQueue {
    public:
        std::size_t size() const { return m_bytes.size() - m_head; }
        const std::uint8_t *data() const { return m_bytes.data() + m_head; }
        void append(const std::uint8_t *bytes, std::size_t count);
        void consume(std::size_t count);
        void clear();

    private:
        std::vector<std::uint8_t> m_bytes;
        std::size_t m_head = 0;
    };

    void announce(FourCC property);
    std::size_t step(const std::uint8_t *data, std::size_t size, std::size_t &need);

    AudioFileStream &m_owner;
    AudioFileStream::PropertyListener m_listener;
    AudioFileStream::PacketsCallback m_packets;
    std::unique_ptr<FormatParser> m_parser;
    ByteQueue m_held;
    std::size_t m_need = 0;     // contiguous bytes the parser asked for at the front of m_held
    std::int64_t m_position = 0; // stream offset of the next byte the parser sees
    std::optional<SeekAnchor> m_anchor;
    std::uint64_t m_packetsSinceJump = 0;
    std::uint64_t m_packetsDelivered = 0;
    OSStatus m_status = NoErr;
    bool m_closed = false;
    bool m_inParse = false;
    bool m_headerDone = false;

    // The batch being gathered for one packets callback.
    const std::uint8_t *m_batchStart = nullptr;
    std::size_t m_batchEnd = 0;
    std::uint32_t m_batchCount = 0;
    bool m_batchConstant = false;
    std::vector<PacketDescription> m_descriptions;
};

// One file format. parse() consumes bytes from the front of [data, data + size), whose first
// byte lies at stream offset `position`. When it stops before the end it sets `need` to the
// number of contiguous bytes it must see from where it stopped, which is more than it had; the
// core collects them and calls again. It reports through the core, and flushes nothing itself.
class FormatParser {
public:
    explicit FormatParser(ParserCore &core) : m_core(core) {}
    virtual ~FormatParser() = default;
    FormatParser(const FormatParser &) = delete;
    FormatParser &operator=(const FormatParser &) = delete;

    virtual std::size_t parse(const std::uint8_t *data, std::size_t size, std::int64_t position, std::size_t &need) = 0;
    // Fills the offset from the data offset and the estimate flag; for an exact answer it
    // may give the anchor for bytes that will come from there.
    virtual OSStatus seek(std::int64_t packetIndex, std::int64_t &offset, bool &estimate,
                          std::optional<SeekAnchor> &anchor) = 0;
    // The next bytes start at the anchor this parser gave.
    virtual void jumpTo(const SeekAnchor &anchor) = 0;
    // The next bytes come from a place no one told us (the bytes held back are kept).
    virtual void jumpToUnknownPlace() = 0;

protected:
    ParserCore &m_core;
};

// The bytes at hand in one turn of a format's loop: `avail` from `p`, the first of them at stream
// offset `position`.
struct ParseInput {
    const std::uint8_t *p;
    std::size_t avail;
    std::int64_t position;
    std::size_t &need;

    // Whether `bytes` contiguous bytes are at hand; if not, they are what the step waits for.
    bool has(std::size_t bytes) const
    {
        if (avail >= bytes)
            return true;
        need = bytes;
        return false;
    }
};

// What one turn did with the bytes at hand: took some from the front (none, when it only moved
// on to another state), or ended the step, to wait for the bytes it asked for or because the
// stream failed.
struct ParseTurn {
    std::size_t taken = 0;
    bool stop = false;

    static constexpr ParseTurn take(std::size_t bytes) { return ParseTurn{bytes, false}; }
    static constexpr ParseTurn stopHere() { return ParseTurn{0, true}; }
};

// The loop every format runs over the bytes of a parse step: it passes over what the format
// asked to skip (tags, chunks and boxes it does not read, padding), which may run on into later
// steps, and hands the rest to the format's turn() until the bytes run out, the format waits for
// more, or the stream stops.
class SkippingParser : public FormatParser {
public:
    using FormatParser::FormatParser;

    std::size_t parse(const std::uint8_t *data, std::size_t size, std::int64_t position, std::size_t &need) final;

protected:
    virtual ParseTurn turn(const ParseInput &in) = 0;

    // The next `bytes` of the stream, from where the bytes that turn() takes end, are passed over.
    void skip(std::uint64_t bytes) { m_skip = bytes; }
    // After a jump nothing is left to skip.
    void cancelSkip() { m_skip = 0; }

private:
    std::uint64_t m_skip = 0;
};

std::unique_ptr<FormatParser> makeMpegParser(ParserCore &core);
std::unique_ptr<FormatParser> makeWaveParser(ParserCore &core);
std::unique_ptr<FormatParser> makeAiffParser(ParserCore &core);
std::unique_ptr<FormatParser> makeCafParser(ParserCore &core);
std::unique_ptr<FormatParser> makeMp4Parser(ParserCore &core);

// The linear PCM data of a container, handed over as whole frames. A partial frame at the end
// of the data is dropped, and so is whatever follows the data.
class PcmData {
public:
    // The data starts at stream offset `start`; `bytes` is its length when the file tells it.
    void begin(std::int64_t start, std::optional<std::uint64_t> bytes, std::uint32_t bytesPerFrame);
    std::size_t parse(ParserCore &core, const std::uint8_t *data, std::size_t size, std::size_t &need);
    OSStatus seek(std::int64_t packetIndex, std::int64_t &offset, bool &estimate, std::optional<SeekAnchor> &anchor) const;
    void jumpTo(const SeekAnchor &anchor);
    // After a jump to an unknown place, frames cannot be found again: the rest is dropped.
    void lose();

private:
    std::int64_t m_start = 0;
    std::optional<std::uint64_t> m_total;
    std::uint64_t m_left = 0;
    std::uint32_t m_bytesPerFrame = 1;
    bool m_lost = false;
};

// The properties every linear PCM stream announces, from its format and data.
void announceLinearPcm(ParserCore &core, FourCC fileType, const StreamFormat &format, std::int64_t dataStart,
                       std::optional<std::uint64_t> dataBytes);

// --- Codec set-up (AudioFileStreamCodecs.cpp) ---

// What an MPEG-4 audio configuration (the AAC cookie) says.
struct AacConfig {
    std::uint32_t objectType = 0;       // 2 for LC; the core's type when SBR is signalled
    std::uint32_t sampleRate = 0;       // the core rate
    std::uint32_t channels = 0;
    std::uint32_t framesPerPacket = 1024;
    bool sbr = false;
    bool ps = false;
    std::uint32_t extensionSampleRate = 0; // the output rate with SBR
};

std::optional<AacConfig> parseAacConfig(const std::uint8_t *bytes, std::size_t size);
// Sets the AAC data format, its format list (HE-AAC formats first) and the cookie.
void announceAacFormat(ParserCore &core, const AacConfig &config, const std::vector<std::uint8_t> &cookie);

// The AAC configuration and object type indication inside an MPEG-4 ES descriptor (the
// payload of 'esds' after its version and flags, or a CAF 'kuki').
struct EsDescriptorInfo {
    std::uint8_t objectTypeIndication = 0;
    std::vector<std::uint8_t> decoderConfig;
};
std::optional<EsDescriptorInfo> parseEsDescriptor(const std::uint8_t *bytes, std::size_t size);

// The 36-byte 'alac' atom the queue expects, from whatever form the file keeps the ALAC
// configuration in (the atom itself, one inside a longer cookie, or the bare 24 bytes).
std::optional<std::vector<std::uint8_t>> alacCookie(const std::uint8_t *bytes, std::size_t size);
// The ALAC format from such a cookie.
std::optional<StreamFormat> alacFormat(const std::vector<std::uint8_t> &cookie);

// Whether a linear PCM format is one that can be decoded: 1 to 64 channels of 8-, 16-, 24-, 32-
// or 64-bit samples (floats of 32 or 64), packed in frames of one packet, at a sane rate.
bool validLinearPcm(const StreamFormat &format);

} // namespace tunelo::audio::detail
