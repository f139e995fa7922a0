/*
 * Turns the first 512 bytes of a firmware file into a DspImageHeader and decides whether that
 * image may be loaded. The two steps are separate: parsing only reads little-endian words and
 * judges nothing, so the parsed values must not be used to load anything before the check returns
 * true. The check compares addresses with the DSP range and offsets with the file size, stops at
 * the first failure and logs it. No state is kept between calls, and the file itself is not read
 * here.
 */
#include "dsp_image.h"

#include "ai_scheduler.h"
#include "byte_cursor.h"
#include "vezlog.h"

namespace aisched {
namespace {

constexpr const char* kSource = "ai_scheduler";

// Section records start at byte 8 and are 16 bytes apart: file offset, size, load address.
constexpr size_t kFirstSectionOffset = 8;
// Three words use 12 of the 16 bytes; the fifth record starts at 72 and its slot ends at 88, where
// the working buffer size follows.
constexpr size_t kSectionStride = 16;
constexpr size_t kWorkingBufferOffset = 88;

// Ends are computed in 64 bits so that no address or size can wrap.
uint64_t endOf(uint64_t start, uint32_t size)
{
    return start + size;
}

bool inside(const DspSection& s, uint64_t begin, uint64_t end)
{
    // The end is exclusive: a section of 0x200 bytes at 0xC3FEE00 ends exactly at the boot
    // loader's 0xC3FF000 and passes as ProgInt, one of 0x201 does not. An empty section must still
    // start in the range.
    return s.loadAddress >= begin && endOf(s.loadAddress, s.size) <= end;
}

bool checkHeaderWords(const DspImageHeader& h, uint64_t headerPhyAddr, uint64_t fileSize)
{
    const DspSection& boot = h.section(DspSectionId::BootLoader);
    const DspSection& progInt = h.section(DspSectionId::ProgInt);
    const DspSection& dataInt = h.section(DspSectionId::DataInt);
    const DspSection& progExt = h.section(DspSectionId::ProgExt);
    const DspSection& dataExt = h.section(DspSectionId::DataExt);
    const uint64_t dspBegin = AI_SCHEDULER_DSP_BASE;
    const uint64_t dspEnd = dspBegin + AI_SCHEDULER_DSP_SIZE;

    if (h.fourCC != kDspFourCC) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:Invalid DSP FW(FourCC=0x%X).", h.fourCC);
        return false;
    }
    // Uses the boot loader's address and size as the header gives them, since they are only
    // verified further down.
    if (headerPhyAddr >= boot.loadAddress && headerPhyAddr < endOf(boot.loadAddress, boot.size)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:FW Header overlap BLoader @0x%X.",
               static_cast<unsigned>(headerPhyAddr));
        return false;
    }
    if (h.headerSize != kDspHeaderSize) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:Invalid DSP FW header @0x%X(size=%d).",
               static_cast<unsigned>(headerPhyAddr), static_cast<int>(h.headerSize));
        return false;
    }
    // Must precede the ProgInt and DataInt checks, which take boot.loadAddress as their upper
    // bound.
    if (boot.loadAddress != kDspBootLoadAddress || boot.size >= kDspBootSizeLimit) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:Invalid DSP boot loader. (TargetAddr=0x%X,Size=%d)", boot.loadAddress,
               static_cast<int>(boot.size));
        return false;
    }
    // The internal sections sit in the DSP range below the boot loader.
    if (!inside(progInt, dspBegin, boot.loadAddress)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:Invalid DSP ProgInt. (TargetAddr=0x%X,Size=%d)", progInt.loadAddress,
               static_cast<int>(progInt.size));
        return false;
    }
    if (!inside(dataInt, dspBegin, boot.loadAddress)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:Invalid DSP DataInt. (TargetAddr=0x%X,Size=%d)", dataInt.loadAddress,
               static_cast<int>(dataInt.size));
        return false;
    }
    if (!inside(progExt, dspBegin, dspEnd) || !inside(dataExt, dspBegin, dspEnd)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
               "err:Invalid DSP Ext. (ProgExt TargetAddr=0x%X Size=%d, DataExt TargetAddr=0x%X Size=%d, "
               "DspPool=0x%X %d",
               progExt.loadAddress, static_cast<int>(progExt.size), dataExt.loadAddress, static_cast<int>(dataExt.size),
               AI_SCHEDULER_DSP_BASE, static_cast<int>(AI_SCHEDULER_DSP_SIZE));
        return false;
    }
    // A need equal to the whole range still passes.
    if (h.workingBufferSize > AI_SCHEDULER_DSP_SIZE) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:working buffer need %ld byte", static_cast<long>(h.workingBufferSize));
        return false;
    }
    for (size_t i = 0; i < kDspSectionCount; ++i) {
        const DspSection& s = h.sections[i];
        // Empty sections are included, so their file offset must not exceed the file size either.
        if (endOf(s.fileOffset, s.size) > fileSize) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:section%d beyond end of file (offset=%u,size=%u,file=%llu)",
                   static_cast<int>(i), s.fileOffset, s.size, static_cast<unsigned long long>(fileSize));
            return false;
        }
    }
    return true;
}

} // namespace

DspImageHeader parseDspImageHeader(std::span<const uint8_t, kDspHeaderReadSize> bytes)
{
    DspImageHeader header{};
    vez::ByteCursor head(bytes);
    header.fourCC = head.le32();
    header.headerSize = head.le32();
    for (size_t i = 0; i < kDspSectionCount; ++i) {
        vez::ByteCursor section = head.at(kFirstSectionOffset + i * kSectionStride);
        // Separate declarators run left to right, which matches the order of the words in the
        // record; le32 moves the cursor on, so reordering them would swap the fields.
        const uint32_t fileOffset = section.le32(), size = section.le32(), loadAddress = section.le32();
        header.sections[i] = {fileOffset, size, loadAddress};
    }
    header.workingBufferSize = head.at(kWorkingBufferOffset).le32();
    return header;
}

bool checkDspImageHeader(const DspImageHeader& header, uint64_t headerPhyAddr, uint64_t fileSize)
{
    if (checkHeaderWords(header, headerPhyAddr, fileSize))
        return true;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:invalid DSP bin");
    return false;
}

} // namespace aisched
