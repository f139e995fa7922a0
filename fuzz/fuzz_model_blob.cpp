// Engine model blobs from outside, as a caller hands them over: the model sizing (which
// unscrambles the net section in place and has the vendor_ai stand-in's SNN1 reader look at
// it), the model creation in memory of the size it asked for, and the model parser's size
// estimate over the engine's copy. Two control bytes pick the estimate's input width and
// height; the rest is the blob, in an allocation of exactly its size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "nt_cnn_model_parser.h"
#include "vzann.h"

namespace {

struct Freer {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Input in(data, size);
    const uint32_t width = 1 + in.take8() % 64;
    const uint32_t height = 1 + in.take8() % 64;
    const std::span<const uint8_t> bytes = in.rest();
    if (bytes.empty() || bytes.size() > (1u << 20))
        return 0;
    std::unique_ptr<uint8_t, Freer> blob(static_cast<uint8_t*>(std::malloc(bytes.size())));
    std::memcpy(blob.get(), bytes.data(), bytes.size());

    VZANN_MODEL_PARAM param{};
    param.size = static_cast<uint32_t>(bytes.size());
    param.blob = blob.get();
    MEM_TAB tab{};
    if (VZANN_GetModelMemSize(&param, &tab) != VZANN_OK)
        return 0;
    if (tab.size < bytes.size() || tab.size > (4u << 20))
        std::abort(); // the model memory must hold the copy, and a bounded blob asks for bounded memory
    std::unique_ptr<uint8_t, Freer> memory(static_cast<uint8_t*>(std::aligned_alloc(64, (tab.size + 63) & ~63u)));
    tab.base = memory.get();
    VZANN_MODEL* model = nullptr;
    if (VZANN_CreateModel(&param, &tab, &model) != VZANN_OK)
        return 0;

    NT_CNN_PARSER_PARAM parser{};
    const uint32_t shape[4] = {1, 3, height, width};
    std::memcpy(parser.shape, shape, sizeof shape);
    std::memcpy(parser.shapeAgain, shape, sizeof shape);
    const NT_CNN_PARSER_ROI roi{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    NT_CNN_MEM_PARAM sizes{};
    NT_CNN_MODEL_PARSER_GetMemSize_v2(&parser, &roi, model->blob, 1, 1, &sizes);
    VZANN_ReleaseModel(model);
    return 0;
}
