// MPEG audio (layers I-III of MPEG-1, 2 and 2.5) and AAC in ADTS: streams of self-describing
// frames, with ID3 tags around them and, for MPEG layer III, a Xing/Info or VBRI frame first.

#include "AudioFileStreamInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tunelo::audio::detail {

namespace {

// Where no header is found this far into the bytes (beyond tags), the stream is not one of ours.
constexpr std::uint64_t kLeadingGarbageLimit = 128 * 1024;
// The largest raw AAC frame an ADTS header can describe (13-bit length, 7-byte header).
constexpr std::uint32_t kMaxAdtsPayload = 8191 - 7;

enum class Kind { Mpeg, Adts };

struct FrameHeader {
    Kind kind = Kind::Mpeg;
    std::uint32_t key = 0; // the fields that stay the same from frame to frame
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frameBytes = 0;
    std::uint32_t framesPerPacket = 0;
    // MPEG audio
    int version = 0; // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer = 0;
    std::uint32_t bitRate = 0;
    bool crc = false;
    // ADTS
    std::uint32_t headerBytes = 0;
    std::uint32_t profile = 0;
    std::uint32_t sampleRateIndex = 0;
    std::uint32_t channelConfiguration = 0;
    std::uint32_t blocks = 1;
};

constexpr std::uint16_t kBitRates[2][3][15] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr std::uint32_t kMpegSampleRates[3] = {44100, 48000, 32000};
constexpr std::uint32_t kAdtsSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                22050, 16000, 12000, 11025, 8000, 7350};

std::uint32_t mpegFrameBytes(int version, int layer, std::uint32_t kbps, std::uint32_t sampleRate, bool padding)
{
    const std::uint32_t bps = kbps * 1000;
    if (layer == 1)
        return (12 * bps / sampleRate + (padding ? 1 : 0)) * 4;
    const std::uint32_t factor = layer == 3 && version != 0 ? 72 : 144;
    return factor * bps / sampleRate + (padding ? 1 : 0);
}

bool parseMpegHeader(const std::uint8_t *p, FrameHeader &h)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitRateIndex = p[2] >> 4;
    const int sampleRateIndex = (p[2] >> 2) & 3;
    // Reserved values, and free format (index 0), whose frame size no header tells.
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3
        || (p[3] & 3) == 2)
        return false;
    h.kind = Kind::Mpeg;
    h.version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    h.layer = 4 - layerBits;
    h.crc = (p[1] & 1) == 0;
    h.bitRate = kBitRates[h.version == 0 ? 0 : 1][h.layer - 1][bitRateIndex];
    h.sampleRate = kMpegSampleRates[sampleRateIndex] >> h.version;
    const bool mono = (p[3] >> 6) == 3;
    h.channels = mono ? 1 : 2;
    h.frameBytes = mpegFrameBytes(h.version, h.layer, h.bitRate, h.sampleRate, (p[2] >> 1) & 1);
    h.framesPerPacket = h.layer == 1 ? 384 : h.layer == 2 || h.version == 0 ? 1152 : 576;
    h.key = (std::uint32_t(versionBits) << 8) | (std::uint32_t(layerBits) << 6) | (std::uint32_t(sampleRateIndex) << 4)
        | (mono ? 1u : 0u);
    return h.frameBytes > 4;
}

bool parseAdtsHeader(const std::uint8_t *p, FrameHeader &h)
{
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return false;
    h.kind = Kind::Adts;
    h.crc = (p[1] & 1) == 0;
    h.profile = p[2] >> 6;
    h.sampleRateIndex = (p[2] >> 2) & 0xF;
    h.channelConfiguration = ((p[2] & 1) << 2) | (p[3] >> 6);
    h.frameBytes = (std::uint32_t(p[3] & 3) << 11) | (std::uint32_t(p[4]) << 3) | (p[5] >> 5);
    h.blocks = (p[6] & 3) + 1u;
    // With a CRC: the positions of blocks 2.. and the header's CRC, each 16 bits.
    h.headerBytes = 7 + (h.crc ? 2 * h.blocks : 0);
    if (h.profile == 3 || h.sampleRateIndex > 12 || h.frameBytes <= h.headerBytes + (h.crc ? 2 * (h.blocks - 1) : 0))
        return false;
    h.sampleRate = kAdtsSampleRates[h.sampleRateIndex];
    h.channels = h.channelConfiguration == 7 ? 8 : h.channelConfiguration;
    h.framesPerPacket = 1024;
    h.key = (h.profile << 8) | (h.sampleRateIndex << 4) | h.channelConfiguration;
    return true;
}

bool parseHeader(Kind kind, const std::uint8_t *p, FrameHeader &h)
{
    return kind == Kind::Mpeg ? parseMpegHeader(p, h) : parseAdtsHeader(p, h);
}

std::size_t headerPrefix(Kind kind) { return kind == Kind::Mpeg ? 4 : 7; }

// The size of an ID3v2 tag starting at p (10 bytes available), or nothing if it is not one.
std::optional<std::uint64_t> id3TagSize(const std::uint8_t *p)
{
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF)
        return std::nullopt;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
        return std::nullopt; // the size is four 7-bit bytes
    const std::uint64_t size = (std::uint64_t(p[6]) << 21) | (std::uint64_t(p[7]) << 14) | (std::uint64_t(p[8]) << 7) | p[9];
    const bool footer = p[3] >= 4 && (p[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

struct VbrInfo {
    bool present = false;
    bool cbr = false; // an Info frame: LAME's mark of a constant bit rate
    std::optional<std::uint32_t> frames;
    std::optional<std::uint32_t> bytes; // from the start of this frame
    bool hasToc = false;
    std::array<std::uint8_t, 100> toc{};
    std::uint32_t frameBytes = 0;
};

VbrInfo findVbrInfo(const std::uint8_t *frame, const FrameHeader &h)
{
    VbrInfo info;
    if (h.layer != 3)
        return info;
    const std::uint32_t sideInfo = h.version == 0 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    const std::uint32_t at = 4 + (h.crc ? 2 : 0) + sideInfo;
    const std::uint8_t *end = frame + h.frameBytes;
    if (at + 8 <= h.frameBytes && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0)) {
        info.present = true;
        info.cbr = frame[at] == 'I';
        info.frameBytes = h.frameBytes;
        const std::uint32_t flags = be32(frame + at + 4);
        const std::uint8_t *q = frame + at + 8;
        if ((flags & 1) && q + 4 <= end) {
            info.frames = be32(q);
            q += 4;
        }
        if ((flags & 2) && q + 4 <= end) {
            info.bytes = be32(q);
            q += 4;
        }
        if ((flags & 4) && q + 100 <= end) {
            std::memcpy(info.toc.data(), q, 100);
            info.hasToc = true;
        }
        return info;
    }
    // Fraunhofer's VBRI header sits 32 bytes after the header, whatever the channel mode.
    if (36 + 18 <= h.frameBytes && std::memcmp(frame + 36, "VBRI", 4) == 0) {
        info.present = true;
        info.frameBytes = h.frameBytes;
        info.bytes = be32(frame + 36 + 10);
        info.frames = be32(frame + 36 + 14);
    }
    return info;
}

class MpegParser final : public FormatParser {
public:
    using FormatParser::FormatParser;

    std::size_t parse(const std::uint8_t *data, std::size_t size, std::int64_t position, std::size_t &need) override
    {
        std::size_t i = 0;
        while (i < size && !m_core.stopped()) {
            if (m_skip > 0) {
                const auto n = std::size_t(std::min<std::uint64_t>(m_skip, size - i));
                i += n;
                m_skip -= n;
                continue;
            }
            const std::uint8_t *p = data + i;
            const std::size_t avail = size - i;
            if (avail < 4) {
                need = 4;
                return i;
            }
            if (p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
                if (avail < 10) {
                    need = 10;
                    return i;
                }
                if (const auto tag = id3TagSize(p)) {
                    m_skip = *tag;
                    continue;
                }
            }
            if (m_locked) {
                if (p[0] == 'T' && p[1] == 'A' && p[2] == 'G') {
                    m_skip = 128; // ID3v1, at the end
                    continue;
                }
                if (avail < headerPrefix(m_kind)) {
                    need = headerPrefix(m_kind);
                    return i;
                }
                FrameHeader h;
                if (!parseHeader(m_kind, p, h) || h.key != m_key) {
                    m_locked = false;
                    continue;
                }
                if (avail < h.frameBytes) {
                    need = h.frameBytes;
                    return i;
                }
                deliver(p, h);
                i += h.frameBytes;
                continue;
            }

            // Looking for a frame whose header a second header, right after it, confirms.
            if (p[0] != 0xFF) {
                const std::size_t next = nextCandidate(data, i + 1, size);
                if (!countGarbage(next - i))
                    return next;
                i = next;
                continue;
            }
            FrameHeader h;
            bool candidate = false;
            const bool adtsLike = (p[1] & 0xF6) == 0xF0;
            if (adtsLike && (!m_known || m_kind == Kind::Adts)) {
                if (avail < 7) {
                    need = 7;
                    return i;
                }
                candidate = parseAdtsHeader(p, h);
            } else if (!adtsLike && (!m_known || m_kind == Kind::Mpeg)) {
                candidate = parseMpegHeader(p, h);
            }
            if (candidate && m_known && h.key != m_key)
                candidate = false;
            if (!candidate) {
                if (!countGarbage(1))
                    return i + 1;
                ++i;
                continue;
            }
            const std::size_t confirmEnd = h.frameBytes + headerPrefix(h.kind);
            if (avail < confirmEnd) {
                need = confirmEnd;
                return i;
            }
            FrameHeader following;
            if (!parseHeader(h.kind, p + h.frameBytes, following) || following.key != h.key) {
                if (!countGarbage(1))
                    return i + 1;
                ++i;
                continue;
            }
            m_locked = true;
            if (!m_known && firstFrame(p, h, following, position + std::int64_t(i)))
                i += h.frameBytes; // the Xing/Info/VBRI frame carries no audio
        }
        return i;
    }

    OSStatus seek(std::int64_t packetIndex, std::int64_t &offset, bool &estimate, std::optional<SeekAnchor> &anchor) override
    {
        const auto &props = m_core.props;
        if (props.audioDataPacketCount && std::uint64_t(packetIndex) >= *props.audioDataPacketCount)
            return StatusInvalidPacketOffset;
        // Frames that have all had one size (no padding, one bit rate) place any frame exactly.
        if (m_framesSeen > 0 && !m_sizesVary && (!m_vbr.present || m_vbr.cbr)) {
            offset = packetIndex * std::int64_t(m_firstSize);
            estimate = false;
            anchor = SeekAnchor{*props.dataOffset + offset, packetIndex};
            return NoErr;
        }
        estimate = true;
        if (m_vbr.hasToc && !m_vbr.cbr && m_vbr.frames && *m_vbr.frames > 0 && m_vbr.bytes) {
            const double percent = std::min(99.999, 100.0 * double(packetIndex) / double(*m_vbr.frames));
            const int at = int(percent);
            const double from = at == 0 ? 0.0 : m_vbr.toc[std::size_t(at)];
            const double to = at < 99 ? m_vbr.toc[std::size_t(at) + 1] : 256.0;
            const double scaled = from + (to - from) * (percent - at);
            const double bytes = scaled / 256.0 * double(*m_vbr.bytes) - double(m_vbr.frameBytes);
            offset = std::max<std::int64_t>(0, std::int64_t(bytes));
            return NoErr;
        }
        double average = 0.0;
        if (props.audioDataByteCount && props.audioDataPacketCount && *props.audioDataPacketCount > 0)
            average = double(*props.audioDataByteCount) / double(*props.audioDataPacketCount);
        else if (m_framesSeen > 0)
            average = double(m_bytesSeen) / double(m_framesSeen);
        else
            average = m_first.frameBytes;
        offset = std::int64_t(std::llround(average * double(packetIndex)));
        return NoErr;
    }

    // An exact offset is a frame's start: that frame needs no second header to vouch for it
    // (the last frame has none). Should it not be one, the search starts there.
    void jumpTo(const SeekAnchor &) override
    {
        m_locked = true;
        m_skip = 0;
    }

    void jumpToUnknownPlace() override
    {
        m_locked = false;
        m_skip = 0;
    }

private:
    // The next offset at or after `from` where a frame or a tag may start.
    static std::size_t nextCandidate(const std::uint8_t *data, std::size_t from, std::size_t size)
    {
        for (std::size_t j = from; j < size; ++j) {
            if (data[j] == 0xFF || data[j] == 'I')
                return j;
        }
        return size;
    }

    bool countGarbage(std::size_t bytes)
    {
        if (m_known)
            return true;
        m_garbage += bytes;
        if (m_garbage > kLeadingGarbageLimit) {
            m_core.fail(StatusUnsupportedFileType, QStringLiteral("no MPEG audio or ADTS frame in the first %1 bytes").arg(m_garbage));
            return false;
        }
        return true;
    }

    // Sets the stream's properties from its first frame. True when that frame is the VBR
    // information frame, which is not audio.
    bool firstFrame(const std::uint8_t *p, const FrameHeader &h, const FrameHeader &following, std::int64_t position)
    {
        m_known = true;
        m_kind = h.kind;
        m_key = h.key;
        m_first = h;
        auto &props = m_core.props;
        StreamFormat format;
        format.sampleRate = h.sampleRate;
        format.framesPerPacket = h.framesPerPacket;
        format.channelsPerFrame = h.channels;
        if (h.kind == Kind::Adts) {
            const std::uint32_t objectType = h.profile + 1;
            format.formatID = FormatMPEG4AAC;
            format.formatFlags = objectType;
            // The AAC configuration a decoder of raw frames needs, from the ADTS header.
            props.magicCookie = std::vector<std::uint8_t>{
                std::uint8_t((objectType << 3) | (h.sampleRateIndex >> 1)),
                std::uint8_t(((h.sampleRateIndex & 1) << 7) | (h.channelConfiguration << 3))};
            props.fileFormat = FileTypeAAC_ADTS;
            // A header can describe frames of 8 KB, twenty times what a stream at 128 kbit/s
            // uses, and a streamer sizes its buffers from the bound: from that, seconds of audio
            // would have to arrive before the first sound. The bound follows the stream instead,
            // room for three frames like the larger of the first two; the maximum stays what a
            // header can describe, for the larger frames of a louder passage.
            const std::uint32_t larger = std::max(h.frameBytes - h.headerBytes, following.frameBytes - following.headerBytes);
            props.packetSizeUpperBound = std::min(kMaxAdtsPayload, 3 * larger);
            props.maximumPacketSize = kMaxAdtsPayload;
            props.dataOffset = position;
            m_core.setFormat(format);
            m_core.becomeReady();
            return false;
        }
        format.formatID = h.layer == 1 ? FormatMPEGLayer1 : h.layer == 2 ? FormatMPEGLayer2 : FormatMPEGLayer3;
        props.fileFormat = h.layer == 1 ? FileTypeMP1 : h.layer == 2 ? FileTypeMP2 : FileTypeMP3;
        const std::uint32_t largest = mpegFrameBytes(h.version, h.layer, kBitRates[h.version == 0 ? 0 : 1][h.layer - 1][14],
                                                     h.sampleRate, true);
        props.packetSizeUpperBound = largest;
        props.maximumPacketSize = largest;
        props.bitRate = h.bitRate * 1000;
        m_vbr = findVbrInfo(p, h);
        if (m_vbr.present) {
            if (m_vbr.frames && *m_vbr.frames > 0)
                props.audioDataPacketCount = *m_vbr.frames;
            // The count includes this frame, which the audio data does not.
            if (m_vbr.bytes && *m_vbr.bytes > m_vbr.frameBytes)
                props.audioDataByteCount = *m_vbr.bytes - m_vbr.frameBytes;
            if (props.audioDataByteCount && props.audioDataPacketCount) {
                const double seconds = double(*props.audioDataPacketCount) * h.framesPerPacket / h.sampleRate;
                props.bitRate = std::uint32_t(std::min(4.0e9, double(*props.audioDataByteCount) * 8.0 / seconds));
            }
            position += h.frameBytes;
        }
        props.dataOffset = position;
        m_core.setFormat(format);
        m_core.becomeReady();
        return m_vbr.present;
    }

    void deliver(const std::uint8_t *p, const FrameHeader &h)
    {
        if (m_framesSeen == 0)
            m_firstSize = h.frameBytes;
        else if (h.frameBytes != m_firstSize)
            m_sizesVary = true;
        ++m_framesSeen;
        m_bytesSeen += h.frameBytes;
        if (h.kind == Kind::Mpeg) {
            m_core.packet(p, h.frameBytes);
            return;
        }
        const std::uint8_t *payload = p + h.headerBytes;
        const std::uint32_t payloadBytes = h.frameBytes - h.headerBytes;
        if (h.blocks == 1 || !h.crc) {
            // Several blocks without a CRC cannot be told apart without decoding: they go out as
            // one packet, which is how such (rare) frames reach any decoder.
            m_core.packet(payload, payloadBytes);
            return;
        }
        // Block positions are counted from the first block; each block ends in a 16-bit CRC.
        std::uint32_t start = 0;
        for (std::uint32_t b = 0; b < h.blocks; ++b) {
            const std::uint32_t end = b + 1 < h.blocks ? be16(p + 7 + 2 * b) : payloadBytes;
            if (end > payloadBytes || end < start + 3)
                return; // a damaged frame: left out
            m_core.packet(payload + start, end - start - 2);
            start = end;
        }
    }

    bool m_known = false;  // the first frame has been found and announced
    bool m_locked = false; // the next bytes are the next frame
    Kind m_kind = Kind::Mpeg;
    std::uint32_t m_key = 0;
    FrameHeader m_first;
    VbrInfo m_vbr;
    std::uint64_t m_skip = 0;
    std::uint64_t m_garbage = 0;
    std::uint64_t m_framesSeen = 0;
    std::uint64_t m_bytesSeen = 0;
    std::uint32_t m_firstSize = 0;
    bool m_sizesVary = false;
};

} // namespace

std::unique_ptr<FormatParser> makeMpegParser(ParserCore &core)
{
    return std::make_unique<MpegParser>(core);
}

} // namespace tunelo::audio::detail
