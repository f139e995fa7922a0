// Detector and classifier model packages from outside, behind an optional model head: the
// head's location and fields, the detector's package reader (both versions), and the DLA
// package's sizing, carving and unpacking into memory of the size the sizing asked for. The
// first byte picks the reader; the rest is the file, in a copy of exactly its size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cls_arena.h"
#include "dla_package.h"
#include "frcnn_package.h"
#include "fuzz_input.h"
#include "model_head.h"
#include "objectfind_errors.h"

namespace {

void detector(const uint8_t* file, uint32_t length)
{
    const uint8_t* package = nullptr;
    uint32_t packageLength = 0;
    if (mdl_head_locate(file, length, MDL_HEAD_DETECTOR_LETTERS, &package, &packageLength) == MDL_HEAD_TRUNCATED)
        return;
    static auto* info = new FRCNN_MODEL_INFO; // large: allocated once, cleared for every input
    std::memset(info, 0, sizeof *info);
    const void* blob = nullptr;
    uint32_t blobSize = 0;
    if (FASTER_RCNN_analysis_model_info_depack(package, packageLength, info, &blob, &blobSize) == VCA_LIB_OK) {
        const auto* b = static_cast<const uint8_t*>(blob);
        if (b < package || blobSize > packageLength || b + blobSize > package + packageLength)
            std::abort(); // the engine blob handed on lies inside the package
    }
}

void classifier(const uint8_t* file, uint32_t length)
{
    const uint8_t* package = nullptr;
    uint32_t packageLength = 0;
    const int head = mdl_head_locate(file, length, MDL_HEAD_ANY_LETTER, &package, &packageLength);
    if (head == MDL_HEAD_TRUNCATED)
        return;
    if (head == MDL_HEAD_FOUND) {
        MDL_HEAD_VERSION version{};
        char letter = 0;
        get_mdl_head_info(file, &version, &letter);
    }
    const MDL_PACKAGE_REF ref{package, packageLength};
    DLA_MODEL_FILE sized{};
    uint32_t descBytes = 0;
    if (dla_get_model_file(&ref, &sized, &descBytes) != VCA_LIB_OK || descBytes > (1u << 20))
        return;
    void* memory = std::aligned_alloc(128, (descBytes + 127) & ~127u);
    CLS_MEM_ARENA arena;
    DLA_init_arena(&arena, memory, descBytes);
    auto* info = static_cast<DLA_MODEL_INFO*>(DLA_alloc_buffer(&arena, sizeof(DLA_MODEL_INFO), 128, 1));
    if (info != nullptr && dla_carve_model_info(&ref, &arena, info) == VCA_LIB_OK) {
        DLA_MODEL_FILE file{};
        dla_file_depack(&ref, &file, info);
    }
    std::free(memory);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Input in(data, size);
    const uint32_t kind = in.take8() & 1;
    const std::span<const uint8_t> rest = in.rest();
    if (rest.size() > (1u << 20))
        return 0;
    auto copy = std::make_unique<uint8_t[]>(rest.size());
    if (!rest.empty())
        std::memcpy(copy.get(), rest.data(), rest.size());
    const uint8_t* file = rest.empty() ? nullptr : copy.get();
    if (kind == 0)
        detector(file, static_cast<uint32_t>(rest.size()));
    else
        classifier(file, static_cast<uint32_t>(rest.size()));
    return 0;
}
