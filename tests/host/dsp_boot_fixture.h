// A test that boots the emulated DSP: a fresh DSP/IPC stand-in, the memory ids start-up sets,
// and a temporary working folder (the image is "./dsp/DSP1.bin" there).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "dsp_image_builder.h"
#include "dspipc_test_control.h"
#include "dsputil_mem.h"
#include "log_capture.h"
#include "temp_root.h"

class DspBootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dspipc_test_reset();
        ai_util_setCpuId(0);
        ai_util_setPcie(0);
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(root_.path());
    }
    void TearDown() override
    {
        std::filesystem::current_path(previousDir_);
        dspipc_test_reset();
    }

    void writeImage(const dsptest::DspImageBuilder& image) const { image.writeTo(imagePath()); }
    std::filesystem::path imagePath() const { return root_.path() / "dsp/DSP1.bin"; }

    LogCapture log_;

private:
    TempRoot root_;
    std::filesystem::path previousDir_;
};
