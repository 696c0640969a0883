// Linear PCM in chunked containers: WAVE (RIFF, RF64) and AIFF/AIFC.

#include "AudioFileStreamInternal.h"
#include "Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tunelo::audio::detail {

// Reads a container's header chunks until the sample layout is known, then hands the sound data
// over as packets of one frame each. ChunkedParser runs the state machine and asks its subclass
// about byte order, chunk kinds and header contents; WaveParser and AiffParser each build a
// StreamFormat and pass it through validLinearPcm(). When the sound chunk is reached,
// soundHeader() calls beginSound(), which sets up PcmData and announces the properties. PcmData
// then cuts the bytes into whole frames and does the seek arithmetic. The format chunk must come
// before the sound data, or parsing fails.
bool validLinearPcm(const StreamFormat &f)
{
    // The channel count is tested before the remainder is taken, so there is no division by zero.
    // The sample rate tests are written as negations so that NaN, for which every comparison is
    // false, is refused too.
    if (f.formatID != FormatLinearPCM || f.channelsPerFrame < 1 || f.channelsPerFrame > 64 || f.framesPerPacket != 1
        || f.bytesPerFrame != f.bytesPerPacket || f.bytesPerFrame % f.channelsPerFrame != 0 || !(f.sampleRate >= 1.0)
        || !(f.sampleRate <= 4.0e6))
        return false;
    const std::uint32_t sampleBytes = f.bytesPerFrame / f.channelsPerFrame;
    // Samples must fill their bytes: 24 bits in 4 bytes are refused.
    if (f.bitsPerChannel != sampleBytes * 8)
        return false;
    if (f.formatFlags & FormatFlagIsFloat)
        return sampleBytes == 4 || sampleBytes == 8;
    // Also refuses a frame of 0 bytes, so that PcmData can divide by the frame size.
    return sampleBytes >= 1 && sampleBytes <= 4;
}

// format must have passed validLinearPcm(), since bytesPerPacket is a divisor here. Without
// dataBytes the length is unknown and the byte and packet counts stay unset.
void announceLinearPcm(ParserCore &core, FourCC fileType, const StreamFormat &format, std::int64_t dataStart,
                       std::optional<std::uint64_t> dataBytes)
{
    auto &props = core.props;
    props.fileFormat = fileType;
    props.dataOffset = dataStart;
    if (dataBytes) {
        props.audioDataByteCount = *dataBytes;
        // Only whole packets count: 1003 bytes at 4 bytes a packet are 250 packets.
        props.audioDataPacketCount = *dataBytes / format.bytesPerPacket;
    }
    props.packetSizeUpperBound = format.bytesPerPacket;
    props.maximumPacketSize = format.bytesPerPacket;
    // 44100 Hz at 4 bytes a frame gives 1411200 bits a second; the limit keeps very high products
    // within 32 bits.
    props.bitRate = std::uint32_t(std::min(4.0e9, format.sampleRate * format.bytesPerFrame * 8));
    core.setFormat(format);
    core.becomeReady();
}

// start is the stream offset of the first frame. With no value in bytes the sound runs to the end
// of the stream, and m_left then has no meaning.
void PcmData::begin(std::int64_t start, std::optional<std::uint64_t> bytes, std::uint32_t bytesPerFrame)
{
    m_start = start;
    m_total = bytes;
    m_left = bytes.value_or(0);
    m_bytesPerFrame = bytesPerFrame;
    m_lost = false;
}

std::size_t PcmData::parse(ParserCore &core, const std::uint8_t *data, std::size_t size, std::size_t &need)
{
    // Once less than a frame remains, everything is swallowed: a broken last frame as well as the
    // chunks that follow the sound.
    if (m_lost || (m_total && m_left < m_bytesPerFrame))
        return size;
    std::size_t avail = size;
    // Keeps the bytes of a following chunk from being handed over as sound.
    if (m_total)
        avail = std::size_t(std::min<std::uint64_t>(avail, m_left));
    const std::size_t frames = avail / m_bytesPerFrame;
    // At least one frame is left in the data at this point, so it is the buffer that is too short,
    // and more bytes are asked for.
    if (frames == 0) {
        need = m_bytesPerFrame;
        return 0;
    }
    // Of 1003 bytes at 4 a frame, 250 frames or 1000 bytes are used; the other 3 are not counted
    // as used.
    const std::size_t bytes = frames * m_bytesPerFrame;
    core.constantPackets(data, std::uint32_t(bytes), std::uint32_t(frames));
    if (m_total)
        m_left -= bytes;
    return bytes;
}

OSStatus PcmData::seek(std::int64_t packetIndex, std::int64_t &offset, bool &estimate, std::optional<SeekAnchor> &anchor) const
{
    // Tested by division before the multiplication below, which could otherwise overflow.
    if (packetIndex > std::numeric_limits<std::int64_t>::max() / m_bytesPerFrame)
        return StatusInvalidPacketOffset;
    offset = packetIndex * std::int64_t(m_bytesPerFrame);
    // The whole frame must lie inside the data. For 1000 bytes at 4 a frame, packet 249 ends
    // exactly at 1000 and is accepted, while 250 is refused. With an unknown length there is no
    // such limit.
    if (m_total && std::uint64_t(offset) + m_bytesPerFrame > *m_total)
        return StatusInvalidPacketOffset;
    estimate = false;
    // offset counts from the first frame, but the anchor counts from the start of the stream.
    anchor = SeekAnchor{m_start + offset, packetIndex};
    return NoErr;
}

void PcmData::jumpTo(const SeekAnchor &anchor)
{
    m_lost = false;
    const auto into = std::uint64_t(anchor.streamOffset - m_start);
    // What remains is worked out from the anchor rather than from what was read before. The
    // minimum keeps an anchor past the end from wrapping the subtraction; 0 is left then and
    // parse() swallows the rest.
    m_left = m_total ? *m_total - std::min(*m_total, into) : 0;
}

// Frame borders are unknown after such a jump, so parse() drops bytes until jumpTo() or begin()
// clears the flag.
void PcmData::lose()
{
    if (!m_lost)
        logLine(QStringLiteral("AudioFileStream: PCM bytes after a jump to an unknown place are dropped"));
    m_lost = true;
}

namespace {

inline FourCC chunkId(const std::uint8_t *p) { return FourCC(be32(p)); }

// The shape of both containers: a file header, then chunks, each one skipped, held whole (the
// few small header chunks) or, for the sound data, handed over as it comes.
class ChunkedParser : public SkippingParser {
public:
    using SkippingParser::SkippingParser;

    OSStatus seek(std::int64_t packetIndex, std::int64_t &offset, bool &estimate, std::optional<SeekAnchor> &anchor) final
    {
        return m_pcm.seek(packetIndex, offset, estimate, anchor);
    }

    void jumpTo(const SeekAnchor &anchor) final
    {
        cancelSkip();
        // A seek lands inside the sound data, so no chunk header may be expected there, whatever
        // state the parser was in.
        m_state = State::Sound;
        m_pcm.jumpTo(anchor);
    }

    void jumpToUnknownPlace() final
    {
        cancelSkip();
        m_state = State::Sound;
        m_pcm.lose();
    }

protected:
    enum class ChunkKind { Skip, Hold, Sound };

    // p points at the first 12 bytes of the file.
    virtual bool fileHeader(const std::uint8_t *p) = 0;
    virtual std::uint32_t chunkSizeAt(const std::uint8_t *p) const = 0;
    virtual ChunkKind chunkKind(FourCC id) const = 0;
    // Gets the whole content of a chunk that chunkKind() answered Hold for, without header or pad
    // byte. An implementation that returns false must have reported the error itself, as turn()
    // only stops.
    virtual bool heldChunk(FourCC id, const std::uint8_t *p, std::uint32_t size) = 0;
    virtual std::size_t soundHeaderBytes() const = 0;
    // Starts the sound data, whose header (soundHeaderBytes()) is at p, at stream offset `position`.
    virtual bool soundHeader(const std::uint8_t *p, std::int64_t position) = 0;

    // The sound data follows after `skipFirst` bytes.
    void beginSound(FourCC fileType, std::int64_t dataStart, std::optional<std::uint64_t> bytes, std::uint64_t skipFirst)
    {
        m_pcm.begin(dataStart, bytes, m_format->bytesPerFrame);
        skip(skipFirst);
        announceLinearPcm(m_core, fileType, *m_format, dataStart, bytes);
    }

    // Set by a subclass once its format chunk has been checked; soundHeader() takes an empty value
    // to mean that the chunk has not come yet.
    std::optional<StreamFormat> m_format;
    FourCC m_chunk = 0;
    std::uint32_t m_chunkSize = 0;

private:
    enum class State { FileHeader, ChunkHeader, HeldChunk, SoundHeader, Sound };

    ParseTurn turn(const ParseInput &in) final
    {
        const std::uint8_t *p = in.p;
        switch (m_state) {
        case State::FileHeader:
            if (!in.has(12) || !fileHeader(p))
                return ParseTurn::stopHere();
            m_state = State::ChunkHeader;
            return ParseTurn::take(12);
        case State::ChunkHeader: {
            if (!in.has(8))
                return ParseTurn::stopHere();
            const FourCC id = chunkId(p);
            const std::uint32_t chunkSize = chunkSizeAt(p + 4);
            switch (chunkKind(id)) {
            case ChunkKind::Skip:
                // Chunks are padded to an even length, so 7 bytes occupy 8. The sum is made in 64
                // bits, where 0xFFFFFFFF plus its pad byte does not wrap to 0.
                skip(std::uint64_t(chunkSize) + (chunkSize & 1));
                break;
            case ChunkKind::Hold:
                // A held chunk is buffered whole, so its size is limited before the bytes are
                // waited for.
                if (chunkSize > kMaxHeaderChunk) {
                    m_core.fail(StatusInvalidFile, QStringLiteral("a '%1' chunk of %2 bytes").arg(fourCCText(id)).arg(chunkSize));
                    return ParseTurn::take(8);
                }
                m_chunk = id;
                m_chunkSize = chunkSize;
                m_state = State::HeldChunk;
                break;
            case ChunkKind::Sound:
                m_chunk = id;
                m_chunkSize = chunkSize;
                m_state = State::SoundHeader;
                break;
            }
            return ParseTurn::take(8);
        }
        case State::HeldChunk:
            if (!in.has(m_chunkSize) || !heldChunk(m_chunk, p, m_chunkSize))
                return ParseTurn::stopHere();
            // The pad byte is not part of the content; the skip takes effect after the m_chunkSize
            // bytes taken below.
            skip(m_chunkSize & 1);
            m_state = State::ChunkHeader;
            return ParseTurn::take(m_chunkSize);
        case State::SoundHeader: {
            const std::size_t header = soundHeaderBytes();
            if (!in.has(header) || !soundHeader(p, in.position))
                return ParseTurn::stopHere();
            // Sound is the last state: no chunk header is read after it, and PcmData swallows what
            // follows the data.
            m_state = State::Sound;
            return ParseTurn::take(header);
        }
        case State::Sound: {
            const std::size_t used = m_pcm.parse(m_core, p, in.avail, in.need);
            // Zero means less than a frame was available, and parse() has set in.need.
            return used == 0 ? ParseTurn::stopHere() : ParseTurn::take(used);
        }
        }
        return ParseTurn::stopHere();
    }

    State m_state = State::FileHeader;
    PcmData m_pcm;
};

class WaveParser final : public ChunkedParser {
public:
    using ChunkedParser::ChunkedParser;

protected:
    bool fileHeader(const std::uint8_t *p) override
    {
        // Both values are kept for soundHeader(), which needs them to judge whether the data size
        // can be believed.
        m_rf64 = std::memcmp(p, "RF64", 4) == 0;
        m_riffSize = le32(p + 4);
        return true;
    }

    std::uint32_t chunkSizeAt(const std::uint8_t *p) const override { return le32(p); }

    ChunkKind chunkKind(FourCC id) const override
    {
        if (id == fourCC("data"))
            return ChunkKind::Sound;
        if (id == fourCC("fmt ") || id == fourCC("ds64"))
            return ChunkKind::Hold;
        return ChunkKind::Skip;
    }

    bool heldChunk(FourCC id, const std::uint8_t *p, std::uint32_t size) override
    {
        if (id == fourCC("ds64")) {
            // The 64-bit data size is the second field. A shorter chunk leaves m_ds64DataSize
            // empty, and the length then counts as unknown if the data chunk refers to it.
            if (size >= 16)
                m_ds64DataSize = le64(p + 8);
            return true;
        }
        return formatChunk(p, size);
    }

    // The samples start right after the chunk header, so the position given to soundHeader() is
    // already the data start.
    std::size_t soundHeaderBytes() const override { return 0; }

    bool soundHeader(const std::uint8_t *, std::int64_t position) override
    {
        if (!m_format) {
            m_core.fail(StatusInvalidFile, QStringLiteral("WAVE data before its format"));
            return false;
        }
        std::optional<std::uint64_t> bytes = m_chunkSize;
        // Writers that cannot go back to fill in sizes leave them at 0 or all ones: the data
        // then runs to the end.
        if (m_chunkSize == 0xFFFFFFFFu)
            bytes = m_rf64 ? m_ds64DataSize : std::nullopt;
        else if (m_chunkSize == 0 && (m_riffSize == 0 || m_riffSize == 0xFFFFFFFFu))
            bytes = std::nullopt;
        beginSound(FileTypeWAVE, position, bytes, 0);
        return true;
    }

private:
    bool formatChunk(const std::uint8_t *p, std::uint32_t size)
    {
        if (size < 16) {
            m_core.fail(StatusInvalidFile, QStringLiteral("WAVE format chunk of %1 bytes").arg(size));
            return false;
        }
        std::uint32_t tag = le16(p);
        const std::uint32_t channels = le16(p + 2);
        const std::uint32_t sampleRate = le32(p + 4);
        const std::uint32_t blockAlign = le16(p + 12);
        // The extensible form keeps the real tag in the first two bytes of a 16-byte sub-format
        // identifier at offset 24. The other 14 bytes must match the fixed tail, or those two
        // bytes are not a format tag.
        if (tag == 0xFFFE) {
            static const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            if (size < 40 || std::memcmp(p + 26, guidTail, sizeof guidTail) != 0) {
                m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("WAVE extensible format without a known sub-format"));
                return false;
            }
            tag = le16(p + 24);
        }
        if (tag != 1 && tag != 3) {
            m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("WAVE format tag 0x%1").arg(tag, 4, 16, QLatin1Char('0')));
            return false;
        }
        StreamFormat f;
        f.sampleRate = sampleRate;
        f.formatID = FormatLinearPCM;
        f.channelsPerFrame = channels;
        f.bytesPerFrame = blockAlign;
        f.bytesPerPacket = blockAlign;
        f.framesPerPacket = 1;
        // The sample width comes from the frame size, not from the chunk's bit count: 4 bytes for
        // 2 channels are 2 bytes or 16 bits each. With 0 channels the result is 0, which
        // validLinearPcm() refuses.
        const std::uint32_t sampleBytes = channels > 0 ? blockAlign / channels : 0;
        f.bitsPerChannel = sampleBytes * 8;
        if (tag == 3)
            f.formatFlags = FormatFlagIsFloat | FormatFlagIsPacked;
        else if (sampleBytes == 1)
            f.formatFlags = FormatFlagIsPacked; // 8-bit WAVE samples are unsigned
        else
            f.formatFlags = FormatFlagIsSignedInteger | FormatFlagIsPacked;
        if (!validLinearPcm(f)) {
            m_core.fail(StatusUnsupportedDataFormat,
                        QStringLiteral("WAVE PCM of %1 channels, %2 bytes a frame, %3 Hz").arg(channels).arg(blockAlign).arg(sampleRate));
            return false;
        }
        // Set only after all checks, so a format that is present can be used without checking it
        // again.
        m_format = f;
        return true;
    }

    bool m_rf64 = false;
    std::uint32_t m_riffSize = 0;
    std::optional<std::uint64_t> m_ds64DataSize;
};

// IEEE 754 80-bit extended precision, as AIFF keeps its sample rate.
double extended80(const std::uint8_t *p)
{
    // The top bit of the first byte is the sign; the other 15 bits are the exponent.
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const std::uint64_t mantissa = be64(p + 2);
    // Infinity and NaN both become NaN, which validLinearPcm() refuses as a sample rate.
    if (exponent == 0x7FFF)
        return std::numeric_limits<double>::quiet_NaN();
    if (mantissa == 0)
        return 0.0;
    // The mantissa carries its leading 1 explicitly, so it is an integer scaled by 2 to the 63rd,
    // and 16383 is the exponent's bias. For 44100 Hz the exponent is 16398 and the mantissa 44100
    // times 2 to the 48th; 16398 - 16383 - 63 is -48, which gives 44100.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -value : value;
}

class AiffParser final : public ChunkedParser {
public:
    using ChunkedParser::ChunkedParser;

protected:
    bool fileHeader(const std::uint8_t *p) override
    {
        // The form type at offset 8 decides whether the common chunk must carry a compression
        // type.
        m_aifc = std::memcmp(p + 8, "AIFC", 4) == 0;
        return true;
    }

    std::uint32_t chunkSizeAt(const std::uint8_t *p) const override { return be32(p); }

    ChunkKind chunkKind(FourCC id) const override
    {
        if (id == fourCC("SSND"))
            return ChunkKind::Sound;
        if (id == fourCC("COMM"))
            return ChunkKind::Hold;
        return ChunkKind::Skip;
    }

    bool heldChunk(FourCC, const std::uint8_t *p, std::uint32_t size) override { return commonChunk(p, size); }

    // A data offset and a block size come before the samples; only the offset is used.
    std::size_t soundHeaderBytes() const override { return 8; }

    bool soundHeader(const std::uint8_t *p, std::int64_t position) override
    {
        if (!m_format) {
            m_core.fail(StatusNotOptimized, QStringLiteral("AIFF sound data before its description: it cannot be streamed"));
            return false;
        }
        const std::uint32_t offset = be32(p);
        // The size is tested first, because m_chunkSize - 8 would wrap for a smaller chunk.
        if (m_chunkSize < 8 || offset > m_chunkSize - 8) {
            m_core.fail(StatusInvalidFile, QStringLiteral("AIFF sound chunk of %1 bytes, data offset %2").arg(m_chunkSize).arg(offset));
            return false;
        }
        // With the header at 100, a chunk of 1008 bytes and an offset of 16, the sound starts at
        // 124 and has 984 bytes. beginSound() skips the 16 bytes that lie between.
        const std::int64_t start = position + 8 + offset;
        beginSound(m_aifc ? FileTypeAIFC : FileTypeAIFF, start, std::uint64_t(m_chunkSize - 8 - offset), offset);
        return true;
    }

private:
    bool commonChunk(const std::uint8_t *p, std::uint32_t size)
    {
        // 18 bytes hold the channels, frame count, bits and sample rate; AIFC adds four for the
        // compression type. The frame count is not read, as the length comes from the sound chunk.
        if (size < 18 || (m_aifc && size < 22)) {
            m_core.fail(StatusInvalidFile, QStringLiteral("AIFF common chunk of %1 bytes").arg(size));
            return false;
        }
        const std::uint32_t channels = be16(p);
        const std::uint32_t bits = be16(p + 6);
        const double sampleRate = extended80(p + 8);
        const FourCC compression = m_aifc ? FourCC(be32(p + 18)) : fourCC("NONE");
        StreamFormat f;
        f.sampleRate = sampleRate;
        f.formatID = FormatLinearPCM;
        f.channelsPerFrame = channels;
        f.framesPerPacket = 1;
        // Samples take whole bytes, so 12 bits are stored in 2 and 20 bits in 3. The compression
        // types below that imply a width replace this value.
        std::uint32_t sampleBytes = (bits + 7) / 8;
        if (compression == fourCC("NONE") || compression == fourCC("twos")) {
            f.formatFlags = FormatFlagIsBigEndian | FormatFlagIsSignedInteger | FormatFlagIsPacked;
        } else if (compression == fourCC("sowt")) {
            // The samples are little-endian, which is expressed by leaving out the big-endian
            // flag.
            f.formatFlags = FormatFlagIsSignedInteger | FormatFlagIsPacked;
        } else if (compression == fourCC("in24")) {
            f.formatFlags = FormatFlagIsBigEndian | FormatFlagIsSignedInteger | FormatFlagIsPacked;
            sampleBytes = 3;
        } else if (compression == fourCC("in32")) {
            f.formatFlags = FormatFlagIsBigEndian | FormatFlagIsSignedInteger | FormatFlagIsPacked;
            sampleBytes = 4;
        } else if (compression == fourCC("fl32") || compression == fourCC("FL32")) {
            f.formatFlags = FormatFlagIsFloat | FormatFlagIsBigEndian | FormatFlagIsPacked;
            sampleBytes = 4;
        } else if (compression == fourCC("fl64") || compression == fourCC("FL64")) {
            f.formatFlags = FormatFlagIsFloat | FormatFlagIsBigEndian | FormatFlagIsPacked;
            sampleBytes = 8;
        } else if (compression == fourCC("raw ")) {
            f.formatFlags = FormatFlagIsPacked; // unsigned 8-bit
            sampleBytes = 1;
        } else {
            m_core.fail(StatusUnsupportedDataFormat, QStringLiteral("AIFC compression '%1'").arg(fourCCText(compression)));
            return false;
        }
        // The stored width is reported rather than the nominal bits, as validLinearPcm() demands
        // that both agree.
        f.bitsPerChannel = sampleBytes * 8;
        f.bytesPerFrame = sampleBytes * channels;
        f.bytesPerPacket = f.bytesPerFrame;
        if (!validLinearPcm(f)) {
            m_core.fail(StatusUnsupportedDataFormat,
                        QStringLiteral("AIFF PCM of %1 channels, %2 bits, %3 Hz").arg(channels).arg(bits).arg(sampleRate));
            return false;
        }
        m_format = f;
        return true;
    }

    bool m_aifc = false;
};

} // namespace

std::unique_ptr<FormatParser> makeWaveParser(ParserCore &core)
{
    return std::make_unique<WaveParser>(core);
}

std::unique_ptr<FormatParser> makeAiffParser(ParserCore &core)
{
    return std::make_unique<AiffParser>(core);
}

} // namespace tunelo::audio::detail
