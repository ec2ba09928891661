/*
 * Walks an S3M file held in memory and fills an S3mLayout from it, or throws at the first thing
 * that does not fit. Size, signature and file type come first, then the three counts, which place
 * the order list and both pointer tables, then the orders, and last the blocks those tables point
 * to. Word and DoubleWord test no bounds, so each check has to stay ahead of the reads that rely
 * on it. No state is kept between calls.
 */
#include "music/s3m_check.h"

#include <algorithm>
#include <cstring>

namespace intro::music {

namespace {

// Header fields (byte offsets in the 96-byte file header).
constexpr std::size_t HeaderBytes = 96;
constexpr std::size_t TitleBytes = 28;
constexpr std::size_t FileTypeOffset = 29;
constexpr std::uint8_t S3mFileType = 16;  // 16 = Scream Tracker 3 module
constexpr std::size_t OrderCountOffset = 32;
constexpr std::size_t InstrumentCountOffset = 34;
constexpr std::size_t PatternCountOffset = 36;
constexpr std::size_t SignatureOffset = 44;
constexpr std::size_t InitialSpeedOffset = 49;
constexpr std::size_t InitialTempoOffset = 50;
constexpr std::size_t DefaultPanOffset = 53;
constexpr std::uint8_t PanTablePresent = 252;  // a 32-byte channel pan table follows the pointers
constexpr std::size_t PanTableBytes = 32;

// Limits of the format's own tools: 256 order entries, 255 instruments, 256 patterns.
constexpr std::uint16_t MaxOrders = 256;
constexpr std::uint16_t MaxInstruments = 255;
constexpr std::uint16_t MaxPatterns = 256;

// Instrument header (80 bytes at a paragraph pointer).
constexpr std::size_t InstrumentHeaderBytes = 80;
constexpr std::uint8_t SampledInstrument = 1;  // 0 empty, 1 sample, 2..7 AdLib voices (no data)
constexpr std::size_t MemSegHighOffset = 13;
constexpr std::size_t MemSegLowOffset = 14;
constexpr std::size_t LengthOffset = 16;
constexpr std::size_t FlagsOffset = 31;
constexpr std::uint8_t StereoFlag = 2;      // left channel data, then right channel data
constexpr std::uint8_t SixteenBitFlag = 4;  // two bytes a sample

constexpr std::size_t Paragraph = 16;  // pointers count 16-byte paragraphs from the file start

// Little-endian, whatever the host: bytes 0x34 0x12 give 0x1234. The caller must know that at + 1
// lies inside the file.
std::uint16_t Word(std::span<const std::uint8_t> f, std::size_t at) {
    return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8));
}

// The upper word is widened before the shift; as a promoted int, a value of 0x8000 or more would
// not fit after moving up 16 bits.
std::uint32_t DoubleWord(std::span<const std::uint8_t> f, std::size_t at) {
    return static_cast<std::uint32_t>(Word(f, at)) | (static_cast<std::uint32_t>(Word(f, at + 2)) << 16);
}

// The size test comes first, so a file too short for the text simply does not match. This lets
// RefuseOtherFormats run before the header's length is known.
bool HasBytes(std::span<const std::uint8_t> f, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return f.size() >= at + n && std::memcmp(f.data() + at, text, n) == 0;
}

std::string Bytes(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

[[noreturn]] void Refuse(const std::string& reason) {
    throw S3mFormatError(reason);
}

// Called ahead of the signature test, so that such a file is named for what it is instead of being
// refused for lacking "SCRM".
void RefuseOtherFormats(std::span<const std::uint8_t> f) {
    if (HasBytes(f, 0, "IMPM")) {
        Refuse("it is an Impulse Tracker module (\"IMPM\"), not a Scream Tracker 3 module");
    }
    if (HasBytes(f, 0, "Extended Module: ")) {
        Refuse("it is a FastTracker 2 module (XM), not a Scream Tracker 3 module");
    }
}

void CheckInstrumentHeader(std::span<const std::uint8_t> f, int number, std::uint16_t pointer) {
    const std::uint64_t at = std::uint64_t{pointer} * Paragraph;
    // Pointer 0 is refused here, while CheckPattern takes it as an empty pattern. Pointer 10 means
    // byte 160, so the file must have at least 240 bytes.
    if (pointer == 0 || at + InstrumentHeaderBytes > f.size()) {
        Refuse("the header of instrument " + std::to_string(number) + " (at byte " + std::to_string(at) +
               ") lies outside the file of " + Bytes(f.size()));
    }
}

// The header is known to lie inside the file.
void CheckSampleData(std::span<const std::uint8_t> f, int number, std::uint16_t pointer) {
    const std::string which = "instrument " + std::to_string(number);
    const std::size_t h = std::size_t{pointer} * Paragraph;
    // Other types pass without a look at their remaining fields, and so does a sample of length 0,
    // whose data pointer may then hold anything.
    if (f[h] != SampledInstrument)
        return;
    const std::uint32_t length = DoubleWord(f, h + LengthOffset);
    if (length == 0)
        return;
    // The paragraph number has 24 bits, its top byte stored ahead of the low word: top byte 1 and
    // low word 2 give 0x10002, which is byte 1,048,608.
    const std::uint64_t segment =
        (std::uint64_t{f[h + MemSegHighOffset]} << 16) | Word(f, h + MemSegLowOffset);
    const std::uint64_t start = segment * Paragraph;
    const std::uint8_t flags = f[h + FlagsOffset];
    // The length counts samples, not bytes: 1000 samples in 16-bit stereo take 1000 * 2 * 2 = 4000
    // bytes.
    const std::uint64_t perSample =
        ((flags & SixteenBitFlag) != 0 ? 2u : 1u) * ((flags & StereoFlag) != 0 ? 2u : 1u);
    // Kept in 64 bits, because a 32-bit length times 4 could wrap round and make an oversized
    // sample seem to fit.
    const std::uint64_t end = start + std::uint64_t{length} * perSample;
    // A start below 96 would take the file header for sound. The end is exclusive, so data may
    // reach exactly to the file's last byte.
    if (start < HeaderBytes || end > f.size()) {
        Refuse("the sample data of " + which + " (bytes " + std::to_string(start) + " to " +
               std::to_string(end) + ") lies outside the file of " + Bytes(f.size()));
    }
}

void CheckPattern(std::span<const std::uint8_t> f, int number, std::uint16_t pointer) {
    if (pointer == 0)
        return;  // no data: an empty pattern
    const std::string which = "pattern " + std::to_string(number);
    const std::uint64_t at = std::uint64_t{pointer} * Paragraph;
    // The length word itself must be inside the file before it can be read.
    if (at + 2 > f.size()) {
        Refuse(which + " (at byte " + std::to_string(at) + ") lies outside the file of " + Bytes(f.size()));
    }
    const std::uint16_t packed = Word(f, static_cast<std::size_t>(at));
    // The length is measured from the block's start, its own two bytes included: 100 at byte 1600
    // needs a file of at least 1700 bytes.
    if (at + packed > f.size()) {
        Refuse(which + " (" + Bytes(packed) + " at byte " + std::to_string(at) +
               ") runs past the end of the file of " + Bytes(f.size()));
    }
}

}  // namespace

S3mLayout CheckS3mModule(std::span<const std::uint8_t> f) {
    RefuseOtherFormats(f);
    if (f.size() > MaxModuleBytes) {
        Refuse("the file is " + Bytes(f.size()) + " long, more than the " + Bytes(MaxModuleBytes) +
               " a module may have");
    }
    // Once this has passed, the fixed header offsets can be read without further tests.
    if (f.size() < HeaderBytes) {
        Refuse("the file is " + Bytes(f.size()) + " long, too short for the " + Bytes(HeaderBytes) +
               " of an S3M header");
    }
    if (!HasBytes(f, SignatureOffset, "SCRM")) {
        Refuse("it is not an S3M module (no signature \"SCRM\" at byte 44)");
    }
    if (f[FileTypeOffset] != S3mFileType) {
        Refuse("its file type (byte 29) is " + std::to_string(f[FileTypeOffset]) +
               ", not 16 (a Scream Tracker 3 module)");
    }

    S3mLayout layout;
    const auto* title = reinterpret_cast<const char*>(f.data());
    // A title may fill all 28 bytes with no closing zero, so the search for its end is bounded.
    layout.Title.assign(title, strnlen(title, TitleBytes));
    layout.OrderCount = Word(f, OrderCountOffset);
    layout.InstrumentCount = Word(f, InstrumentCountOffset);
    layout.PatternCount = Word(f, PatternCountOffset);
    layout.InitialSpeed = f[InitialSpeedOffset];
    layout.InitialTempo = f[InitialTempoOffset];
    if (layout.OrderCount == 0)
        Refuse("its order list is empty");
    if (layout.OrderCount > MaxOrders) {
        Refuse("it claims " + std::to_string(layout.OrderCount) + " orders, more than the format's 256");
    }
    if (layout.InstrumentCount > MaxInstruments) {
        Refuse("it claims " + std::to_string(layout.InstrumentCount) +
               " instruments, more than the format's 255");
    }
    if (layout.PatternCount > MaxPatterns) {
        Refuse("it claims " + std::to_string(layout.PatternCount) + " patterns, more than the format's 256");
    }

    // The tables follow each other without gaps. With 4 orders, 2 instruments and 3 patterns, the
    // instrument pointers start at 100, the pattern pointers at 104, and the tables end at 110, or
    // at 142 with a pan table.
    const std::size_t ordersAt = HeaderBytes;
    const std::size_t instrumentPointersAt = ordersAt + layout.OrderCount;
    const std::size_t patternPointersAt = instrumentPointersAt + 2u * layout.InstrumentCount;
    std::size_t tablesEnd = patternPointersAt + 2u * layout.PatternCount;
    if (f[DefaultPanOffset] == PanTablePresent)
        tablesEnd += PanTableBytes;
    if (tablesEnd > f.size()) {
        Refuse("the file ends at byte " + std::to_string(f.size()) +
               ", inside its order list and pointer tables, which end at byte " + std::to_string(tablesEnd));
    }

    layout.Orders.assign(f.begin() + static_cast<std::ptrdiff_t>(ordersAt),
                         f.begin() + static_cast<std::ptrdiff_t>(instrumentPointersAt));
    // Set once a real pattern is named before the end marker. With one pattern, the list 254, 0,
    // 255, 99 passes: 254 is skipped, 0 counts, 255 stops the loop and 99 is not examined, though
    // it stays in layout.Orders.
    bool playable = false;
    for (std::size_t i = 0; i < layout.Orders.size(); ++i) {
        const std::uint8_t entry = layout.Orders[i];
        if (entry == OrderEndMarker)
            break;
        if (entry == OrderSkipMarker)
            continue;
        // Markers are sorted out before this test, so they are not mistaken for pattern numbers.
        // With no patterns at all, any other entry is refused here.
        if (entry >= layout.PatternCount) {
            Refuse("order " + std::to_string(i) + " names pattern " + std::to_string(entry) +
                   ", but the module has " + std::to_string(layout.PatternCount) + " patterns");
        }
        playable = true;
    }
    if (!playable)
        Refuse("its order list names no pattern to play");

    // In the order the blocks usually lie in a file: instrument headers, patterns, sample data.
    auto instrumentPointer = [&](int i) {
        // Needs no bounds test, since tablesEnd was found to lie inside the file.
        return Word(f, instrumentPointersAt + 2u * static_cast<std::size_t>(i));
    };
    // All headers must pass before the sample loop below, which reads their fields untested.
    // Messages number instruments from 1 and patterns from 0.
    for (int i = 0; i < layout.InstrumentCount; ++i) CheckInstrumentHeader(f, i + 1, instrumentPointer(i));
    for (int i = 0; i < layout.PatternCount; ++i) {
        CheckPattern(f, i, Word(f, patternPointersAt + 2u * static_cast<std::size_t>(i)));
    }
    for (int i = 0; i < layout.InstrumentCount; ++i) CheckSampleData(f, i + 1, instrumentPointer(i));
    return layout;
}

}  // namespace intro::music
