// Start-up: firmware images that boot, and images and drivers that make it fail.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ai_scheduler.h"
#include "dsp_boot_fixture.h"
#include "plt_emu.h"
#include "plt_mem.h"
#include "vendor_dsp.h"

namespace {

using dsptest::DspImageBuilder;
using dsptest::Section;

// The bytes at a physical address, as the DSP sees them.
std::vector<uint8_t> physBytes(uint32_t phys, size_t size)
{
    // A failed mapping gives an empty vector, which then differs from any section that has bytes.
    const auto* virt = static_cast<const uint8_t*>(plt_mem_map(0, phys, static_cast<uint32_t>(size)));
    if (virt == nullptr)
        return {};
    return {virt, virt + size};
}

// Blocks of the memory service that are still allocated; the tests use the count to find a header
// buffer that was not freed.
uint32_t livePoolBlocks()
{
    PLT_EMU_MEM_STATS stats{};
    plt_emu_mem_stats(&stats);
    return stats.poolBlocks;
}

using BootTest = DspBootTest;

TEST_F(BootTest, ValidImageIsLoadedAndCoreZeroStarted)
{
    DspImageBuilder image;
    writeImage(image);
    ::chmod(imagePath().c_str(), 0444); // the image is only read

    ASSERT_EQ(ai_scheduler_init(), 0);

    // Reads all five sections back from their physical addresses, since loadSection wrote each
    // through a mapping that is gone by now.
    for (Section s : {Section::BootLoader, Section::ProgInt, Section::DataInt, Section::ProgExt, Section::DataExt})
        EXPECT_EQ(physBytes(image.loadAddress(s), image.bytes(s).size()), image.bytes(s))
            << "section " << static_cast<int>(s);
    VENDOR_DSP_OPEN_PARAM start{};
    ASSERT_EQ(dspipc_test_boot_record(0, &start), 0);
    EXPECT_EQ(start.dspId, 0u);
    EXPECT_EQ(start.bootAddr, image.loadAddress(Section::BootLoader));
    EXPECT_EQ(start.progIntAddr, image.loadAddress(Section::ProgInt));
    EXPECT_EQ(start.dataIntAddr, image.loadAddress(Section::DataInt));
    EXPECT_TRUE(log_.contains("ai_schduler_loadDsp."));
    EXPECT_EQ(livePoolBlocks(), 0u) << "the header buffer is given back";
}

TEST_F(BootTest, SecondStartUpFindsTheCoreRunning)
{
    writeImage(DspImageBuilder{});
    ASSERT_EQ(ai_scheduler_init(), 0);
    // With the file gone a second load would fail at open, so the 0 below shows that the image is
    // not needed once the core runs.
    std::filesystem::remove(imagePath());
    // The first start-up logged the load message too, which would break the last check.
    log_.clear();

    EXPECT_EQ(ai_scheduler_init(), 0);
    EXPECT_TRUE(log_.contains("dsp is running..."));
    EXPECT_FALSE(log_.contains("ai_schduler_loadDsp."));
}

TEST_F(BootTest, BootLoaderOfLargestSizeBoots)
{
    // 3960 is the largest size below the limit of 3961. The section starts at 0xC3FF000 and ends
    // at 0xC3FFF78, still inside the range that ends at 0xC400000.
    writeImage(DspImageBuilder{}.section(Section::BootLoader, 0xC3FF000u, dsptest::patternBytes(3960, 9)));
    EXPECT_EQ(ai_scheduler_init(), 0);
}

TEST_F(BootTest, EmptySectionIsSkipped)
{
    // The address still has to lie in the DSP range, since the header check covers empty sections
    // too; only the loading is skipped.
    writeImage(DspImageBuilder{}.section(Section::DataExt, 0xC300000u, {}));
    EXPECT_EQ(ai_scheduler_init(), 0);
}

// One way to spoil the valid image: change edits the builder before the file is written, and
// message is a piece of the log line expected from the step that refuses it.
struct BadImage {
    const char* name;
    std::function<void(DspImageBuilder&)> change;
    const char* message;
};

void PrintTo(const BadImage& bad, std::ostream* os)
{
    *os << bad.name;
}

class BadImageTest : public DspBootTest, public ::testing::WithParamInterface<BadImage> {};

TEST_P(BadImageTest, IsRefusedAndLeavesNothingBehind)
{
    const BadImage& bad = GetParam();
    DspImageBuilder image;
    bad.change(image);
    writeImage(image);
    const uint32_t blocksBefore = livePoolBlocks();

    EXPECT_EQ(ai_scheduler_init(), -1);

    EXPECT_TRUE(log_.contains(bad.message)) << "expected \"" << bad.message << "\"";
    EXPECT_TRUE(log_.contains("ai_schduler_initDsp error 0xffffffff."));
    EXPECT_EQ(dspipc_test_boot_record(0, nullptr), -1) << "the core must not start";
    EXPECT_EQ(livePoolBlocks(), blocksBefore);
    EXPECT_FALSE(log_.contains("Cannot find pVirAddr")) << "mapped memory is not the memory service's";
}

// Rows follow the order of the checks, and each expected message belongs to the first check that
// fails, as later ones are not run. In ProgExtPastDspRange, 0xC3FFC00 plus 2048 is 0xC400400,
// beyond the range's end at 0xC400000; the working buffer row asks for one byte more than the
// 4194304 allowed.
INSTANTIATE_TEST_SUITE_P(
    Header, BadImageTest,
    ::testing::Values(
        BadImage{"ShortFile", [](DspImageBuilder& b) { b.truncate(511); }, "err:read header =511"},
        BadImage{"FourCC", [](DspImageBuilder& b) { b.word(dsptest::kFourCCOffset, 0x32505344); },
                 "err:Invalid DSP FW(FourCC=0x32505344)."},
        BadImage{"HeaderSize0x80", [](DspImageBuilder& b) { b.word(dsptest::kHeaderSizeOffset, 0x80); },
                 "err:Invalid DSP FW header"},
        BadImage{"BootLoaderTooLarge",
                 [](DspImageBuilder& b) { b.section(Section::BootLoader, 0xC3FF000u, dsptest::patternBytes(3961, 1)); },
                 "err:Invalid DSP boot loader. (TargetAddr=0xC3FF000,Size=3961)"},
        BadImage{"BootLoaderElsewhere",
                 [](DspImageBuilder& b) { b.word(dsptest::loadAddressWord(Section::BootLoader), 0xC3FE000u); },
                 "err:Invalid DSP boot loader."},
        BadImage{"ProgIntIntoBootLoader",
                 [](DspImageBuilder& b) { b.word(dsptest::loadAddressWord(Section::ProgInt), 0xC3FEE00u); },
                 "err:Invalid DSP ProgInt."},
        BadImage{"ProgIntWrapsAround",
                 [](DspImageBuilder& b) {
                     // The end is 0x100000100 in 64 bits and is refused. In 32 bits it would wrap
                     // to 0x100 and seem to lie below the boot loader.
                     b.word(dsptest::loadAddressWord(Section::ProgInt), 0xFFFFFF00u)
                         .word(dsptest::sizeWord(Section::ProgInt), 0x200);
                 },
                 "err:Invalid DSP ProgInt."},
        BadImage{"ProgIntBelowDspRange",
                 [](DspImageBuilder& b) { b.word(dsptest::loadAddressWord(Section::ProgInt), 0x100000u); },
                 "err:Invalid DSP ProgInt."},
        BadImage{"DataIntWrapsAround",
                 [](DspImageBuilder& b) {
                     b.word(dsptest::loadAddressWord(Section::DataInt), 0xFFFFF000u)
                         .word(dsptest::sizeWord(Section::DataInt), 0x2000);
                 },
                 "err:Invalid DSP DataInt."},
        BadImage{"ProgExtPastDspRange",
                 [](DspImageBuilder& b) { b.word(dsptest::loadAddressWord(Section::ProgExt), 0xC3FFC00u); },
                 "err:Invalid DSP Ext. (ProgExt TargetAddr=0xC3FFC00 Size=2048"},
        BadImage{"DataExtWrapsAround",
                 [](DspImageBuilder& b) {
                     // With this size a 32-bit sum would wrap to 0xC000100, inside the DSP range;
                     // the 64-bit end, 0x10C000100, is outside.
                     b.word(dsptest::loadAddressWord(Section::DataExt), 0xFFFFFF00u)
                         .word(dsptest::sizeWord(Section::DataExt), 0xC000200u);
                 },
                 "err:Invalid DSP Ext."},
        BadImage{"WorkingBufferTooLarge",
                 [](DspImageBuilder& b) { b.word(dsptest::kWorkingBufferOffset, (4u << 20) + 1); },
                 "err:working buffer need 4194305 byte"},
        BadImage{"SectionPastEndOfFile", [](DspImageBuilder& b) { b.word(dsptest::sizeWord(Section::DataExt), 769); },
                 "err:section4 beyond end of file"},
        BadImage{"SectionOffsetWrapsAround",
                 [](DspImageBuilder& b) {
                     // Here it is the file offset: 0xFFFFFF00 plus 0x200 is 0x100000100, past the
                     // end of the file, while a wrapped 0x100 would look like a valid end.
                     b.word(dsptest::fileOffsetWord(Section::ProgInt), 0xFFFFFF00u)
                         .word(dsptest::sizeWord(Section::ProgInt), 0x200);
                 },
                 "err:section1 beyond end of file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootTest, HeaderFailuresEndWithTheImageVerdict)
{
    // 0x80 is 128, not the 136 required. checkDspImageHeader logs its general line after the
    // specific one, so both appear.
    writeImage(DspImageBuilder{}.word(dsptest::kHeaderSizeOffset, 0x80));
    EXPECT_EQ(ai_scheduler_init(), -1);
    EXPECT_TRUE(log_.contains("err:invalid DSP bin"));
}

TEST_F(BootTest, MissingImageFails)
{
    // No image was written, so open fails with errno 2, no such file. The temporary buffer is
    // allocated before the open, so the block count shows that it was released on that path.
    EXPECT_EQ(ai_scheduler_init(), -1);
    EXPECT_TRUE(log_.contains("err:open file ./dsp/DSP1.bin fail errno=2"));
    EXPECT_EQ(livePoolBlocks(), 0u);
}

struct DriverFailure {
    const char* name;
    DSPIPC_FAULT fault;
    const char* message;
};

void PrintTo(const DriverFailure& failure, std::ostream* os)
{
    *os << failure.name;
}

class DriverFailureTest : public DspBootTest, public ::testing::WithParamInterface<DriverFailure> {};

TEST_P(DriverFailureTest, FailsStartUp)
{
    // A valid image, so that the injected fault is the only cause of failure.
    writeImage(DspImageBuilder{});
    dspipc_test_set_fault(GetParam().fault, 1);
    EXPECT_EQ(ai_scheduler_init(), -1);
    EXPECT_TRUE(log_.contains(GetParam().message)) << GetParam().message;
    EXPECT_TRUE(log_.contains("ai_schduler_initDsp error 0xffffffff."));
    // Matters most for the Open row: there the buffer was allocated and the sections loaded before
    // the failure, while the other rows fail before bootDsp.
    EXPECT_EQ(livePoolBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverFailureTest,
                         ::testing::Values(DriverFailure{"IpcInit", DSPIPC_FAULT_IPC_INIT, "nvt_ipc_init error 0x"},
                                           DriverFailure{"DspInit", DSPIPC_FAULT_DSP_INIT, "vendor_dsp_init error 0x"},
                                           DriverFailure{"IsRunning", DSPIPC_FAULT_IS_RUNNING,
                                                         "err:vendor_dsp_is_running error 0x"},
                                           DriverFailure{"Open", DSPIPC_FAULT_DSP_OPEN, "err:vendor_dsp_start error"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
