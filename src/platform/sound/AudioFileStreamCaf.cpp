// Core Audio Format: linear PCM, and packetised formats (AAC, Apple Lossless, MPEG audio) whose
// packet table comes before the audio data.

#include "AudioFileStreamInternal.h"
#include "Log.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tunelo::audio::detail {

namespace {

// The file's own flag bits, which description() turns into StreamFormat flags. Byte order is
// marked the other way round there: the file flags little-endian, StreamFormat flags big-endian.
constexpr std::uint32_t kCafFloat = 1;
constexpr std::uint32_t kCafLittleEndian = 2;

// The packet sizes (and frame counts, where they vary) of a 'pakt' chunk.
struct PacketTable {
    std::vector<std::uint32_t> sizes;
    // Empty when the description gives one frame count for all packets; otherwise as long as
    // sizes.
    std::vector<std::uint32_t> frames;
    std::uint32_t largest = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t validFrames = 0;
};

// Reads a big-endian base-128 number: seven bits a byte, with the high bit set while more follow.
// 0x81 0x2C gives 1 * 128 + 44 = 172. A number may take five bytes and must fit 32 bits. `p` moves
// on even when a read fails part of the way.
bool readVarint(const std::uint8_t *&p, const std::uint8_t *end, std::uint32_t &value)
{
    if (p >= end)
        return false;
    std::uint64_t v = 0;
    for (int i = 0; i < 5 && p < end; ++i) {
        const std::uint8_t b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
        if (i == 4)
            return false;
    }
    // If the data ended inside a number, the last byte read still has its high bit set.
    if (v > 0xFFFFFFFFu || p[-1] & 0x80)
        return false;
    value = std::uint32_t(v);
    return true;
}

// Walks the file as a state machine: the file header, then chunk after chunk, then the audio data,
// which it does not leave again. Description, cookie and packet table are held whole and must come
// before the data if the format needs them. From there m_table decides the path: with a table,
// packets() cuts the data by its sizes; without one, m_pcm handles constant-size packets, seeks
// and jumps.
class CafParser final : public SkippingParser {
public:
    using SkippingParser::SkippingParser;

    // Adds up the sizes before the packet, so the answer is exact. With sizes 300, 310 and 290,
    // packet 2 is at offset 610 from the first audio byte; the anchor adds m_dataStart to make it
    // a place in the file. The core has already refused a negative index.
    OSStatus seek(std::int64_t packetIndex, std::int64_t &offset, bool &estimate, std::optional<SeekAnchor> &anchor) override
    {
        if (!m_table)
            return m_pcm.seek(packetIndex, offset, estimate, anchor);
        if (std::uint64_t(packetIndex) >= m_table->sizes.size())
            return StatusInvalidPacketOffset;
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < std::size_t(packetIndex); ++k)
            sum += m_table->sizes[k];
        offset = std::int64_t(sum);
        estimate = false;
        anchor = SeekAnchor{m_dataStart + offset, packetIndex};
        return NoErr;
    }

    void jumpTo(const SeekAnchor &anchor) override
    {
        cancelSkip();
        m_state = State::Data;
        m_lost = false;
        if (!m_table) {
            m_pcm.jumpTo(anchor);
            return;
        }
        m_next = std::size_t(anchor.packetIndex);
        // What remains is worked out afresh, since a jump may go backwards. In a chunk with 1000
        // audio bytes, an anchor 610 bytes in leaves 390.
        if (m_dataLeft) {
            const auto into = std::uint64_t(anchor.streamOffset - m_dataStart);
            m_dataLeft = *m_dataBytes - std::min(*m_dataBytes, into);
        }
    }

    // The table's packets carry no mark to find them by, so without an anchor no byte can be
    // matched to an entry. The data is dropped until jumpTo() gives a packet index; the log line
    // comes once for each such loss.
    void jumpToUnknownPlace() override
    {
        cancelSkip();
        m_state = State::Data;
        if (!m_table) {
            m_pcm.lose();
            return;
        }
        if (!m_lost)
            logLine(QStringLiteral("AudioFileStream: CAF bytes after a jump to an unknown place are dropped"));
        m_lost = true;
    }

private:
    enum class State { FileHeader, ChunkHeader, HeldChunk, DataHeader, Data };

    ParseTurn turn(const ParseInput &in) override
    {
        const std::uint8_t *p = in.p;
        switch (m_state) {
        case State::FileHeader:
            if (!in.has(8))
                return ParseTurn::stopHere();
            if (be16(p + 4) != 1) {
                m_core.fail(StatusUnsupportedFileType, QStringLiteral("CAF version %1").arg(be16(p + 4)));
                return ParseTurn::stopHere();
            }
            m_state = State::ChunkHeader;
            return ParseTurn::take(8);
        case State::ChunkHeader:
            // chunkHeader() may ask for a skip. It counts from after these 12 bytes, because
            // parse() adds them before it looks at the skip.
            if (!in.has(12) || !chunkHeader(FourCC(be32(p)), std::int64_t(be64(p + 4))))
                return ParseTurn::stopHere();
            return ParseTurn::take(12);
        case State::HeldChunk:
            // The chunk is read in one piece, so the core has to gather all of it; chunkHeader()
            // has already limited its size.
            if (!in.has(std::size_t(m_chunkSize)) || !heldChunk(p))
                return ParseTurn::stopHere();
            m_state = State::ChunkHeader;
            return ParseTurn::take(std::size_t(m_chunkSize));
        case State::DataHeader:
            if (!in.has(4))
                return ParseTurn::stopHere();
            // This can fail, but parse() tests stopped() before the next turn, so the four bytes
            // are taken either way.
            beginData(in.position + 4); // after the edit count
            return ParseTurn::take(4);
        case State::Data: {
            const std::size_t used = m_table ? packets(p, in.avail, in.need) : m_pcm.parse(m_core, p, in.avail, in.need);
            return used == 0 ? ParseTurn::stopHere() : ParseTurn::take(used);
        }
        }
        return ParseTurn::stopHere();
    }

    // Chooses what happens to a chunk from its type and size: the data ends the header, three
    // types are held, and the rest are skipped. Only the data chunk may have the open size -1. Its
    // size includes a 4-byte edit count, so 1004 bytes mean 1000 of audio.
    bool chunkHeader(FourCC type, std::int64_t size)
    {
        if (type == fourCC("data")) {
            if (!m_format) {
                m_core.fail(StatusInvalidFile, QStringLiteral("CAF data before its description"));
                return false;
            }
            if (size != -1 && size < 4) {
                m_core.fail(StatusInvalidFile, QStringLiteral("CAF data chunk of %1 bytes").arg(size));
                return false;
            }
            if (m_format->bytesPerPacket == 0 && !m_table) {
                m_core.fail(StatusNotOptimized, QStringLiteral("CAF packet table after the audio data: it cannot be streamed"));
                return false;
            }
            // A size of -1 runs to the end of the file.
            m_dataBytes = size == -1 ? std::nullopt : std::optional<std::uint64_t>(std::uint64_t(size) - 4);
            m_state = State::DataHeader;
            return true;
        }
        if (size < 0) {
            m_core.fail(StatusInvalidFile, QStringLiteral("CAF '%1' chunk of %2 bytes").arg(fourCCText(type)).arg(size));
            return false;
        }
        const bool held = type == fourCC("desc") || type == fourCC("kuki") || type == fourCC("pakt");
        if (!held) {
            skip(std::uint64_t(size));
            return true;
        }
        // A packet table grows with the length of the recording, so it gets a limit of its own.
        const std::uint64_t limit = type == fourCC("pakt") ? kMaxBoxBuffer : kMaxHeaderChunk;
        if (std::uint64_t(size) > limit) {
            m_core.fail(StatusInvalidFile, QStringLiteral("CAF '%1' chunk of %2 bytes").arg(fourCCText(type)).arg(size));
            return false;
        }
        m_chunk = type;
        m_chunkSize = std::uint64_t(size);
        m_state = State::HeldChunk;
        return true;
    }

    bool heldChunk(const std::uint8_t *p)
    {
        const auto size = std::size_t(m_chunkSize);
        if (m_chunk == fourCC("desc"))
            return description(p, size);
        // Kept as raw bytes, since how to read them depends on the format; beginData() does that.
        // A later cookie replaces an earlier one.
        if (m_chunk == fourCC("kuki")) {
            m_cookie.assign(p, p + size);
            return true;
        }
        return packetTable(p, size);
    }

    bool description(const std::uint8_t *p, std::size_t size)
    {
        if (size < 32 || m_format) {
            m_core.fail(StatusInvalidFile, QStringLiteral("CAF description of %1 bytes, or a second one").arg(size));
            return false;
        }
        StreamFormat f;
        f.sampleRate = std::bit_cast<double>(be64(p));
        f.formatID = be32(p + 8);
        const std::uint32_t flags = be32(p + 12);
        f.bytesPerPacket = be32(p + 16);
        f.framesPerPacket = be32(p + 20);
        f.channelsPerFrame = be32(p + 24);
        f.bitsPerChannel = be32(p + 28);
        // Written as a negated range so that a rate that is not a number fails too. Refusing zero
        // channels also guards the division below.
        if (!(f.sampleRate >= 1.0 && f.sampleRate <= 4.0e6) || f.channelsPerFrame == 0 || f.channelsPerFrame > 64) {
            m_core.fail(StatusInvalidFile, QStringLiteral("CAF description: %1 Hz, %2 channels").arg(f.sampleRate).arg(f.channelsPerFrame));
            return false;
        }
        if (f.formatID == FormatLinearPCM) {
            const std::uint32_t sampleBytes = f.bytesPerPacket / f.channelsPerFrame;
            f.formatFlags = (flags & kCafFloat ? FormatFlagIsFloat : FormatFlagIsSignedInteger)
                | (flags & kCafLittleEndian ? 0 : FormatFlagIsBigEndian) | FormatFlagIsPacked;
            f.bytesPerFrame = f.bytesPerPacket;
            // The sample is widened to the bytes it occupies, in keeping with the packed flag. A
            // packet of 8 bytes with 2 channels has 4 bytes a sample, so 24 stated bits become 32;
            // 40 stated bits would not fit and become 0.
            if (f.bitsPerChannel == 0 || f.bitsPerChannel > sampleBytes * 8)
                f.bitsPerChannel = 0; // caught below
            else
                f.bitsPerChannel = sampleBytes * 8;
            if (!validLinearPcm(f)) {
                m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("CAF linear PCM of %1 bytes a packet").arg(f.bytesPerPacket));
                return false;
            }
            m_format = f;
            return true;
        }
        const FourCC packetised[] = {FormatMPEG4AAC, FormatMPEG4AAC_HE, FormatMPEG4AAC_HE_V2, FormatAppleLossless,
                                     FormatMPEGLayer1, FormatMPEGLayer2, FormatMPEGLayer3};
        // These formats are cut by the packet table alone, so a constant packet size is refused
        // along with unknown formats.
        if (f.bytesPerPacket != 0 || std::find(std::begin(packetised), std::end(packetised), f.formatID) == std::end(packetised)) {
            m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("CAF format '%1'").arg(fourCCText(f.formatID)));
            return false;
        }
        // The file's flags last only for MPEG audio; beginData() takes the AAC and Apple Lossless
        // formats from the cookie.
        f.formatFlags = flags;
        f.bytesPerFrame = 0;
        m_format = f;
        return true;
    }

    bool packetTable(const std::uint8_t *p, std::size_t size)
    {
        if (!m_format || m_format->bytesPerPacket != 0 || size < 24) {
            // Constant-size packets need no table; a table before the description is no use.
            if (m_format && m_format->bytesPerPacket != 0)
                return true;
            m_core.fail(StatusInvalidFile, QStringLiteral("CAF packet table of %1 bytes, or before the description").arg(size));
            return false;
        }
        const std::uint64_t count = be64(p);
        const bool framesVary = m_format->framesPerPacket == 0;
        // Each entry takes at least one byte.
        if (count > kMaxPackets || count > size - 24) {
            m_core.fail(StatusInvalidFile, QStringLiteral("CAF packet table of %1 packets in %2 bytes").arg(count).arg(size));
            return false;
        }
        PacketTable table;
        table.validFrames = be64(p + 8);
        // The count has been checked against the chunk's size, so a damaged one cannot make this
        // reserve a huge block.
        table.sizes.reserve(std::size_t(count));
        if (framesVary)
            table.frames.reserve(std::size_t(count));
        const std::uint8_t *q = p + 24;
        const std::uint8_t *end = p + size;
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint32_t bytes = 0;
            std::uint32_t frames = 0;
            // An entry is the size, then the frame count if that varies: 0x82 0x10 0x88 0x00 is a
            // packet of 272 bytes and 1024 frames.
            if (!readVarint(q, end, bytes) || (framesVary && !readVarint(q, end, frames)) || bytes > kMaxPacketBytes) {
                m_core.fail(StatusInvalidFile, QStringLiteral("CAF packet table entry %1 is damaged").arg(k));
                return false;
            }
            table.sizes.push_back(bytes);
            if (framesVary)
                table.frames.push_back(frames);
            table.largest = std::max(table.largest, bytes);
            table.totalBytes += bytes;
        }
        // Stored only when every entry has been read, so a damaged table leaves no half-filled one
        // behind.
        m_table = std::move(table);
        return true;
    }

    void beginData(std::int64_t start)
    {
        m_dataStart = start;
        m_dataLeft = m_dataBytes;
        m_state = State::Data;
        const StreamFormat &f = *m_format;
        if (f.formatID == FormatLinearPCM) {
            // Set up before the announcement, because a listener that learns the stream is ready
            // may seek at once, and that seek goes to m_pcm.
            m_pcm.begin(start, m_dataBytes, f.bytesPerFrame);
            announceLinearPcm(m_core, FileTypeCAF, f, start, m_dataBytes);
            return;
        }
        auto &props = m_core.props;
        if (f.formatID == FormatMPEG4AAC || f.formatID == FormatMPEG4AAC_HE || f.formatID == FormatMPEG4AAC_HE_V2) {
            std::vector<std::uint8_t> config;
            // The cookie may be an ES descriptor with the AAC configuration inside, or the
            // configuration itself. If it is neither, config stays empty.
            if (auto es = parseEsDescriptor(m_cookie.data(), m_cookie.size()))
                config = std::move(es->decoderConfig);
            else if (m_cookie.size() >= 2 && m_cookie.size() <= 64)
                config = m_cookie; // a bare AAC configuration
            const auto aac = parseAacConfig(config.data(), config.size());
            if (!aac) {
                m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("CAF AAC without a usable cookie"));
                return;
            }
            announceAacFormat(m_core, *aac, config);
        } else if (f.formatID == FormatAppleLossless) {
            const auto cookie = alacCookie(m_cookie.data(), m_cookie.size());
            const auto format = cookie ? alacFormat(*cookie) : std::nullopt;
            if (!format) {
                m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("CAF Apple Lossless without a usable cookie"));
                return;
            }
            props.magicCookie = *cookie;
            m_core.setFormat(*format);
        } else {
            m_core.setFormat(f);
        }
        // There is a table here: description() refuses a packet size for these formats, and
        // chunkHeader() refuses data that has neither a packet size nor a table.
        const PacketTable &table = *m_table;
        props.fileFormat = FileTypeCAF;
        props.dataOffset = start;
        props.audioDataPacketCount = table.sizes.size();
        props.audioDataByteCount = m_dataBytes.value_or(table.totalBytes);
        props.packetSizeUpperBound = std::max<std::uint32_t>(1, table.largest);
        props.maximumPacketSize = std::max<std::uint32_t>(1, table.largest);
        // The mean rate is bits over playing time. 1,000,000 bytes and 2,205,000 frames at 44,100
        // Hz last 50 seconds, which gives 160,000 bits a second. With no frame count from either
        // source the rate stays unset, and the cap keeps the result within 32 bits.
        const std::uint64_t frames = table.validFrames > 0 ? table.validFrames : table.sizes.size() * std::uint64_t(f.framesPerPacket);
        if (frames > 0)
            props.bitRate = std::uint32_t(std::min(4.0e9, double(table.totalBytes) * 8.0 * f.sampleRate / double(frames)));
        m_core.becomeReady();
    }

    // Hands on whole packets and returns the bytes they took. With sizes 300 and 310 and 500 bytes
    // at hand, the first turn takes 300. The next sees 200, sets `need` to 310 and takes none, so
    // the core holds the 200 until 110 more arrive.
    std::size_t packets(const std::uint8_t *p, std::size_t avail, std::size_t &need)
    {
        const PacketTable &table = *m_table;
        std::size_t i = 0;
        while (i < avail) {
            if (m_lost || m_next >= table.sizes.size())
                return avail; // what follows the last packet is not audio
            const std::uint32_t bytes = table.sizes[m_next];
            if (m_dataLeft && *m_dataLeft < bytes) {
                m_lost = true; // the table claims more than the chunk holds
                return avail;
            }
            if (avail - i < bytes) {
                if (i == 0)
                    need = bytes;
                return i;
            }
            // An empty entry yields no packet, yet m_next still passes it, so indexes keep
            // matching the table. A frame count of 0 stands for the format's fixed one.
            if (bytes > 0)
                m_core.packet(p + i, bytes, table.frames.empty() ? 0 : table.frames[m_next]);
            i += bytes;
            ++m_next;
            if (m_dataLeft)
                *m_dataLeft -= bytes;
        }
        return i;
    }

    State m_state = State::FileHeader;
    FourCC m_chunk = 0;
    std::uint64_t m_chunkSize = 0;
    std::optional<StreamFormat> m_format;
    std::vector<std::uint8_t> m_cookie;
    // Unset for formats with a constant packet size, even if the file has a table.
    std::optional<PacketTable> m_table;
    std::optional<std::uint64_t> m_dataBytes;
    // Audio bytes of the chunk not yet passed; unset, like m_dataBytes, when the chunk runs to the
    // end of the file.
    std::optional<std::uint64_t> m_dataLeft;
    std::int64_t m_dataStart = 0;
    std::size_t m_next = 0;
    // Makes packets() swallow its input, after a jump without an anchor or when the table asks for
    // more than the chunk holds. Only jumpTo() clears it.
    bool m_lost = false;
    PcmData m_pcm;
};

} // namespace

std::unique_ptr<FormatParser> makeCafParser(ParserCore &core)
{
    return std::make_unique<CafParser>(core);
}

} // namespace tunelo::audio::detail
