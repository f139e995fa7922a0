// Test support of the CPU layers: a kit network created on the neural-engine path, its user
// information registered with the vendor_ai stand-in, the run of its CONST and custom
// layers, the post-process dispatcher over the instance's records, and the layer buffers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "custnn.h"
#include "hw_fixture.h"
#include "vendor_ai_test_control.h"

class LayerNetTest : public HwNetTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and creates the network (create flag 1: raw output); asserts success.
    void create(const modelkit::HwModelRecipe& recipe, uint8_t createFlag = 0, uint32_t refreshFlag = 0);
    // Registers the user information (callback given, or the engine's) and runs the network.
    int32_t run(CUSTNN_CALLBACK callback = VZANN_N1_HW_CUST_Process);
    // Runs the network through the engine's callback and answers 0, or the failing custom
    // layer's own code (the run itself answers only -1).
    int32_t runForLayerCode();
    // The dispatcher over the instance's records into the instance's output area.
    int32_t postProcess();

    NT_CNN_POSTPROC_CFG* cfg() const;
    VENDOR_AIS_OUTPUT_LAYER_INFO* table() const;
    NT_CNN_PROC_OUTPUT& output() const { return *handle_->hwOutput; }
    uint8_t* floatArea() const { return floatArea_; }
    // Buffer k of a layer as the library describes it.
    VENDOR_AIS_BUF_DESC buffer(uint32_t layer, uint32_t k = 0) const;
    template <typename T>
    std::vector<T> values(uint32_t layer, uint32_t k = 0) const
    {
        const VENDOR_AIS_BUF_DESC d = buffer(layer, k);
        std::vector<T> v(d.size / sizeof(T));
        std::memcpy(v.data(), reinterpret_cast<const void*>(static_cast<uintptr_t>(d.va)), v.size() * sizeof(T));
        return v;
    }

    NT_CNN_HANDLE* handle_ = nullptr;
    NT_CNN_HW_USR_INFO usr_{};
    uint8_t* floatArea_ = nullptr;
};

// A custom layer of the kit: inputs by layer number, its section and outputs.
modelkit::LayerRecipe callLayer(const std::string& type, const std::vector<uint32_t>& inputs,
                                const modelkit::CallSection& section,
                                const std::vector<modelkit::OutputRecipe>& outputs, uint32_t tempSize = 256,
                                uint32_t engine = 3);
// A CONST layer of 16-bit values or floats, shaped (w, h, c, n).
modelkit::LayerRecipe constLayer(const std::vector<int16_t>& values, uint16_t w, uint16_t h, uint16_t c = 1,
                                 uint16_t n = 1, const std::string& type = "Const");
modelkit::LayerRecipe constLayer(const std::vector<float>& values, uint16_t w, uint16_t h, uint16_t c = 1,
                                 uint16_t n = 1, const std::string& type = "Const");
modelkit::OutputRecipe outputOf(uint16_t w, uint16_t h, uint16_t c = 1, uint16_t n = 1,
                                uint32_t dataType = SNN1_DT_S16);
