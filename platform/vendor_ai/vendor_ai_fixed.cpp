// vendor_ai stand-in, fixed-function layers: INPUT turns the fed image record into a signed
// 16-bit planar tensor (u8 pixels shifted to the layer's fraction bits, converted float inputs
// copied), GRID_MEAN averages each cell of its input per channel, AFFINE is a 1x1 convolution
// with bias, rounding shift and saturation. Layers without a working-buffer area (INPUT) or
// reading such an input carry no data and are skipped. While a diff model is parsed the
// INPUT layers take its size, and so do the layers that read them; an input placed at the
// corner instead keeps its layers' size and holds the smaller picture at its top left.
//
// Batches: a GRID_MEAN or AFFINE output holds `number` items one after another (0 counts as
// 1). A GRID_MEAN with several inputs (the INPUT layers of a batched input, one per item)
// stacks their items in link order; each item is computed on its own.
#include <algorithm>
#include <cstring>
#include <optional>

#include "snn1_reader.h"
#include "vendor_ai_state.h"

namespace vendor_ai {
namespace {

struct Shape {
    uint32_t channels = 0, height = 0, width = 0;
    uint32_t items = 1;
    uint64_t item() const { return uint64_t{channels} * height * width; }
    uint64_t count() const { return item() * items; }
};

uint32_t itemsOf(const SNN1_OUTPUT& o)
{
    return std::max<uint32_t>(o.number, 1);
}

int16_t saturate(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

int64_t roundShift(int64_t v, int32_t shift)
{
    if (shift <= 0)
        return v * (int64_t{1} << std::min(-shift, 30));
    return (v + (int64_t{1} << (std::min(shift, 62) - 1))) >> std::min(shift, 62);
}

const SNN1_LAYER* producerOf(const Snn1View& view, const SNN1_LINK& link, SNN1_LAYER& store)
{
    for (uint32_t i = 0; i < view.header().layerCount; ++i) {
        store = view.layer(i);
        if (store.number == link.layer)
            return link.output < store.outputCount ? &store : nullptr;
    }
    return nullptr;
}

// The network input that feeds INPUT layer `number`, if any.
std::optional<SNN1_INPUT> inputFeeding(const Snn1View& view, uint32_t number)
{
    for (uint32_t i = 0; i < view.header().inputCount; ++i) {
        const SNN1_INPUT in = view.input(i);
        if (number >= in.fedLayer && number < in.fedLayer + std::max(in.fedCount, 1u))
            return in;
    }
    return std::nullopt;
}

bool atCorner(const Snn1View& view, uint32_t number)
{
    const auto in = inputFeeding(view, number);
    return in && in->diffPlacement == SNN1_DIFF_AT_CORNER;
}

Shape outputShape(const FixedRun& run, const Snn1View& view, const SNN1_LAYER& layer, const SNN1_OUTPUT& o)
{
    if (layer.kind == SNN1_KIND_INPUT)
        return run.diffWidth != 0 && !atCorner(view, layer.number) ? Shape{o.channels, run.diffHeight, run.diffWidth, 1}
                                                                   : Shape{o.channels, o.height, o.width, 1};
    return {o.channels, o.height, o.width, itemsOf(o)};
}

int16_t* tensorAt(const FixedRun& run, const SNN1_OUTPUT& o, const Shape& shape, std::string& why)
{
    if (o.dataType != SNN1_DT_S16 || shape.count() * 2 > o.workSize) {
        why = "tensor does not fit its working-buffer area";
        return nullptr;
    }
    return reinterpret_cast<int16_t*>(static_cast<uintptr_t>(run.mem.work.va + o.workOffset));
}

// Input k of a GRID_MEAN or AFFINE layer: its data and shape.
const int16_t* inputOf(const FixedRun& run, const Snn1View& view, const SNN1_LAYER& layer, uint32_t k, Shape& shape,
                       std::string& why)
{
    SNN1_LAYER store;
    const SNN1_LAYER* from = k < layer.inputCount ? producerOf(view, layer.inputs[k], store) : nullptr;
    if (from == nullptr) {
        why = "fixed layer input unknown";
        return nullptr;
    }
    const SNN1_OUTPUT& o = from->outputs[layer.inputs[k].output];
    if (o.workSize == 0)
        return nullptr; // an input without data: nothing to compute
    shape = outputShape(run, view, *from, o);
    return tensorAt(run, o, shape, why);
}

std::string runInput(const FixedRun& run, const Snn1View& view, const SNN1_LAYER& layer)
{
    const SNN1_OUTPUT& o = layer.outputs[0];
    if (o.workSize == 0)
        return {};
    const auto fed =
        std::find_if(run.fed.begin(), run.fed.end(), [&](const auto& f) { return f.first == layer.number; });
    if (fed == run.fed.end())
        return "INPUT layer not fed";
    const VENDOR_AIS_INPUT_IMAGE& r = fed->second;
    const auto feeding = inputFeeding(view, layer.number);
    // a float input the engine converted to 16-bit values
    const bool converted = feeding && feeding->format == SNN1_FMT_PLANAR_F32;
    const Shape shape = outputShape(run, view, layer, o);
    std::string why;
    int16_t* out = tensorAt(run, o, shape, why);
    if (out == nullptr)
        return why;
    // The picture's own size: the layer's, or a diff model's at the corner of it.
    Shape picture = shape;
    if (run.diffWidth != 0 && atCorner(view, layer.number)) {
        if (run.diffWidth > shape.width || run.diffHeight > shape.height)
            return "diff model size exceeds the INPUT layer";
        picture.width = run.diffWidth;
        picture.height = run.diffHeight;
        std::memset(out, 0, shape.count() * 2);
    }
    if (r.width != picture.width || r.height != picture.height)
        return "input record size differs from the INPUT layer";
    const bool yuv = r.format == VENDOR_AI_FMT_YUV420;
    const bool rgb = false; // colour records from the engine are planar, like PLANE8
    if ((yuv || rgb) ? shape.channels > 3 : shape.channels > std::max<uint32_t>(r.channels, 1))
        return "INPUT layer has more channels than its image";
    const uint64_t plane = uint64_t{r.lineOffset} * r.height;
    const uint64_t need = yuv ? plane + plane / 2 : rgb ? plane : plane * shape.channels;
    const uint32_t pixelBytes = converted ? 2 : rgb ? 3 : 1;
    if (need > r.size || uint64_t{picture.width} * pixelBytes > r.lineOffset)
        return "input record smaller than the layer reads";
    const uint8_t* src = asBytes(r.va);
    for (uint32_t c = 0; c < shape.channels; ++c)
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x) {
                int64_t v;
                if (converted) {
                    int16_t h;
                    std::memcpy(&h, src + c * plane + uint64_t{y} * r.lineOffset + 2 * x, 2);
                    v = h;
                } else if (yuv) {
                    v = c == 0 ? src[uint64_t{y} * r.lineOffset + x]
                               : src[plane + uint64_t{y / 2} * r.lineOffset + (x & ~1u) + (c - 1)];
                } else if (rgb) {
                    v = src[uint64_t{y} * r.lineOffset + 3 * x + c];
                } else {
                    v = src[c * plane + uint64_t{y} * r.lineOffset + x];
                }
                out[(uint64_t{c} * shape.height + y) * shape.width + x] =
                    converted ? saturate(v) : saturate(roundShift(v, -o.shift));
            }
    return {};
}

void gridMeanItem(const int16_t* src, const Shape& in, int16_t* out, const Shape& shape)
{
    const uint32_t cellW = in.width / shape.width, cellH = in.height / shape.height;
    const int64_t cells = int64_t{cellW} * cellH;
    for (uint32_t c = 0; c < shape.channels; ++c)
        for (uint32_t gy = 0; gy < shape.height; ++gy)
            for (uint32_t gx = 0; gx < shape.width; ++gx) {
                int64_t sum = 0;
                for (uint32_t y = gy * cellH; y < (gy + 1) * cellH; ++y)
                    for (uint32_t x = gx * cellW; x < (gx + 1) * cellW; ++x)
                        sum += src[(uint64_t{c} * in.height + y) * in.width + x];
                const int64_t mean = sum >= 0 ? (2 * sum + cells) / (2 * cells) : -((-2 * sum + cells) / (2 * cells));
                out[(uint64_t{c} * shape.height + gy) * shape.width + gx] = saturate(mean);
            }
}

std::string runGridMean(const FixedRun& run, const Snn1View& view, const SNN1_LAYER& layer)
{
    if (layer.inputCount < 1 || layer.inputCount > SNN1_MAX_LINKS)
        return "fixed layer input unknown";
    std::string why;
    Shape in[SNN1_MAX_LINKS];
    const int16_t* src[SNN1_MAX_LINKS] = {};
    uint32_t items = 0;
    for (uint32_t k = 0; k < layer.inputCount; ++k) {
        if ((src[k] = inputOf(run, view, layer, k, in[k], why)) == nullptr)
            return why;
        if (in[k].channels != in[0].channels || in[k].width != in[0].width || in[k].height != in[0].height)
            return "stacked inputs differ in shape";
        items += in[k].items;
    }
    const SNN1_OUTPUT& o = layer.outputs[0];
    const Shape shape{o.channels, o.height, o.width, itemsOf(o)};
    int16_t* out = tensorAt(run, o, shape, why);
    if (out == nullptr)
        return why;
    if (shape.channels != in[0].channels || shape.width == 0 || shape.height == 0 || in[0].width < shape.width ||
        in[0].height < shape.height || shape.items != items)
        return "grid does not match its input";
    uint64_t item = 0;
    for (uint32_t k = 0; k < layer.inputCount; ++k)
        for (uint32_t j = 0; j < in[k].items; ++j, ++item)
            gridMeanItem(src[k] + j * in[k].item(), in[k], out + item * shape.item(), shape);
    return {};
}

// Part: int32 shift, then per output channel its int32 bias and one int32 weight per input
// channel.
std::string runAffine(const FixedRun& run, const Snn1View& view, const SNN1_LAYER& layer)
{
    if (layer.inputCount != 1)
        return "fixed layer input unknown";
    std::string why;
    Shape in;
    const int16_t* src = inputOf(run, view, layer, 0, in, why);
    if (src == nullptr)
        return why;
    const SNN1_OUTPUT& o = layer.outputs[0];
    const Shape shape{o.channels, in.height, in.width, itemsOf(o)};
    int16_t* out = tensorAt(run, o, shape, why);
    if (out == nullptr)
        return why;
    if (shape.items != in.items)
        return "affine items differ from its input's";
    const uint64_t words = 1 + uint64_t{shape.channels} * (1 + in.channels);
    if (uint64_t{layer.partSize} < words * 4 || layer.partOffset > run.mem.part2.size ||
        layer.partSize > run.mem.part2.size - layer.partOffset)
        return "affine part too small";
    std::vector<int32_t> part(words);
    std::memcpy(part.data(), asBytes(run.mem.part2.va + layer.partOffset), words * 4);
    const uint64_t pixels = uint64_t{in.height} * in.width;
    for (uint32_t j = 0; j < in.items; ++j) {
        const int16_t* from = src + j * in.item();
        int16_t* to = out + j * shape.item();
        for (uint32_t k = 0; k < shape.channels; ++k) {
            const int32_t* row = part.data() + 1 + uint64_t{k} * (1 + in.channels);
            for (uint64_t p = 0; p < pixels; ++p) {
                int64_t acc = row[0];
                for (uint32_t c = 0; c < in.channels; ++c)
                    acc += int64_t{row[1 + c]} * from[c * pixels + p];
                to[k * pixels + p] = saturate(roundShift(acc, part[0]));
            }
        }
    }
    return {};
}

} // namespace

std::string runFixedLayer(const FixedRun& run, const Snn1View& view, const SNN1_LAYER& layer)
{
    switch (layer.kind) {
    case SNN1_KIND_INPUT:
        return runInput(run, view, layer);
    case SNN1_KIND_GRID_MEAN:
        return runGridMean(run, view, layer);
    case SNN1_KIND_AFFINE:
        return runAffine(run, view, layer);
    default:
        return {};
    }
}

} // namespace vendor_ai
