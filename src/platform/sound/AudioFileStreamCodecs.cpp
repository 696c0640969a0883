// The decoder set-up that MP4, CAF and ADTS share: AAC configurations and their format lists,
// MPEG-4 ES descriptors, Apple Lossless cookies.

#include "AudioFileStreamInternal.h"

#include <cstring>

namespace tunelo::audio::detail {

namespace {

// Turns codec set-up bytes into stream formats and cookies. For AAC, parseEsDescriptor digs the
// decoder configuration out of nested descriptors, parseAacConfig reads such a configuration bit
// by bit, and announceAacFormat writes the result into the core's properties. For Apple Lossless,
// alacCookie brings the input to one 36-byte layout, the only size alacFormat accepts. The bit
// reader stops at the end of its bytes and remembers the overrun, so a run of fields can be read
// first and checked once. Refused input comes back as nullopt, before any shared state is touched.
class BitReader {
public:
    BitReader(const std::uint8_t *bytes, std::size_t size) : m_bytes(bytes), m_size(size * 8) {}

    std::uint32_t read(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_at >= m_size) {
                m_overrun = true;
                // The bits gathered so far are dropped. A zero can also be a real value, so only
                // overrun() tells the two apart.
                return 0;
            }
            // Most significant bit first: at bit 9 this takes byte 1 shifted right by 6.
            value = (value << 1) | ((m_bytes[m_at / 8] >> (7 - m_at % 8)) & 1u);
            ++m_at;
        }
        return value;
    }

    void skip(std::size_t count)
    {
        // m_at never passes m_size, so the subtraction cannot wrap, whereas m_at + count could.
        if (count > m_size - m_at) {
            m_overrun = true;
            m_at = m_size;
            return;
        }
        m_at += count;
    }

    // The outer % 8 makes an aligned position skip nothing: bit 13 skips 3, bit 16 skips 0.
    void alignToByte() { skip((8 - m_at % 8) % 8); }
    std::size_t left() const { return m_size - m_at; }
    bool overrun() const { return m_overrun; }

private:
    const std::uint8_t *m_bytes;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_overrun = false;
};

constexpr std::uint32_t kAacSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000, 7350};

std::uint32_t readObjectType(BitReader &bits)
{
    const std::uint32_t type = bits.read(5);
    // 31 is an escape to six more bits: 31 followed by 10 gives type 42.
    return type == 31 ? 32 + bits.read(6) : type;
}

std::uint32_t readSampleRate(BitReader &bits)
{
    const std::uint32_t index = bits.read(4);
    if (index == 15)
        return bits.read(24);
    // Indexes 13 and 14 have no rate and give 0, which parseAacConfig refuses as a core rate.
    return index < 13 ? kAacSampleRates[index] : 0;
}

// The channels a program config element lays out (channel configuration 0).
std::uint32_t programConfigChannels(BitReader &bits)
{
    bits.read(4 + 2 + 4); // element instance tag, object type, sampling frequency index
    const std::uint32_t front = bits.read(4), side = bits.read(4), back = bits.read(4);
    const std::uint32_t lfe = bits.read(2), assoc = bits.read(3), cc = bits.read(4);
    if (bits.read(1))
        bits.read(4); // mono mixdown
    if (bits.read(1))
        bits.read(4); // stereo mixdown
    if (bits.read(1))
        bits.read(3); // matrix mixdown
    std::uint32_t channels = 0;
    for (std::uint32_t i = 0; i < front + side + back; ++i) {
        // A set bit marks a channel pair, a clear one a single channel; the four bits after it are
        // the element's tag.
        channels += bits.read(1) ? 2 : 1;
        bits.read(4);
    }
    channels += lfe;
    // Associated data and coupling elements add no output channels, but their bits must be passed
    // to reach what follows.
    bits.skip(4 * std::size_t(lfe) + 4 * std::size_t(assoc) + 5 * std::size_t(cc));
    // Alignment counts from the first byte of the whole configuration, where the reader began, not
    // from the start of this element.
    bits.alignToByte();
    bits.skip(8 * std::size_t(bits.read(8))); // comment
    return channels;
}

bool hasGeneralAudioConfig(std::uint32_t type)
{
    switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23:
        return true;
    default:
        return false;
    }
}

// The descriptor length of MPEG-4 systems: up to four bytes of seven bits.
bool readDescriptorHeader(const std::uint8_t *p, std::size_t size, std::size_t &at, std::uint8_t &tag, std::size_t &length)
{
    if (at >= size)
        return false;
    tag = p[at++];
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= size)
            return false;
        const std::uint8_t b = p[at++];
        // Seven bits per byte, high part first: 80 80 80 22 (hex) gives 34, the same as a lone 22.
        length = (length << 7) | (b & 0x7F);
        // A length is accepted only if it fits in what remains, so callers may add it to `at`
        // without leaving the buffer. A fourth byte that still has its top bit set fails.
        if (!(b & 0x80))
            return length <= size - at;
    }
    return false;
}

std::optional<EsDescriptorInfo> decoderConfigDescriptor(const std::uint8_t *p, std::size_t size)
{
    // The fixed fields take 13 bytes, the first being the object type indication; nested
    // descriptors start after them.
    if (size < 13)
        return std::nullopt;
    EsDescriptorInfo info;
    info.objectTypeIndication = p[0];
    std::size_t at = 13;
    while (at < size) {
        std::uint8_t tag = 0;
        std::size_t length = 0;
        // A damaged nested descriptor isn't fatal: the object type is still returned, with an
        // empty decoderConfig.
        if (!readDescriptorHeader(p, size, at, tag, length))
            break;
        if (tag == 0x05) {
            info.decoderConfig.assign(p + at, p + at + length);
            break;
        }
        at += length;
    }
    return info;
}

} // namespace

std::optional<AacConfig> parseAacConfig(const std::uint8_t *bytes, std::size_t size)
{
    // Even the shortest form needs 13 bits. For example, 12 10 (hex) reads as type 2, rate index 4
    // (44100) and channel configuration 2.
    if (size < 2)
        return std::nullopt;
    BitReader bits(bytes, size);
    AacConfig config;
    config.objectType = readObjectType(bits);
    config.sampleRate = readSampleRate(bits);
    std::uint32_t channelConfiguration = bits.read(4);
    bool explicitExtension = false;
    if (config.objectType == 5 || config.objectType == 29) {
        explicitExtension = true;
        config.sbr = true;
        config.ps = config.objectType == 29;
        config.extensionSampleRate = readSampleRate(bits);
        // The type read first only signalled the extension. The core's own type replaces it, so ps
        // has to be set before this line.
        config.objectType = readObjectType(bits);
        if (config.objectType == 22)
            bits.read(4);
    }
    // One check covers the reads above, since those past the end gave zeros.
    if (bits.overrun() || config.sampleRate == 0 || config.objectType == 0)
        return std::nullopt;
    if (hasGeneralAudioConfig(config.objectType)) {
        if (bits.read(1))
            config.framesPerPacket = 960;
        if (bits.read(1))
            bits.read(14); // core coder delay
        // Kept for later, because the channel layout and layer number come between this flag and
        // the fields it governs.
        const bool extensionFlag = bits.read(1);
        if (channelConfiguration == 0)
            config.channels = programConfigChannels(bits);
        if (config.objectType == 6 || config.objectType == 20)
            bits.read(3);
        if (extensionFlag) {
            if (config.objectType == 22)
                bits.read(5 + 11);
            if (config.objectType == 17 || config.objectType == 19 || config.objectType == 20 || config.objectType == 23)
                bits.read(3);
            bits.read(1);
        }
        if (config.objectType >= 17 && config.objectType <= 27) {
            const std::uint32_t epConfig = bits.read(2);
            if (epConfig >= 2)
                explicitExtension = true; // error protection set-up follows; no extension after it
        }
        if (bits.overrun())
            return std::nullopt;
    }
    switch (channelConfiguration) {
    case 0:
        // Keeps the count from the program config element. Types that skipped that branch still
        // have 0 and are refused below.
        break;
    case 1: case 2: case 3: case 4: case 5: case 6:
        config.channels = channelConfiguration;
        break;
    case 7: case 12: case 14:
        config.channels = 8;
        break;
    case 11:
        config.channels = 7;
        break;
    default:
        return std::nullopt;
    }
    // A program config element can add up to 93 channels (45 pairs and 3 LFE), so the count needs
    // a ceiling.
    if (config.channels == 0 || config.channels > 64)
        return std::nullopt;
    // Backward-compatible signalling of SBR and PS after the core configuration.
    if (!explicitExtension && hasGeneralAudioConfig(config.objectType) && bits.left() >= 16 && bits.read(11) == 0x2B7) {
        // The 11-bit sync word and this 5-bit type make up the 16 bits required above: 56 E5 (hex)
        // is 0x2B7 followed by type 5.
        if (readObjectType(bits) == 5 && bits.read(1) == 1 && !bits.overrun()) {
            config.sbr = true;
            config.extensionSampleRate = readSampleRate(bits);
            // Needs 11 sync bits and one flag. A shorter tail leaves ps false and doesn't fail the
            // configuration.
            if (bits.left() >= 12 && bits.read(11) == 0x548 && bits.read(1) == 1)
                config.ps = true;
        }
    }
    // Covers SBR signalled with a reserved rate index. The core rate has at most 24 bits, so
    // doubling it cannot overflow.
    if (config.sbr && config.extensionSampleRate == 0)
        config.extensionSampleRate = config.sampleRate * 2;
    return config;
}

void announceAacFormat(ParserCore &core, const AacConfig &config, const std::vector<std::uint8_t> &cookie)
{
    StreamFormat plain;
    plain.sampleRate = config.sampleRate;
    plain.formatID = FormatMPEG4AAC;
    plain.formatFlags = config.objectType;
    plain.framesPerPacket = config.framesPerPacket;
    plain.channelsPerFrame = config.channels;
    std::vector<FormatListItem> list;
    if (config.sbr) {
        StreamFormat he = plain;
        he.sampleRate = config.extensionSampleRate;
        // Rate and frame count double together, so a packet lasts as long as in the core format:
        // 1024 frames at 22050 Hz become 2048 at 44100 Hz.
        he.framesPerPacket = config.framesPerPacket * 2;
        if (config.ps) {
            // Copied before `he` gets its own ID and flags. Parametric stereo makes two channels
            // from the core's, while the `he` entry keeps the core's count.
            StreamFormat v2 = he;
            v2.formatID = FormatMPEG4AAC_HE_V2;
            v2.formatFlags = 29;
            v2.channelsPerFrame = 2;
            list.push_back(FormatListItem{v2, channelLayoutTagFor(2)});
        }
        he.formatID = FormatMPEG4AAC_HE;
        he.formatFlags = 5;
        list.push_back(FormatListItem{he, channelLayoutTagFor(he.channelsPerFrame)});
    }
    list.push_back(FormatListItem{plain, channelLayoutTagFor(plain.channelsPerFrame)});
    core.props.formatList = std::move(list);
    core.props.magicCookie = cookie;
    // Must follow the list assignment: setFormat puts in a one-item list when none has been set.
    // The data format is the core one, even with SBR.
    core.setFormat(plain);
}

std::optional<EsDescriptorInfo> parseEsDescriptor(const std::uint8_t *bytes, std::size_t size)
{
    std::size_t at = 0;
    std::uint8_t tag = 0;
    std::size_t length = 0;
    if (!readDescriptorHeader(bytes, size, at, tag, length))
        return std::nullopt;
    // Also accepts a bare decoder config descriptor, without the ES descriptor around it.
    if (tag == 0x04)
        return decoderConfigDescriptor(bytes + at, length);
    if (tag != 0x03 || length < 3)
        return std::nullopt;
    const std::size_t end = at + length;
    const std::uint8_t flags = bytes[at + 2];
    at += 3;
    if (flags & 0x80)
        at += 2; // depends on ES id
    if (flags & 0x40) {
        // The optional field before this may have moved `at` past the end, so it is checked before
        // the URL length byte is read.
        if (at >= end)
            return std::nullopt;
        at += 1 + std::size_t(bytes[at]); // URL
    }
    if (flags & 0x20)
        at += 2; // OCR ES id
    // If the optional fields overran the descriptor, the loop doesn't run and the result is
    // nullopt.
    while (at < end) {
        if (!readDescriptorHeader(bytes, end, at, tag, length))
            return std::nullopt;
        if (tag == 0x04)
            return decoderConfigDescriptor(bytes + at, length);
        at += length;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> alacCookie(const std::uint8_t *bytes, std::size_t size)
{
    constexpr std::size_t kAtom = 36;
    // As atoms: the 'alac' atom alone, or after others (a CAF cookie starts with 'frma').
    for (std::size_t at = 0; at + 8 <= size;) {
        const std::uint32_t atomSize = be32(bytes + at);
        // A size under 8 could not cover its own header, and 0 would loop forever. A bare
        // configuration usually stops here too, as its first word is a frame length such as 4096.
        if (atomSize < 8 || atomSize > size - at)
            break;
        if (atomSize == kAtom && std::memcmp(bytes + at + 4, "alac", 4) == 0)
            return std::vector<std::uint8_t>(bytes + at, bytes + at + kAtom);
        at += atomSize;
    }
    if (size == 24) {
        // Size, type and four zero bytes of version and flags make 12 bytes, and the 24 given
        // bring the atom to 36.
        std::vector<std::uint8_t> atom = {0, 0, 0, std::uint8_t(kAtom), 'a', 'l', 'a', 'c', 0, 0, 0, 0};
        atom.insert(atom.end(), bytes, bytes + size);
        return atom;
    }
    return std::nullopt;
}

std::optional<StreamFormat> alacFormat(const std::vector<std::uint8_t> &cookie)
{
    if (cookie.size() != 36)
        return std::nullopt;
    // Skips the 12-byte atom header, so the offsets below count from the bare configuration.
    const std::uint8_t *config = cookie.data() + 12;
    const std::uint32_t frameLength = be32(config);
    const std::uint32_t bitDepth = config[5];
    const std::uint32_t channels = config[9];
    const std::uint32_t sampleRate = be32(config + 20);
    std::uint32_t flags = 0;
    switch (bitDepth) {
    case 16: flags = AppleLosslessFormatFlag16BitSourceData; break;
    case 20: flags = AppleLosslessFormatFlag20BitSourceData; break;
    case 24: flags = AppleLosslessFormatFlag24BitSourceData; break;
    case 32: flags = AppleLosslessFormatFlag32BitSourceData; break;
    default: return std::nullopt;
    }
    // Bounds what a damaged cookie can claim: at most 1048576 frames per packet, 8 channels and 4
    // MHz.
    if (frameLength == 0 || frameLength > (1u << 20) || channels == 0 || channels > 8 || sampleRate == 0
        || sampleRate > 4000000)
        return std::nullopt;
    StreamFormat f;
    f.sampleRate = sampleRate;
    f.formatID = FormatAppleLossless;
    f.formatFlags = flags;
    f.framesPerPacket = frameLength;
    f.channelsPerFrame = channels;
    return f;
}

} // namespace tunelo::audio::detail
