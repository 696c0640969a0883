/*
 * Takes a file's bytes in runs of whatever length, tells the container from the first twelve, and
 * reports properties and packets through two callbacks. AudioFileStream is a thin front over
 * ParserCore, which holds back bytes the parser cannot use yet, feeds the parser that sniff()
 * chose, and gathers its packets into batches. Parsers store what they learn in the core's props,
 * where the getters read it. An exact seek() leaves an anchor for the next parseBytes() call
 * alone, and only the discontinuity flag puts it to use. The first failure sticks, and later
 * parseBytes() calls return it.
 */
#include "AudioFileStream.h"

#include "AudioFileStreamInternal.h"
#include "Log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tunelo::audio {

namespace detail {

// Goes from the highest byte down, so 0x64617461 gives "data". Bytes outside printable ASCII
// become question marks, which keeps a log line readable when fail() passes a plain negative
// status: -50 is 0xFFFFFFCE and gives four of them.
QString fourCCText(FourCC code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? QLatin1Char(c) : QLatin1Char('?');
    }
    return text;
}

std::uint32_t channelLayoutTagFor(std::uint32_t channels)
{
    if (channels == 1)
        return ChannelLayoutTagMono;
    if (channels == 2)
        return ChannelLayoutTagStereo;
    return ChannelLayoutTagUnknown | (channels & 0xFFFF);
}

void ParserCore::ByteQueue::append(const std::uint8_t *bytes, std::size_t count)
{
    if (count == 0)
        return;
    // Dropping the consumed front only now and then keeps consuming a few bytes at a time cheap.
    if (m_head > 0 && m_head >= m_bytes.size() / 2) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(m_head));
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + count);
}

// Only the head moves here; append() shifts the rest once half the storage is used up. With 1000
// bytes stored and the head at 600, the next append moves the 400 live ones to the front.
void ParserCore::ByteQueue::consume(std::size_t count)
{
    m_head += count;
    if (m_head >= m_bytes.size())
        clear();
}

void ParserCore::ByteQueue::clear()
{
    m_bytes.clear();
    m_head = 0;
    // A 'moov' held once should not stay allocated for the rest of the stream.
    if (m_bytes.capacity() > 1024 * 1024)
        std::vector<std::uint8_t>().swap(m_bytes);
}

ParserCore::ParserCore(AudioFileStream &owner, AudioFileStream::PropertyListener listener,
                       AudioFileStream::PacketsCallback packets)
    : m_owner(owner), m_listener(std::move(listener)), m_packets(std::move(packets))
{
}

ParserCore::~ParserCore() = default;

namespace {

bool startsWith(const std::uint8_t *data, const char (&tag)[5])
{
    return std::memcmp(data, tag, 4) == 0;
}

// The form name of a RIFF or FORM header lies in bytes 8 to 11, so sniff() must not be given fewer
// than twelve.
constexpr std::size_t kSniffBytes = 12;

// The bytes decide; the hint does not, since a server's or a path's idea of a file's type is
// often wrong. Without a container's signature, MPEG audio or ADTS is looked for by frame sync.
std::unique_ptr<FormatParser> sniff(ParserCore &core, const std::uint8_t *data)
{
    if ((startsWith(data, "RIFF") || startsWith(data, "RF64")) && startsWith(data + 8, "WAVE"))
        return makeWaveParser(core);
    if (startsWith(data, "FORM") && (startsWith(data + 8, "AIFF") || startsWith(data + 8, "AIFC")))
        return makeAiffParser(core);
    if (startsWith(data, "caff"))
        return makeCafParser(core);
    static const char *const boxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
    for (const char *box : boxes) {
        if (std::memcmp(data + 4, box, 4) == 0) {
            // A box begins with its size, then its type. Size 0 means up to the end of the file
            // and 1 means that a 64-bit size follows; other sizes include the 8-byte header, so 2
            // to 7 cannot be a box and the type's match is put down to chance.
            const std::uint32_t size = be32(data);
            if (size == 0 || size == 1 || size >= 8)
                return makeMp4Parser(core);
        }
    }
    return makeMpegParser(core);
}

} // namespace

// Picks the parser once and keeps it. The result is the number of bytes used; `need` is how many
// must lie together, counted from the first unused byte, before another try makes sense.
std::size_t ParserCore::step(const std::uint8_t *data, std::size_t size, std::size_t &need)
{
    if (!m_parser) {
        if (size < kSniffBytes) {
            need = kSniffBytes;
            return 0;
        }
        m_parser = sniff(*this, data);
    }
    return m_parser->parse(data, size, m_position, need);
}

OSStatus ParserCore::parseBytes(std::uint32_t byteCount, const void *bytes, bool discontinuity)
{
    // A callback that calls parseBytes() again is turned away, since the loop below is still
    // working on m_held and the caller's bytes.
    if (m_closed || m_inParse)
        return StatusIllegalOperation;
    if (m_status != NoErr)
        return m_status;
    if (byteCount > 0 && bytes == nullptr)
        return StatusIllegalOperation;
    m_inParse = true;

    if (discontinuity) {
        // After an exact seek the held bytes belong to the old place and are dropped. The position
        // becomes the anchor's offset in the file, so that offsets the parser derives from it stay
        // true.
        if (m_anchor && m_parser) {
            m_held.clear();
            m_need = 0;
            m_position = m_anchor->streamOffset;
            m_parser->jumpTo(*m_anchor);
            m_packetsSinceJump = 0;
        } else if (m_parser && m_packetsSinceJump > 0) {
            // A caller that keeps the flag set until packets come out sends it again with bytes
            // that do follow; only a flag after packets marks a real jump.
            m_need = 0;
            m_parser->jumpToUnknownPlace();
            m_packetsSinceJump = 0;
        }
    }
    // An anchor is dropped even when the flag was not set, so it cannot be applied later to bytes
    // from somewhere else.
    m_anchor.reset();

    const auto *input = static_cast<const std::uint8_t *>(bytes);
    std::size_t left = byteCount;
    try {
        while (!stopped()) {
            std::size_t need = 0;
            // Held bytes are topped up only to m_need; once they are used up, the parser reads
            // straight from the caller's memory. Example: a first call with 5 bytes gets a need of
            // 12 from step() and holds them. A second call with 100 bytes adds 7, runs the parser
            // on those 12, and has 93 left.
            if (m_held.size() > 0) {
                if (m_held.size() < m_need) {
                    const std::size_t take = std::min(m_need - m_held.size(), left);
                    m_held.append(input, take);
                    input += take;
                    left -= take;
                    if (m_held.size() < m_need)
                        break;
                }
                const std::size_t used = step(m_held.data(), m_held.size(), need);
                // Queued packets point into m_held, so they must go out before consume() can free
                // these bytes. The other branch flushes for a like reason: its packets point into
                // the caller's buffer.
                flushPackets();
                m_held.consume(used);
                m_position += std::int64_t(used);
                if (stopped() || m_held.size() == 0)
                    continue;
                // What is left must be less than the parser asks for. Otherwise the loop would
                // offer it the same bytes for ever.
                if (need <= m_held.size()) {
                    fail(StatusInvalidFile, QStringLiteral("parser made no progress"));
                    break;
                }
                m_need = need;
            } else {
                if (left == 0)
                    break;
                const std::size_t used = step(input, left, need);
                flushPackets();
                input += used;
                left -= used;
                m_position += std::int64_t(used);
                if (stopped() || left == 0)
                    continue;
                if (need <= left) {
                    fail(StatusInvalidFile, QStringLiteral("parser made no progress"));
                    break;
                }
                m_held.append(input, left);
                m_need = need;
                left = 0;
            }
            // The need can come from a size in the file, so this bounds how far a damaged header
            // can make m_held grow.
            if (m_need > kMaxBoxBuffer + 64) {
                fail(StatusInvalidFile, QStringLiteral("a header of %1 bytes is too large to hold").arg(m_need));
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        m_held.clear();
        fail(StatusInvalidFile, QStringLiteral("out of memory"));
    }
    m_inParse = false;
    // A callback that closed the stream gets success, even if a failure was recorded.
    return m_closed ? NoErr : m_status;
}

// Runs turn() until it stops or the bytes run out. A skip is counted down across calls, so a large
// unwanted chunk passes without being held. On a stop the bytes before i count as used, and `need`
// is measured from i, which is what the core compares with its leftover.
std::size_t SkippingParser::parse(const std::uint8_t *data, std::size_t size, std::int64_t position, std::size_t &need)
{
    std::size_t i = 0;
    while (i < size && !m_core.stopped()) {
        if (m_skip > 0) {
            const auto n = std::size_t(std::min<std::uint64_t>(m_skip, size - i));
            i += n;
            m_skip -= n;
            continue;
        }
        const ParseTurn turned = turn(ParseInput{data + i, size - i, position + std::int64_t(i), need});
        if (turned.stop)
            return i;
        i += turned.taken;
    }
    return i;
}

// Before the stream is ready, a recorded failure is returned in preference to the plain no-data
// status. The outputs are written on success only.
OSStatus ParserCore::seek(std::int64_t packetIndex, std::int64_t &outByteOffset, bool &outIsEstimate)
{
    if (m_closed)
        return StatusIllegalOperation;
    if (!m_parser || !props.ready)
        return m_status != NoErr ? m_status : StatusDataUnavailable;
    if (packetIndex < 0)
        return StatusInvalidPacketOffset;
    std::int64_t offset = 0;
    bool estimate = true;
    std::optional<SeekAnchor> anchor;
    const OSStatus status = m_parser->seek(packetIndex, offset, estimate, anchor);
    if (status != NoErr)
        return status;
    outByteOffset = offset;
    outIsEstimate = estimate;
    // An estimate also clears an older exact anchor, which would otherwise place the next
    // discontinuity at the wrong packet.
    m_anchor = estimate ? std::nullopt : anchor;
    return NoErr;
}

void ParserCore::setFormat(const StreamFormat &format)
{
    props.format = format;
    if (props.formatList.empty())
        props.formatList.push_back(FormatListItem{format, channelLayoutTagFor(format.channelsPerFrame)});
}

void ParserCore::announce(FourCC property)
{
    // Tested for each property, because the listener may close the stream between two
    // announcements of becomeReady().
    if (m_closed)
        return;
    std::uint32_t flags = 0;
    m_listener(m_owner, property, flags);
}

// Takes effect once. The parser must fill props first, since only values present now are
// announced; packets it queues afterwards reach the callback after the ready notice.
void ParserCore::becomeReady()
{
    if (props.ready || stopped())
        return;
    flushPackets();
    m_headerDone = true;
    if (props.fileFormat)
        announce(PropertyFileFormat);
    if (props.format)
        announce(PropertyDataFormat);
    if (!props.formatList.empty())
        announce(PropertyFormatList);
    if (props.magicCookie)
        announce(PropertyMagicCookieData);
    if (props.packetSizeUpperBound)
        announce(PropertyPacketSizeUpperBound);
    if (props.maximumPacketSize)
        announce(PropertyMaximumPacketSize);
    if (props.audioDataPacketCount)
        announce(PropertyAudioDataPacketCount);
    if (props.audioDataByteCount)
        announce(PropertyAudioDataByteCount);
    if (props.bitRate)
        announce(PropertyBitRate);
    if (props.dataOffset)
        announce(PropertyDataOffset);
    // Set before the last announcement so that the listener can call seek() from it, and after the
    // others so that the stream does not read as ready during them.
    props.ready = true;
    announce(PropertyReadyToProducePackets);
}

// Adds a packet to the batch, placed relative to the batch's first byte. Gaps are allowed: 100
// bytes at p and 200 bytes at p + 107 give starts 0 and 107 and a run of 307 bytes. A packet
// before the batch's start would need a negative place, so it begins a new batch.
void ParserCore::packet(const std::uint8_t *bytes, std::uint32_t size, std::uint32_t frames)
{
    if (m_batchCount > 0 && (m_batchConstant || bytes < m_batchStart))
        flushPackets();
    if (m_batchCount == 0) {
        m_batchStart = bytes;
        m_batchEnd = 0;
        m_batchConstant = false;
        m_descriptions.clear();
    }
    const auto start = std::size_t(bytes - m_batchStart);
    m_descriptions.push_back(PacketDescription{std::int64_t(start), frames, size});
    m_batchEnd = std::max(m_batchEnd, start + size);
    ++m_batchCount;
}

void ParserCore::constantPackets(const std::uint8_t *bytes, std::uint32_t size, std::uint32_t count)
{
    if (count == 0)
        return;
    // Constant packets go out without descriptions, which leaves no way to tell the receiver of a
    // gap, so only runs that touch are joined.
    if (m_batchCount > 0 && (!m_batchConstant || bytes != m_batchStart + m_batchEnd))
        flushPackets();
    if (m_batchCount == 0) {
        m_batchStart = bytes;
        m_batchEnd = 0;
        m_batchConstant = true;
    }
    m_batchEnd += size;
    m_batchCount += count;
}

void ParserCore::flushPackets()
{
    if (m_batchCount == 0)
        return;
    const std::uint32_t count = m_batchCount;
    m_batchCount = 0;
    if (m_closed)
        return;
    m_packetsDelivered += count;
    m_packetsSinceJump += count;
    m_packets(std::uint32_t(m_batchEnd), count, m_batchStart, m_batchConstant ? nullptr : m_descriptions.data());
}

// Keeps the first failure, as later ones may only follow from it. Nothing here clears the status
// again.
void ParserCore::fail(OSStatus status, const QString &why)
{
    if (m_status != NoErr)
        return;
    m_status = status;
    logLine(QStringLiteral("AudioFileStream: %1 ('%2')").arg(why, fourCCText(FourCC(status))));
}

} // namespace detail

using detail::ParserCore;

// The hint is not kept: the bytes name the format (see sniff()).
AudioFileStream::AudioFileStream(PropertyListener listener, PacketsCallback packets)
    : m_core(std::make_unique<ParserCore>(*this, std::move(listener), std::move(packets)))
{
}

AudioFileStream::~AudioFileStream() = default;

OSStatus AudioFileStream::open(PropertyListener listener, PacketsCallback packets, FourCC fileTypeHint,
                               std::unique_ptr<AudioFileStream> &out)
{
    if (!listener || !packets)
        return StatusIllegalOperation;
    Q_UNUSED(fileTypeHint);
    out.reset(new AudioFileStream(std::move(listener), std::move(packets)));
    return NoErr;
}

OSStatus AudioFileStream::parseBytes(std::uint32_t byteCount, const void *bytes, bool discontinuity)
{
    return m_core->parseBytes(byteCount, bytes, discontinuity);
}

OSStatus AudioFileStream::seek(std::int64_t packetIndex, std::int64_t &outByteOffset, bool &outIsEstimate)
{
    return m_core->seek(packetIndex, outByteOffset, outIsEstimate);
}

// The core stays until the stream is destroyed, so a callback may close the stream while
// parseBytes() is still running. A second close is an error.
OSStatus AudioFileStream::close()
{
    if (m_core->closed())
        return StatusIllegalOperation;
    m_core->close();
    return NoErr;
}

namespace {

template<typename T>
void putValue(std::vector<std::uint8_t> &out, const T &value)
{
    out.resize(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
}

// The raw bytes of a property's value, as getProperty copies them.
OSStatus propertyBytes(const ParserCore &core, FourCC id, std::vector<std::uint8_t> &out)
{
    const detail::StreamProperties &p = core.props;
    const OSStatus missing = core.missingStatus();
    switch (id) {
    case PropertyReadyToProducePackets:
        putValue(out, std::uint32_t(p.ready ? 1 : 0));
        return NoErr;
    case PropertyFileFormat:
        if (!p.fileFormat)
            return missing;
        putValue(out, *p.fileFormat);
        return NoErr;
    case PropertyDataFormat:
        if (!p.format)
            return missing;
        putValue(out, *p.format);
        return NoErr;
    case PropertyFormatList:
        if (p.formatList.empty())
            return missing;
        out.resize(p.formatList.size() * sizeof(FormatListItem));
        std::memcpy(out.data(), p.formatList.data(), out.size());
        return NoErr;
    case PropertyMagicCookieData:
        if (!p.magicCookie)
            return missing;
        out = *p.magicCookie;
        return NoErr;
    case PropertyDataOffset:
        if (!p.dataOffset)
            return missing;
        putValue(out, *p.dataOffset);
        return NoErr;
    case PropertyAudioDataByteCount:
        if (!p.audioDataByteCount)
            return missing;
        putValue(out, *p.audioDataByteCount);
        return NoErr;
    case PropertyAudioDataPacketCount:
        if (!p.audioDataPacketCount)
            return missing;
        putValue(out, *p.audioDataPacketCount);
        return NoErr;
    case PropertyPacketSizeUpperBound:
        if (!p.packetSizeUpperBound)
            return missing;
        putValue(out, *p.packetSizeUpperBound);
        return NoErr;
    case PropertyMaximumPacketSize:
        if (!p.maximumPacketSize)
            return missing;
        putValue(out, *p.maximumPacketSize);
        return NoErr;
    case PropertyBitRate:
        if (!p.bitRate)
            return missing;
        putValue(out, *p.bitRate);
        return NoErr;
    default:
        return StatusUnsupportedProperty;
    }
}

} // namespace

OSStatus AudioFileStream::getPropertyInfo(FourCC propertyID, std::uint32_t *outSize, bool *outWritable) const
{
    std::vector<std::uint8_t> value;
    const OSStatus status = propertyBytes(*m_core, propertyID, value);
    if (status != NoErr)
        return status;
    if (outSize)
        *outSize = std::uint32_t(value.size());
    if (outWritable)
        *outWritable = false;
    return NoErr;
}

// `ioSize` is the room on entry and the bytes written on return. The data offset takes 8 bytes:
// room for 4 gives StatusBadPropertySize and leaves ioSize alone, room for 16 sets it to 8. A null
// outData passes only when the value is empty.
OSStatus AudioFileStream::getProperty(FourCC propertyID, std::uint32_t &ioSize, void *outData) const
{
    std::vector<std::uint8_t> value;
    const OSStatus status = propertyBytes(*m_core, propertyID, value);
    if (status != NoErr)
        return status;
    if (ioSize < value.size() || (outData == nullptr && !value.empty()))
        return StatusBadPropertySize;
    if (!value.empty())
        std::memcpy(outData, value.data(), value.size());
    ioSize = std::uint32_t(value.size());
    return NoErr;
}

// These return copies of what the parser has stored so far. A value can be there before the stream
// is ready; an empty optional means that it has not been found.
bool AudioFileStream::isReadyToProducePackets() const { return m_core->props.ready; }
std::optional<FourCC> AudioFileStream::fileFormat() const { return m_core->props.fileFormat; }
std::optional<StreamFormat> AudioFileStream::dataFormat() const { return m_core->props.format; }
std::vector<FormatListItem> AudioFileStream::formatList() const { return m_core->props.formatList; }
std::optional<std::vector<std::uint8_t>> AudioFileStream::magicCookie() const { return m_core->props.magicCookie; }
std::optional<std::int64_t> AudioFileStream::dataOffset() const { return m_core->props.dataOffset; }
std::optional<std::uint64_t> AudioFileStream::audioDataByteCount() const { return m_core->props.audioDataByteCount; }
std::optional<std::uint64_t> AudioFileStream::audioDataPacketCount() const { return m_core->props.audioDataPacketCount; }
std::optional<std::uint32_t> AudioFileStream::packetSizeUpperBound() const { return m_core->props.packetSizeUpperBound; }
std::optional<std::uint32_t> AudioFileStream::maximumPacketSize() const { return m_core->props.maximumPacketSize; }
std::optional<std::uint32_t> AudioFileStream::bitRate() const { return m_core->props.bitRate; }

} // namespace tunelo::audio
