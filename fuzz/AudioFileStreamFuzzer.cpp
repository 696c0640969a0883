// Any bytes given to the audio file stream parser, cut into slices whose sizes the input picks,
// under each file-type hint, with a seek or a jump somewhere: a status, never a crash or a hang,
// and the callbacks keep their promises (packets after 'redy', inside the bytes they are given,
// constant-size packets whole).
//
// Input: [hint][slicing][jump] then the file.
#include "AudioFileStream.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace tunelo::audio;

namespace {

const FourCC kHints[] = {0,           FileTypeMP3,  FileTypeMP2,   FileTypeMP1, FileTypeAAC_ADTS, FileTypeWAVE,
                         FileTypeAIFF, FileTypeAIFC, FileTypeCAF,  FileTypeMPEG4, FileTypeM4A,    fourCC("zzzz")};

const FourCC kProperties[] = {PropertyReadyToProducePackets, PropertyFileFormat,        PropertyDataFormat,
                              PropertyFormatList,            PropertyMagicCookieData,   PropertyDataOffset,
                              PropertyAudioDataByteCount,    PropertyAudioDataPacketCount, PropertyPacketSizeUpperBound,
                              PropertyMaximumPacketSize,     PropertyBitRate};

// Being volatile, it forces every store to happen, so the compiler can't drop the reads that
// `touch` feeds into it.
volatile std::uint8_t g_sink;

// Reads the first and last byte of a range, so a memory checker can catch a range that leaves its
// buffer. The size must not be 0, since `size - 1` would wrap; the packet callback rejects zero
// sizes before each call.
void touch(const void *bytes, std::uint32_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    g_sink = std::uint8_t(p[0] ^ p[size - 1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Exactly three bytes pass: the file is then empty, the loop is skipped, and the stream is
    // just opened and closed.
    if (size < 3)
        return 0;
    const FourCC hint = kHints[data[0] % std::size(kHints)];
    const std::uint8_t slicing = data[1];
    const std::uint8_t jump = data[2];
    data += 3;
    size -= 3;

    std::optional<StreamFormat> format;
    bool ready = false;
    std::vector<std::uint8_t> value;
    auto listener = [&](AudioFileStream &stream, FourCC id, std::uint32_t &) {
        if (ready)
            std::abort(); // nothing after 'redy'
        for (FourCC property : kProperties) {
            std::uint32_t infoSize = 0;
            if (stream.getPropertyInfo(property, &infoSize, nullptr) != NoErr)
                continue;
            // One byte more than reported is offered, so the parser has to shrink `ioSize` to the
            // size it announced, and the buffer exists even for an empty property.
            value.assign(infoSize + 1, 0);
            std::uint32_t ioSize = infoSize + 1;
            if (stream.getProperty(property, ioSize, value.data()) != NoErr || ioSize != infoSize)
                std::abort();
        }
        if (id == PropertyDataFormat)
            format = stream.dataFormat();
        // Set only after the checks above, so the 'redy' call itself passes and the next property
        // call aborts.
        if (id == PropertyReadyToProducePackets)
            ready = true;
    };
    auto packets = [&](std::uint32_t n, std::uint32_t count, const void *bytes, const PacketDescription *d) {
        if (!ready || count == 0 || n == 0)
            std::abort();
        touch(bytes, n);
        if (!d) {
            // Without descriptions, packets must share the constant size: 10 packets of 4 bytes
            // need n == 40. The 64-bit product can't wrap into a false match.
            if (!format || format->bytesPerPacket == 0 || n != std::uint64_t(count) * format->bytesPerPacket)
                std::abort();
            return;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            // The sign is tested first, because a negative offset cast to unsigned would become
            // huge; the sum is taken in 64 bits.
            if (d[k].startOffset < 0 || std::uint64_t(d[k].startOffset) + d[k].dataByteSize > n || d[k].dataByteSize == 0)
                std::abort();
            touch(static_cast<const std::uint8_t *>(bytes) + d[k].startOffset, d[k].dataByteSize);
        }
    };
    // Declared after everything the callbacks capture by reference, so it is destroyed before
    // them.
    std::unique_ptr<AudioFileStream> stream;
    if (AudioFileStream::open(listener, packets, hint, stream) != NoErr)
        std::abort();

    // Slice sizes from a small generator the input seeds: 0 gives the whole file at once.
    std::uint32_t state = 0x9E3779B9u ^ (std::uint32_t(slicing) * 0x01000193u);
    // Slices run from 1 to `spread` bytes: slicing 5 gives up to 32, and 14 gives single bytes.
    const std::uint32_t spread = 1u << (slicing % 14);
    // The top bit turns the jump on and the low seven place it in 128ths of the file: 0xC0 with
    // 1000 bytes jumps at 500.
    std::size_t jumpAt = (jump & 0x80) ? size * (jump & 0x7F) / 128 : std::numeric_limits<std::size_t>::max();
    std::size_t at = 0;
    OSStatus status = NoErr;
    while (at < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::size_t n = slicing == 0 ? size : 1 + state % spread;
        bool discontinuity = false;
        if (at >= jumpAt) {
            // Only one jump per input; a seek backwards could otherwise repeat for ever.
            jumpAt = std::numeric_limits<std::size_t>::max();
            std::int64_t offset = 0;
            bool estimate = true;
            const auto offsetBase = stream->dataOffset();
            if (stream->seek(std::int64_t(jump & 0x3F) * 5, offset, estimate) == NoErr && offsetBase && offset >= 0) {
                const std::int64_t target = *offsetBase + offset;
                if (!estimate && target >= 0 && std::uint64_t(target) < size)
                    at = std::size_t(target);
            } else {
                // When the seek is of no use, skip 0 to 15 bytes instead.
                at += jump & 0x0F;
            }
            discontinuity = true;
            // The skip may pass the end, and `size - at` below would then wrap.
            if (at >= size)
                break;
        }
        n = std::min(n, size - at);
        status = stream->parseBytes(std::uint32_t(n), data + at, discontinuity);
        if (status != NoErr)
            break;
        at += n;
    }
    // A failure sticks.
    if (status != NoErr && stream->parseBytes(1, data, false) != status)
        std::abort();
    stream->close();
    return 0;
}
