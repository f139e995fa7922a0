// Post-process dispatcher: after a network has run, fills the engine's process output from
// its output layers: one list of boxes from an NMS post layer, or one blob per output layer
// converted to float (or left in fixed point on request). Nothing is written past the
// network's float output area.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <sys/sysinfo.h>

#include "custnn_internal.h"
#include "hd_common.h"
#include "nt_cnn_hw.h"

namespace {

using custnn::at;

constexpr const char* kModule = "custnn_post_process";
constexpr uint16_t kModeNms = 1;
constexpr uint16_t kModeRboxNms = 2;
constexpr uint32_t kRawOutputFlag = 1;

// The buffers the library gives for one output layer.
struct LayerMemory {
    // Points into the library's own record, so nothing here is freed. It stays null until fetch
    // succeeds.
    const VENDOR_AIS_BUF_DESC* descs = nullptr;
    uint32_t count = 0;
};

// Looks the layer up by its layerNumber in the network's first memory part. The caller says how
// many descriptors it will index; a missing record or too few of them returns false and leaves mem
// untouched, so descs must not be used then.
bool fetch(const NT_CNN_HW_MEM_TRIPLE& part1, const VENDOR_AIS_OUTPUT_LAYER_INFO& entry, uint32_t needed,
           LayerMemory& mem)
{
    VENDOR_AIS_MEM m{part1.pa, part1.va, part1.size};
    VENDOR_AIS_LAYER_MEM record{};
    if (vendor_ais_get_layer_mem(m, &record, entry.layerNumber) != 0 || record.descriptors == 0 ||
        record.count < needed)
        return false;
    mem.descs = at<const VENDOR_AIS_BUF_DESC>(record.descriptors);
    mem.count = record.count;
    return true;
}

// The line is a number chosen by the caller, different for each refusal, which tells apart reports
// that share a text such as "post_layer".
int32_t fail(int line, const char* text, int32_t code)
{
    custnn::report(kModule, line, text);
    return code;
}

// Cache maintenance of a layer buffer: the vendor_ai sync with two processors online, the
// HDAL flush otherwise (the count asked once per call).
struct Coherence {
    bool twoProcessors = get_nprocs() == 2;
    void operator()(const VENDOR_AIS_BUF_DESC& d) const
    {
        if (d.va == 0 || d.size == 0)
            return;
        if (twoProcessors)
            vendor_common_mem_cache_sync_all(at<void>(d.va), d.size, 0);
        else
            hd_common_mem_flush_cache(at<void>(d.va), d.size);
    }
};

std::string_view typeOf(const VENDOR_AIS_OUTPUT_LAYER_INFO& entry)
{
    // The length is bounded by the array, since a name that fills it has no terminator. The view
    // points into the entry and is good only as long as the table is.
    return {entry.typeName, strnlen(entry.typeName, sizeof entry.typeName)};
}

// Float results of the YOLO family, handed out as float in both output forms.
bool isYoloFloat(std::string_view type)
{
    return type == "YoloOutput" || type == "YoloQuadra" || type == "YoloOutputLand";
}

uint64_t elementsOf(const VENDOR_AIS_OUTPUT_LAYER_INFO& e)
{
    // Widening the first factor makes the whole product 64-bit, so large dimensions cannot wrap
    // and slip under the capacity checks.
    return uint64_t{e.batch} * e.channels * e.height * e.width;
}

// Strides equal the shape, meaning densely packed data. The type is set to float here; the raw
// path changes it afterwards, so this call has to come first.
void describe(NT_CNN_BLOB& blob, uint32_t n, uint32_t c, uint32_t h, uint32_t w, void* data)
{
    const uint32_t shape[4] = {n, c, h, w};
    std::memcpy(blob.shape, shape, sizeof shape);
    std::memcpy(blob.strideDims, shape, sizeof shape);
    blob.dataType = NT_CNN_DT_F32;
    blob.storeFormat = 0;
    blob.data = data;
}

// The float's bit pattern travels in a pointer field: 1.0 is stored as 0x3F800000. A reader must
// copy the bits back, not convert the integer.
void setScale(NT_CNN_BLOB& blob, float scale)
{
    uint32_t bits;
    std::memcpy(&bits, &scale, 4);
    blob.data2 = reinterpret_cast<void*>(static_cast<uintptr_t>(bits));
}

float rawScale(const VENDOR_AIS_OUTPUT_LAYER_INFO& e)
{
    // The scale is divided by two to the power of the shift: a shift of 4 with scale 1 gives
    // 0.0625, and a shift of -2 gives 4.
    const int s = e.fracShift;
    if (s >= 0)
        return static_cast<float>(1.0 / std::ldexp(1.0, s) * e.scale);
    return std::ldexp(1.0f, -s) * e.scale;
}

int32_t runNms(const NT_CNN_HW_MEM_TRIPLE& part1, const VENDOR_AIS_OUTPUT_LAYER_INFO* table,
               const NT_CNN_POSTPROC_CFG& cfg, NT_CNN_PROC_OUTPUT& out, uint8_t* area, uint32_t capacity)
{
    const bool rotated = cfg.mode == kModeRboxNms;
    // Floats per box, used below to check the input: for these layers batch is the number of
    // boxes, so 100 rotated boxes need 100 * 8 * 4 = 3200 bytes.
    const uint32_t perBox = rotated ? 8 : CUSTNN_NMS_BOX_FLOATS;
    const uint32_t count = cfg.outputLayerCount;
    CUSTNN_NMS_PARAM p{};
    for (uint32_t i = 0; i < count && i < 3; ++i) {
        const VENDOR_AIS_OUTPUT_LAYER_INFO& e = table[i];
        LayerMemory mem;
        // The boxes are read from the layer's own buffer: it must hold them.
        if (!fetch(part1, e, 1, mem) || uint64_t{e.batch} * perBox * 4 > mem.descs[0].size)
            return fail(121, "NMS_get_inputdata_error", CUSTNN_ERR_NMS_INPUT);
        NT_ACNN_BLOB& b = p.inputs[i];
        const uint32_t shape[4] = {e.batch, e.channels, e.height, e.width};
        std::memcpy(b.shape, shape, sizeof shape);
        std::memcpy(b.stride, shape, sizeof shape);
        b.dataType = NT_CNN_DT_F32;
        b.layout = 0;
        b.data = at<void>(mem.descs[0].va);
    }
    p.scratch = at<void>(cfg.extraBuffer);
    p.scratchSize = cfg.extraBufferSize;
    p.inputCount = count;
    p.classAgnostic = cfg.classAgnostic;
    p.iouThreshold = cfg.iouThreshold;
    p.keepTopK = cfg.keepTopK;
    p.maxDetections = cfg.maxOutputCount;
    p.output.data = area;
    const char* what = rotated ? "CUSTNN_RboxNMS_process error" : "CUSTNN_NMS_process error";
    // The largest output is worked out before the run, because the process call writes straight
    // into the area and a check afterwards would be too late.
    const uint64_t floats = rotated ? custnn::rboxNmsOutputFloats(p) : custnn::nmsOutputFloats(p);
    if (floats * 4 > capacity)
        return fail(141, what, CUSTNN_ERR_NMS_POST);
    if ((rotated ? CUSTNN_RBOX_NMS_process(&p) : CUSTNN_NMS_process(&p)) != 0)
        return fail(144, what, CUSTNN_ERR_NMS_POST);
    out.outputCount = 1;
    // Comes after the run, as the process call fills in the output shape.
    describe(out.outputs[0], p.output.shape[0], p.output.shape[1], 1, 1, area);
    return 0;
}

int32_t runPerLayer(const NT_CNN_HW_MEM_TRIPLE& part1, const VENDOR_AIS_OUTPUT_LAYER_INFO* table,
                    const NT_CNN_POSTPROC_CFG& cfg, NT_CNN_PROC_OUTPUT& out, uint8_t* area, uint32_t capacity, bool raw)
{
    const uint32_t count = cfg.outputLayerCount;
    if (count > NT_CNN_MAX_PROC_OUTPUTS)
        return fail(158, "post_layer", CUSTNN_ERR_OUTPUT_POST);
    out.outputCount = count;
    const Coherence coherent;
    uint64_t offset = 0, length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Moves past the previous layer's share before this one is placed. Two float layers of 32
        // elements each start at 0 and 128.
        offset += length;
        const VENDOR_AIS_OUTPUT_LAYER_INFO& e = table[i];
        const std::string_view type = typeOf(e);
        const bool pooling = type == "Pooling";
        const int32_t code = pooling ? CUSTNN_ERR_POOLING_POST : CUSTNN_ERR_OUTPUT_POST;
        const char* text = pooling ? "pooling_post_error" : "post_layer";
        NT_CNN_BLOB& blob = out.outputs[i];
        // Raw layers left in their own memory advance the offset without a capacity check, so it
        // can pass the end. Clamping keeps the pointer within the area or at its end; the checks
        // before each write use the unclamped offset.
        uint8_t* cursor = area + std::min<uint64_t>(offset, capacity);
        describe(blob, e.batch, e.channels, e.height, e.width, cursor);
        LayerMemory mem;
        if (!fetch(part1, e, pooling ? 2 : 1, mem))
            return fail(175, "NMS_get_inputdata_error", CUSTNN_ERR_NMS_INPUT);
        // A pooling layer's result is in its second buffer, which is why fetch was asked for two.
        const VENDOR_AIS_BUF_DESC& own = mem.descs[pooling ? 1 : 0];
        void* source = at<void>(own.va);
        const uint64_t elements = elementsOf(e);
        const uint64_t fixedBytes = elements * (e.bitWidth == 8 ? 1 : 2);
        // EastOutput and Python results are copied as floats only in the normal form; with raw
        // output they take the fixed-point path below.
        const bool copiesFloats = isYoloFloat(type) || (!raw && (type == "EastOutput" || type == "Python"));

        if (copiesFloats) {
            length = elements * 4;
            // Both ends are checked: the area must have room and the layer's buffer must hold that
            // many bytes.
            if (offset + length > capacity || length > own.size)
                return fail(186, "post_layer", CUSTNN_ERR_OUTPUT_POST);
            std::memcpy(cursor, source, length);
            if (raw)
                setScale(blob, 1.0f);
        } else if (raw) {
            setScale(blob, rawScale(e));
            if (e.bitWidth == 8 || e.bitWidth == 16) {
                length = fixedBytes;
                blob.dataType = e.bitWidth == 8 ? NT_CNN_DT_S8 : NT_CNN_DT_S16;
            }
            if (pooling) {
                coherent(own);
                // The whole buffer is copied here, so its size is what gets checked, not the
                // length worked out from the shape.
                if (offset + own.size > capacity)
                    return fail(200, text, code);
                std::memcpy(cursor, source, own.size);
            } else {
                // The caller will read this memory directly, so the cache is synced before the
                // pointer is handed out. The data lasts only until the layer's buffer is written
                // again.
                coherent(own);
                blob.data = source; // the layer's own memory
            }
        } else {
            length = elements * 4;
            // The sync must precede the conversion, which reads the buffer with the processor. The
            // conversion stands last in the condition so that it runs only once both sizes have
            // passed.
            coherent(own);
            if (offset + length > capacity || fixedBytes > own.size ||
                vendor_ais_transform_float_output(&e, source, reinterpret_cast<float*>(cursor)) != 0)
                return fail(pooling ? 212 : 214, text, code);
        }
        vendor_ais_dump_output_data(&e, source, reinterpret_cast<const float*>(cursor), i);
    }
    return 0;
}

} // namespace

extern "C" int32_t vendor_ais_postproc_nt9852x_ctool(NT_CNN_HW_MEM_TRIPLE part1, VENDOR_AIS_OUTPUT_LAYER_INFO* table,
                                                     NT_CNN_POSTPROC_CFG* cfg, NT_CNN_PROC_OUTPUT* out,
                                                     NT_CNN_CREATE_PARAM* create)
{
    if (table == nullptr || cfg == nullptr || out == nullptr || create == nullptr || create->blob == nullptr)
        return fail(231, "post_layer", CUSTNN_ERR_OUTPUT_POST);
    // The create record is the instance's copy; the instance knows its float output area.
    const auto* instance = reinterpret_cast<const NT_CNN_HANDLE*>(reinterpret_cast<const uint8_t*>(create) -
                                                                  offsetof(NT_CNN_HANDLE, createParam));
    // This holds only if create is the createParam member inside a handle; a separate copy of the
    // record would make the capacity a read of unrelated memory.
    const uint32_t capacity = instance->hwOutputSize;
    // The caller passes the float area in outputs[0].data, and that field is overwritten with the
    // result. After a raw run it may point to a layer's memory, so it has to be set again before
    // each call.
    auto* area = static_cast<uint8_t*>(out->outputs[0].data);
    if (area == nullptr)
        return fail(238, "post_layer", CUSTNN_ERR_OUTPUT_POST);
    if (create->refreshFlag != 0) {
        uint32_t count = 0;
        // The table is read again from the net, but the count found is not used: the loops go by
        // cfg's outputLayerCount.
        vendor_ais_get_output_layer_info(static_cast<uint8_t*>(create->blob) + NT_CNN_HW_NET_START, table, &count);
    }
    if (cfg->mode == kModeNms || cfg->mode == kModeRboxNms)
        return runNms(part1, table, *cfg, *out, area, capacity);
    uint32_t rawWord = 0; // the 32-bit word at byte 148
    // All four bytes starting at createFlag are compared as one word, so only the exact value 1
    // selects raw output.
    std::memcpy(&rawWord, reinterpret_cast<const uint8_t*>(create) + offsetof(NT_CNN_CREATE_PARAM, createFlag), 4);
    return runPerLayer(part1, table, *cfg, *out, area, capacity, rawWord == kRawOutputFlag);
}
