// The detector's pre-processing: its memory size, the colour conversion, the plane resize
// (worked case and OpenCV), frame copies into the owner's destination within its capacity,
// and the region and quadrant inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frcnn_ipp.h"
#include "guarded_bytes.h"
#include "objectfind_errors.h"

namespace {

// The directory comes from the environment variable, or is the current one when that is unset. A
// file that cannot be opened gives an empty vector and no error here, so the size assertion on the
// source plane is what reports it.
std::vector<uint8_t> fixture(const std::string& name)
{
    const char* dir = std::getenv("VEZ_RESIZE_FIXTURES");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Value-initialisation zeroes the fields not set here. The input type travels in reserved0, which
// is where the memory-size and create calls receive it in these tests.
FRCNN_INPUT_INFO record(uint32_t type, uint16_t w, uint16_t h)
{
    FRCNN_INPUT_INFO r{};
    r.reserved0 = type;
    r.image.width = w;
    r.image.height = h;
    return r;
}

TEST(FrcnnIpp, MemorySize)
{
    const FRCNN_INPUT_INFO r = record(1, 800, 480);
    FRCNN_IPP_MEM mem[2];
    ASSERT_EQ(FRCNN_IPP_GetMemSize(&r, mem, 1.0f), VCA_LIB_OK);
    EXPECT_EQ(mem[0].size, 1927168u);
    EXPECT_EQ(mem[0].alignment, 128u);
    EXPECT_EQ(mem[1].size, 0u);
    EXPECT_EQ(mem[1].attr, 1u);
    EXPECT_EQ(FRCNN_IPP_GetMemSize(nullptr, mem, 1.0f), VCA_LIB_ERR_NULL);
    EXPECT_EQ(FRCNN_IPP_GetMemSize_GPU(), 1);
    EXPECT_EQ(FRCNN_IPP_Create_GPU(), 1);
    EXPECT_EQ(FRCNN_IPP_Process_GPU(), 1);
}

TEST(FrcnnIpp, ColourAndResize)
{
    // A 2 x 2 picture needs four luma samples but one U and one V, since chroma is halved both
    // ways. U is at the neutral 128 and V lies 100 above it.
    std::vector<uint8_t> y(4, 100), u(1, 128), v(1, 228);
    VCA_IMAGE pic{};
    pic.luma = y.data();
    pic.chroma = u.data();
    pic.third = v.data();
    std::vector<float> out(12);
    ASSERT_EQ(FRCNN_IPP_yuv2rgb_f32(&pic, 2, 2, out.data()), VCA_LIB_OK);
    // The output is planar, four floats a plane, so indexes 0, 4 and 8 are the first pixel in
    // each. Neutral U leaves B at the luma's 100, while V pulls G down by 71 and pushes R up by
    // 140, in whole numbers although the type is float.
    EXPECT_EQ(out[0], 100.0f); // B
    EXPECT_EQ(out[4], 29.0f);  // G
    EXPECT_EQ(out[8], 240.0f); // R
    const uint32_t f32 = 0, u8 = FRCNN_IPP_OUTPUT_U8;
    // The fill value 7 shows up any write by the 8-bit form, which still returns success.
    std::vector<uint8_t> bytes(12, 7);
    EXPECT_EQ(FRCNN_IPP_yuv2rgb_sep_interface(&u8, &pic, 2, 2, bytes.data()), VCA_LIB_OK);
    EXPECT_EQ(bytes, std::vector<uint8_t>(12, 7)); // the 8-bit form writes nothing
    EXPECT_EQ(FRCNN_IPP_yuv2rgb_sep_interface(&f32, &pic, 2, 2, out.data()), VCA_LIB_OK);

    std::vector<uint8_t> row(16), half(8);
    for (int i = 0; i < 16; ++i)
        row[i] = static_cast<uint8_t>(10 * i);
    // Halving a ramp of 0, 10, ... 150 must give 0, 20, ... 140. Output i therefore equals source
    // sample 2i exactly; averaging each pair would give 20i + 5 instead.
    ASSERT_EQ(FRCNN_IPP_resize_plane(row.data(), 16, 0, 16, 0, 1, half.data(), 8, 8, 1), VCA_LIB_OK);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(half[i], 20 * i);

    // The source sides are odd and neither target is a whole multiple or fraction of them, so the
    // interpolation weights vary along the rows and columns.
    const int sw = 37, sh = 29;
    const GuardedBytes src(fixture("resize_src.bin"));
    ASSERT_EQ(src.size(), uint32_t(sw * sh));
    for (const auto& c : {std::make_tuple("resize_up.bin", 80, 60), std::make_tuple("resize_down.bin", 16, 12)}) {
        const auto ref = fixture(std::get<0>(c));
        const int dw = std::get<1>(c), dh = std::get<2>(c);
        std::vector<uint8_t> dst(dw * dh);
        ASSERT_EQ(FRCNN_IPP_resize_plane(src.data(), sw, 0, sw, 0, sh, dst.data(), dw, dw, dh), VCA_LIB_OK);
        // One grey level of rounding difference from the reference is allowed. The bytes are
        // promoted to int before subtracting, so a negative difference does not wrap.
        for (int i = 0; i < dw * dh; ++i)
            ASSERT_LE(std::abs(dst[i] - ref[i]), 1) << std::get<0>(c) << " at " << i;
    }
}

// Owns the pixels that its image record points into. Moving a Frame keeps those pointers valid,
// because a moved vector hands over its buffer, so a growing vector of frames is fine; a copy
// would still point into the original's pixels.
struct Frame {
    std::vector<uint8_t> luma, chroma;
    VCA_IMAGE image{};
    Frame(uint16_t w, uint16_t h, uint8_t value)
    {
        luma.assign(size_t(w) * h, value);
        // Interleaved chroma at half the luma size, all neutral, so a colour conversion of this
        // frame gives plain grey equal to the luma value.
        chroma.assign(size_t(w) * h / 2, 128);
        image.width = w;
        image.height = h;
        image.lumaPitch = image.chromaPitch = w;
        image.format = VCA_IMAGE_FORMAT_NV12;
        image.luma = luma.data();
        image.chroma = image.third = chroma.data();
    }
};

// Runs the size query, the aligned allocation and the create call in the order they need. The
// struct owns the memory under the handle and must outlive its use. A constructor cannot use
// ASSERT macros, so each test checks the handle itself.
struct Ipp {
    std::vector<uint8_t> memory;
    FRCNN_IPP_MEM mem[2];
    FRCNN_IPP_HANDLE* handle = nullptr;
    Ipp(uint32_t type, uint16_t w, uint16_t h, int capacity)
    {
        const FRCNN_INPUT_INFO r = record(type, w, h);
        EXPECT_EQ(FRCNN_IPP_GetMemSize(&r, mem, 1.0f), VCA_LIB_OK);
        memory.resize(mem[0].size + 128);
        // Rounds the address up to a multiple of 128: an address ending in 0x10 moves to 0x80.
        // This skips at most 127 bytes, which the 128 extra bytes above cover.
        mem[0].base = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory.data()) + 127) & ~uintptr_t(127));
        EXPECT_EQ(FRCNN_IPP_Create(&r, mem, &handle, 1.0f, capacity), VCA_LIB_OK);
    }
};

TEST(FrcnnIpp, FramesIntoTheDestination)
{
    const uint16_t w = 64, h = 32;
    Ipp ipp(0, w, h, 2);
    ASSERT_NE(ipp.handle, nullptr);
    std::vector<Frame> frames;
    for (uint8_t i = 0; i < 3; ++i)
        frames.emplace_back(w, h, static_cast<uint8_t>(10 + i));
    std::vector<VCA_IMAGE> images;
    for (auto& f : frames)
        images.push_back(f.image);
    FRCNN_IPP_INPUT in{};
    in.totalFrames = 3;
    FRCNN_IPP_OUTPUT out{};
    // Creating the handle is not enough: processing is refused until a destination has been set.
    EXPECT_EQ(FRCNN_IPP_Process(ipp.handle, images.data(), &in, nullptr, &out), VCA_LIB_ERR_NULL); // no destination
    // Room for two inputs of three full-size byte planes, matching the capacity of 2 given at
    // creation.
    std::vector<uint8_t> dest(2 * size_t(w) * h * 3, 0);
    ASSERT_EQ(FRCNN_IPP_SetDestination(ipp.handle, dest.data(), FRCNN_IPP_OUTPUT_U8), VCA_LIB_OK);
    ASSERT_EQ(FRCNN_IPP_Process(ipp.handle, images.data(), &in, nullptr, &out), VCA_LIB_OK);
    ASSERT_EQ(out.count, 2u); // the destination holds two inputs
    EXPECT_EQ(out.width, w);
    // The counter is left at the next frame to take, so the third frame stays pending.
    EXPECT_EQ(in.frameCounter, 2u);
    EXPECT_EQ(static_cast<uint8_t*>(out.inputs[0])[0], 10);
    EXPECT_EQ(static_cast<uint8_t*>(out.inputs[1])[0], 11);
    // Index w * h is the start of the second plane. It holds the chroma value 128, so the 8-bit
    // form passes YUV on; grey RGB would show 11 here.
    EXPECT_EQ(static_cast<uint8_t*>(out.inputs[1])[w * h], 128);
    // Continuing past the capacity produces nothing; restarting the offset takes frame 2.
    in.continueFlag = 1;
    ASSERT_EQ(FRCNN_IPP_Process(ipp.handle, images.data(), &in, nullptr, &out), VCA_LIB_OK);
    EXPECT_EQ(out.count, 0u);
    // Clearing the flag rewinds the write position but not the frame counter. Frame 2, with luma
    // 12, therefore overwrites the start of the destination, and it is the one frame left of
    // three.
    in.continueFlag = 0;
    ASSERT_EQ(FRCNN_IPP_Process(ipp.handle, images.data(), &in, nullptr, &out), VCA_LIB_OK);
    EXPECT_EQ(out.count, 1u);
    EXPECT_EQ(dest[0], 12);

    // The array carries the arguments of the process call in the same order. Here 1 means the call
    // was taken and 0 that the array was null.
    void* multi[5] = {ipp.handle, images.data(), &in, nullptr, &out};
    EXPECT_EQ(VEZFASTER_IPP_process_multi(multi), 1);
    EXPECT_EQ(VEZFASTER_IPP_process_multi(nullptr), 0);
}

TEST(FrcnnIpp, RegionAndQuadrantInputs)
{
    const uint16_t w = 64, h = 64;
    Ipp ipp(3, w, h, 1);
    ASSERT_NE(ipp.handle, nullptr);
    std::vector<Frame> frames;
    for (uint8_t i = 0; i < 8; ++i)
        frames.emplace_back(w, h, static_cast<uint8_t>(100 + i));
    std::vector<VCA_IMAGE> images;
    for (auto& f : frames)
        images.push_back(f.image);
    // No grey used here is negative, so -1 marks floats that were not written.
    std::vector<float> dest(size_t(w) * h * 3, -1.0f);
    ASSERT_EQ(FRCNN_IPP_SetDestination(ipp.handle, dest.data(), 0), VCA_LIB_OK);
    FRCNN_IPP_INPUT in{};
    // A quarter to three quarters of 64 pixels is the span from 16 to 48, hence the 32 x 32
    // output.
    in.x = 0.25f;
    in.y = 0.25f;
    in.w = 0.5f;
    in.h = 0.5f;
    in.scale = 1.0f;
    in.stitchMode = 3;
    in.quadrantStart = 3;
    in.totalFrames = 8;
    FRCNN_IPP_OUTPUT out{};
    // Frame 0: the region cut out, 32 x 32, grey luma 100 as B, G and R.
    ASSERT_EQ(FRCNN_IPP_Process(ipp.handle, images.data(), &in, nullptr, &out), VCA_LIB_OK);
    EXPECT_EQ(out.count, 1u);
    EXPECT_EQ(out.width, 32u);
    EXPECT_EQ(out.height, 32u);
    EXPECT_EQ(dest[0], 100.0f);
    EXPECT_EQ(dest[32 * 32 * 3 - 1], 100.0f);
    // The output is packed to the region's size, not the frame's, so the float right after three
    // 32 x 32 planes is untouched.
    EXPECT_EQ(dest[32 * 32 * 3], -1.0f);
    // From the quadrant start: frames 1, 3, 5, 7 at half the region, in a 2 x 2 mosaic.
    in.frameCounter = 2;
    ASSERT_EQ(FRCNN_IPP_Process(ipp.handle, images.data(), &in, nullptr, &out), VCA_LIB_OK);
    EXPECT_EQ(out.width, 32u);
    // The four indexes are the corners of the first plane, each falling in a different 16 x 16
    // tile: 31 ends the first row, 31 * 32 = 992 starts the last row and 1023 ends it.
    EXPECT_EQ(dest[0], 101.0f);           // top left: frame 1
    EXPECT_EQ(dest[31], 103.0f);          // top right: frame 3
    EXPECT_EQ(dest[31 * 32], 105.0f);     // bottom left: frame 5
    EXPECT_EQ(dest[32 * 32 - 1], 107.0f); // bottom right: frame 7
    // A region leaving the frame is refused.
    in.frameCounter = 0;
    in.x = -0.5f;
    EXPECT_EQ(FRCNN_IPP_Process(ipp.handle, images.data(), &in, nullptr, &out), VCA_LIB_ERR_REGION);
}

} // namespace
