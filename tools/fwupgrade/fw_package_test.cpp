// Firmware package readers over packages from the test builder (itself checked against an
// independent Python packer), with a fake board I/O driver for the board match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_records.h"
#include "fake_devices.h"
#include "fw_package.h"
#include "fw_platform.h"
#include "package_builder.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"

namespace {

// Answers only the boot parameter request and fails any other. Tests change the public record
// between calls to act as a different board.
class FakeBoard : public FakeDevice {
public:
    BOOTPARAM_INFO bootparam{};
    int ioctl(unsigned long request, void* arg) override
    {
        if (request != VEZIO_GET_BOOTPARAM)
            return -1;
        std::memcpy(arg, &bootparam, sizeof bootparam);
        return 0;
    }
};

size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The driver table shares the board object with the fixture, so a change through board_ is seen by
// the next search without registering it again.
class PackageTest : public testing::Test {
protected:
    void SetUp() override
    {
        board_ = std::make_shared<FakeBoard>();
        board_->bootparam.Magic = BOARD_MAGIC_TQZV;
        board_->bootparam.language = 1;
        board_->bootparam.devClass = 0x20;
        board_->bootparam.oemCode = 0x77;
        // The match bytes run from 0x40 to 0x4F, so a mask byte of 0x45 fits at position 5 and
        // nowhere else.
        for (int i = 0; i < 16; ++i)
            board_->bootparam.matchBytes[i] = static_cast<uint8_t>(0x40 + i);
        devices_.add(BOARD_IO_DEVICE, board_);
        // These two files give the sizes used throughout: 152 bytes of header and table, then 5
        // and 100 bytes of data, 257 in all.
        spec_.files = {{"a.bin", "hello"}, {"dir.txt", std::string(100, 'd')}};
    }
    // Removes any hooks a test installed, also when an assertion ended it early.
    void TearDown() override { platform_ops_remove(); }
    // The scratch block is local, so tests see only the result, the offset and the captured text,
    // which each call replaces.
    int find(const std::string& image, uint32_t* offset)
    {
        uint8_t scratch[FPK_SCRATCH_LEN];
        StdoutCapture capture;
        const int result = fpk_find_package(image.data(), static_cast<uint32_t>(image.size()), offset, scratch);
        out_ = capture.finish();
        return result;
    }
    // The items point into the image passed in, so a test that reads them must keep that string
    // alive; those that pass a temporary look only at the result and the text.
    int loadFactory(const std::string& image)
    {
        StdoutCapture capture;
        const int result = fpk_load_items(image.data(), static_cast<uint32_t>(image.size()), items_, &count_);
        out_ = capture.finish();
        return result;
    }

    ToolSandbox sandbox_;
    FakeDevices devices_;
    std::shared_ptr<FakeBoard> board_;
    PackageSpec spec_;
    UPGRADE_FILE_ITEM items_[FPK_MAX_FILES] = {};
    int count_ = -1;
    std::string out_;
};

} // namespace

TEST_F(PackageTest, BuilderMatchesThePythonPacker)
{
    std::ifstream in(std::string(FW_FIXTURES) + "/package_two_files.fpk", std::ios::binary);
    std::ostringstream python;
    python << in.rdbuf();
    PackageSpec spec;
    spec.matchMask[3] = 0x42;
    spec.volume1FileCount = 1;
    spec.files = {{"a.bin", "hello"}, {"dir.txt", {}}};
    // The pattern runs through byte values and wraps: index 36 gives 252 and index 37 gives 3. A
    // missing fixture reads as an empty string and fails the comparison.
    for (int i = 0; i < 100; ++i)
        spec.files[1].second += static_cast<char>((i * 7) & 0xFF);
    EXPECT_TRUE(build_package(spec) == python.str());
}

TEST_F(PackageTest, FactoryReaderListsAndChecksFilesInPlace)
{
    const std::string image = build_package(spec_);
    ASSERT_EQ(loadFactory(image), 0);
    ASSERT_EQ(count_, 2);
    EXPECT_STREQ(items_[0].name, "a.bin");
    // The data starts after the 64-byte header and two 44-byte entries. Comparing addresses proves
    // that the item refers to the image itself.
    EXPECT_EQ(items_[0].data, reinterpret_cast<const uint8_t*>(image.data()) + 64 + 88);
    EXPECT_EQ(items_[1].size, 100u);
    EXPECT_EQ(out_, "[a.bin                         ]: offset is 152         size is 5         \n"
                    "[dir.txt                       ]: offset is 157         size is 100       \n"
                    "a.bin checkSum ok !\ndir.txt checkSum ok !\n");
}

TEST_F(PackageTest, FileCountOutsideOneToThirtyTwoIsRefusedBeforeTheChecksum)
{
    // These are the values just outside the range. The header checksum is not recomputed, so the
    // absence of a checksum message shows that the count was refused first.
    for (uint32_t bad : {0u, 33u}) {
        std::string image = build_package(spec_);
        edit_package(
            image, [bad](UPGRADE_PACKAGE_HEADER& h, UPGRADE_FILE_ENTRY*) { h.fileCount = bad; }, false);
        count_ = -1;
        EXPECT_EQ(loadFactory(image), -22);
        EXPECT_EQ(count_, -1);
        EXPECT_NE(out_.find("file header error, filenums:" + std::to_string(bad) + "\n"), std::string::npos);
        EXPECT_EQ(out_.find("checksum:"), std::string::npos);
    }
}

TEST_F(PackageTest, ChecksumStartsAtByteTwelve)
{
    std::string image = build_package(spec_);
    edit_package(
        image,
        [](UPGRADE_PACKAGE_HEADER& h, UPGRADE_FILE_ENTRY*) {
            h.checksum = 0;
            h.checksum += fpk_byte_sum(&h, 12); // the wrong start: bytes 0 .. 11 counted too
        },
        true);
    // fixChecksum recomputed from byte 12; add the first twelve bytes' sum again by hand.
    edit_package(
        image,
        [](UPGRADE_PACKAGE_HEADER& h, UPGRADE_FILE_ENTRY*) {
            const uint32_t saved = h.checksum;
            h.checksum = 0;
            h.checksum = saved + fpk_byte_sum(&h, 12);
        },
        false);
    EXPECT_EQ(loadFactory(image), -22);
    // Magic and length agree in both pairs, with 152 = 64 + 2 x 44, which leaves the checksum as
    // the sole reason for the refusal.
    EXPECT_NE(out_.find("file header error; magic:[0x565a5154:0x565a5154], header_length:[152:152], checksum:"),
              std::string::npos);
    EXPECT_NE(out_.find("Can not find correct packet for upgrade, give up!!!"), std::string::npos);
}

// The header check descrambles into the caller's scratch block of 64 + 32 x 44 bytes: a longer
// length, which no header can have, is refused before a byte past the block is written.
TEST_F(PackageTest, HeaderCheckStaysInsideTheScratchBlock)
{
    // The added zeros make the source long enough for the oversized length, so only the
    // destination limit is under test.
    const std::string image = build_package(spec_) + std::string(2 * FPK_SCRATCH_LEN, '\0');
    // The 64 bytes past the block hold 0xEE as a guard; a write beyond the end would change them.
    std::vector<uint8_t> scratch(FPK_SCRATCH_LEN + 64, 0xEE);
    StdoutCapture quiet;
    EXPECT_EQ(fpk_check_header(image.data(), scratch.data(), 64 + 2 * 44), 1);
    EXPECT_EQ(fpk_check_header(image.data(), scratch.data(), FPK_SCRATCH_LEN + 1), -22);
    quiet.finish();
    EXPECT_TRUE(std::all_of(scratch.begin() + FPK_SCRATCH_LEN, scratch.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(PackageTest, BoardMatchByLanguageClassCustomerAndMask)
{
    const std::string any = build_package(spec_);
    // Starts at a value that is not a valid result, so the 0 expected below must have been written
    // by the search.
    uint32_t offset = 99;
    EXPECT_EQ(find(any, &offset), 1);
    EXPECT_EQ(offset, 0u);
    PackageSpec masked = spec_;
    // A customer code equal to the board's and one fitting mask byte still match; a single
    // differing mask byte then turns the same package away.
    masked.oemCode = 0x77;
    masked.matchMask[5] = 0x45; // the board's byte at position 5
    EXPECT_EQ(find(build_package(masked), &offset), 1);
    masked.matchMask[6] = 0x00; // differs from the board's 0x46
    EXPECT_EQ(find(build_package(masked), &offset), -2);
    PackageSpec customer = spec_;
    customer.oemCode = 0x78;
    EXPECT_EQ(find(build_package(customer), &offset), -2);
    EXPECT_NE(out_.find("The board info: language - 0x1 device_class - 0x20 oemCode - 0x77 \n"
                        "upgrade packet mismatch, please select correct packet\n"),
              std::string::npos);
}

TEST_F(PackageTest, SearchSkipsPackagesByDataEndAndSignature)
{
    PackageSpec first = spec_, second = spec_, third = spec_;
    // The first package fails on language and carries a signature, the second fails on device
    // class and has none, so both step lengths are used.
    first.language = 2;
    first.rsaId = 5;
    second.deviceClass = 0x21;
    const std::string p1 = build_package(first), p2 = build_package(second);
    EXPECT_EQ(p1.size(), 152u + 105u + 256u);
    const std::string image = p1 + p2 + build_package(third);
    uint32_t offset = 0;
    EXPECT_EQ(find(image, &offset), 1);
    // The third package starts at 513 + 257 = 770. Leaving out the signature would land the search
    // inside the first one.
    EXPECT_EQ(offset, p1.size() + p2.size());
    EXPECT_EQ(countOf(out_, "The firmpak info:"), 2u);
    EXPECT_NE(out_.find("The firmpak info: language - 0x2 device_class - 0x20 oemCode - 0xFFFFFFFF\n"),
              std::string::npos);
}

TEST_F(PackageTest, WrongBoardMagicMismatchesEveryPackage)
{
    // A wrong magic gives -2, the ordinary mismatch, whereas a driver that cannot answer gives -14
    // further down.
    board_->bootparam.Magic = 0;
    uint32_t offset = 0;
    EXPECT_EQ(find(build_package(spec_), &offset), -2);
    EXPECT_NE(out_.find("the bootparam error.\n"), std::string::npos);
    devices_.add(BOARD_IO_DEVICE, std::make_shared<FakeDevice>()); // the driver fails
    EXPECT_EQ(find(build_package(spec_), &offset), -14);
}

TEST_F(PackageTest, OutOfImageHeadersAndEntriesAreRefused)
{
    const std::string image = build_package(spec_);
    // The cuts fall in three different regions: 40 is below the 64-byte header, 120 below the
    // 152-byte table, and 200 leaves a.bin whole, ending at 157, but cuts dir.txt, which ends at
    // 257.
    EXPECT_EQ(loadFactory(image.substr(0, 40)), -22);  // no whole header
    EXPECT_EQ(loadFactory(image.substr(0, 120)), -22); // no whole table
    EXPECT_EQ(loadFactory(image.substr(0, 200)), -22); // the second file runs past the end
    EXPECT_NE(out_.find("file dir.txt lies outside the image\n"), std::string::npos);
    std::string far = image;
    edit_package(far, [](UPGRADE_PACKAGE_HEADER&, UPGRADE_FILE_ENTRY* e) { e[0].offset = 0xFFFFFFF0u; });
    EXPECT_EQ(loadFactory(far), -22); // offset + size wraps in 32 bits
    uint32_t offset = 0;
    // The board search has its own bounds checks: 100 bytes hold the fixed header but not the
    // table.
    EXPECT_EQ(find(image.substr(0, 100), &offset), -22);
    // A package that does not match and whose data end lies inside its header: never advances.
    std::string stuck = build_package(PackageSpec{2, 0x20, 0xFFFFFFFF, {}, 0, 0, {{"x", "1"}}, {}});
    // With offset 0 and size 1 the data end is 1, below the header length of 64 + 44 = 108.
    // Language 2 makes the package a mismatch, so the search has to try to step over it.
    edit_package(stuck, [](UPGRADE_PACKAGE_HEADER&, UPGRADE_FILE_ENTRY* e) { e[0].offset = 0; });
    EXPECT_EQ(find(stuck + image, &offset), -22);
}

TEST_F(PackageTest, BadFileChecksumStopsAfterTheGoodOnes)
{
    std::string image = build_package(spec_);
    // Only the second file is made wrong, so the output must show the first one passing before the
    // refusal.
    edit_package(image, [](UPGRADE_PACKAGE_HEADER&, UPGRADE_FILE_ENTRY* e) { e[1].checksum += 1; });
    EXPECT_EQ(loadFactory(image), -22);
    EXPECT_NE(out_.find("a.bin checkSum ok !\ndir.txt checkSum error !\n"), std::string::npos);
    // The count keeps its starting value because the output is filled only after all files have
    // passed.
    EXPECT_EQ(count_, -1);
}

TEST_F(PackageTest, LanguageHookAndVerifiedReader)
{
    UPGRADE_PACKAGE_HEADER unused{};
    (void)unused;
    // Starts from a copy of the default hooks so that only the language check differs; its -95
    // must come back unchanged.
    UPGRADE_PLATFORM_OPS ops = g_default_platform_ops;
    ops.checkLanguage = [](uint32_t language) { return language == 1 ? -95 : 0; };
    platform_ops_install(&ops);
    EXPECT_EQ(loadFactory(build_package(spec_)), -95);
    platform_ops_remove();

    // The verified reader always checks a signature: an unsigned package fails it.
    const std::string unsignedImage = build_package(spec_) + std::string(256, '\0');
    // The 256 zero bytes give the unsigned package room for a signature, so the reader gets as far
    // as the check and fails there with -1, not on bounds with -22.
    StdoutCapture capture;
    EXPECT_EQ(
        fpk_load_verified_items(unsignedImage.data(), static_cast<uint32_t>(unsignedImage.size()), items_, &count_),
        -1);
    PackageSpec signedSpec = spec_;
    // This package has its signature, but the length passed is one byte short: 512 instead of 513.
    // That is refused before any verification.
    signedSpec.rsaId = 0x101;
    const std::string signedImage = build_package(signedSpec);
    EXPECT_EQ(
        fpk_load_verified_items(signedImage.data(), static_cast<uint32_t>(signedImage.size()) - 1, items_, &count_),
        -22); // the signature runs past the image
    // Volumes other than 0 and 1 have no files, whatever package was loaded before.
    EXPECT_EQ(fpk_volume_file_count(2), 0);
    const std::string text = capture.finish();
    // The rsaID of 0 in this line shows that a package without a signature was still put through
    // the check.
    EXPECT_NE(text.find("RSA verifying ... failed[-1], language: 1, rsaID: 0!\n"), std::string::npos);
    EXPECT_NE(text.find("fpk2 is not  system part!\n"), std::string::npos);
    EXPECT_EQ(count_, -1);
    EXPECT_EQ(fpk_load_items(nullptr, 10, items_, &count_), -14);
}
