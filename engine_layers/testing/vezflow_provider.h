// Test support: a flow handle with the layout the Python layer reads (one layer entry, its
// input and output float blobs, flags and forward record). Its forward function computes
// y = 2x + 1 of input k (input 0 for outputs without their own input) and can be told to
// fail.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class VezflowProvider {
public:
    static constexpr uint32_t kHandleBytes = 457224;

    explicit VezflowProvider(uint32_t layerId);
    VezflowProvider(const VezflowProvider&) = delete;
    VezflowProvider& operator=(const VezflowProvider&) = delete;

    // Blob k of the inputs / outputs with shape N, C, H, W and float storage; the flag asks
    // for dequantisation / quantisation.
    void input(uint32_t k, std::array<uint32_t, 4> shape, bool dequantise);
    void output(uint32_t k, std::array<uint32_t, 4> shape, bool quantise);
    // The forward record's output shape and counts.
    void record(std::array<uint32_t, 4> outputShape, uint32_t inputs, uint32_t outputs);

    std::vector<float>& inputData(uint32_t k) { return in_[k]; }
    std::vector<float>& outputData(uint32_t k) { return out_[k]; }
    void failForward(bool fail) { fail_ = fail; }
    uint32_t calls() const { return calls_; }
    uint32_t address() const;

private:
    static int forward(uint32_t self, uint32_t record);
    uint8_t* entry();
    void blob(uint32_t j, std::array<uint32_t, 4> shape, std::vector<float>& data);

    uint32_t layerId_;
    std::vector<uint8_t> handle_;
    std::vector<uint8_t> record_;
    std::array<std::vector<float>, 16> in_;
    std::array<std::vector<float>, 16> out_;
    bool fail_ = false;
    uint32_t calls_ = 0;
};
