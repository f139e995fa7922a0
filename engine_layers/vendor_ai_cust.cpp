// The custom-layer hook: the vendor_ai library calls it for every CPU layer of a network. It
// runs the library's own element-wise, pooling, slice and concatenation layers and hands the
// custom types to the callback in the network's user information, and it answers the
// layer's result so that a failing layer fails the run.
#include <cstdio>
#include <type_traits>

#include "custnn_internal.h"

namespace {

using custnn::LayerView;
using custnn::typeHash;

// Dispatches one CPU layer to the code that computes it. vendor_ai_cust refuses other engines, has
// walkLayer turn the raw layer into a LayerView, looks its hash up in kHookTypes and switches on
// the Served value found there. Eltwise and pooling run here as chains: inputs are scaled into the
// temporary buffer, the result is computed into the output, and the output is scaled again in
// place. Slice and concatenation each go to one library function, the other known types to the
// user's callback. No state is kept between calls.
enum class Served { Eltwise, Slice, Pooling, Concat, Callback };

struct HookType {
    int32_t hash;
    Served by;
};

// Every type the hook knows; custom types go to the callback, which may not have them all.
constexpr HookType kHookTypes[] = {
    {typeHash("Eltwise"), Served::Eltwise},           {typeHash("Slice"), Served::Slice},
    {typeHash("Pooling"), Served::Pooling},           {typeHash("Concat"), Served::Concat},
    {typeHash("YoloProposal"), Served::Callback},     {typeHash("YoloOutput"), Served::Callback},
    {typeHash("YoloQuadra"), Served::Callback},       {typeHash("NeighborEltwise"), Served::Callback},
    {typeHash("YoloOutputLand"), Served::Callback},   {typeHash("LayerNorm"), Served::Callback},
    {typeHash("Python"), Served::Callback},           {typeHash("TanH"), Served::Callback},
    {typeHash("YoloRboxProposal"), Served::Callback}, {typeHash("RpnAttributeProposal"), Served::Callback},
    {typeHash("EastOutput"), Served::Callback},
};

// Prints the reason and yields -1, so a check can log and fail in one return statement.
int32_t refuse(const char* why)
{
    std::printf("custnn: %s\n", why);
    return -1;
}

void* addressed(uint32_t va)
{
    return custnn::at<void>(va);
}

// Words a library layer reads of each area, and the temporary bytes the hook lays out.
bool holds(const LayerView& v, uint32_t inputs, uint32_t inQuantWords, uint32_t outQuantWords, uint32_t paramWords)
{
    return v.head.inputCount >= inputs && v.head.outputCount >= 1 && v.inQuantWords >= inQuantWords &&
           v.outQuantWords >= outQuantWords && v.paramWords >= paramWords;
}

// Both inputs are scaled into the temporary buffer side by side, combined into the output, and the
// output is then scaled in place. The inputs themselves stay unmodified, and the first nonzero
// result ends the chain.
int32_t runEltwise(const LayerView& v)
{
    if (!holds(v, 2, 4, 2, 3))
        return refuse("Eltwise layer context lacks inputs, quantisation or parameters");
    const CUSTNN_BUF& in0 = v.inBufs[0];
    const CUSTNN_BUF& in1 = v.inBufs[1];
    const CUSTNN_BUF& out0 = v.outBufs[0];
    // The sum is taken in 64 bits because two 32-bit sizes could wrap and pass the test. Inputs of
    // 1000 and 600 bytes occupy T[0..999] and T[1000..1599], so tempSize must be at least 1600.
    if (uint64_t{in0.size} + in1.size > v.head.tempSize)
        return refuse("Eltwise inputs exceed the temporary buffer");
    const uint32_t* P = v.params;
    const auto* inQ = reinterpret_cast<const int32_t*>(v.inQuant);
    const auto* outQ = reinterpret_cast<const int32_t*>(v.outQuant);
    uint8_t* T = static_cast<uint8_t*>(addressed(v.head.tempBuffer));
    if (int32_t rc = custnn_cpu_scaleshift_process(addressed(in0.va), T, in0.size, P[0], inQ[0], inQ[1]); rc != 0)
        return rc;
    // The second input uses its own parameter word and the second pair of quantisation words,
    // which is why four input words are required above.
    if (int32_t rc = custnn_cpu_scaleshift_process(addressed(in1.va), T + in0.size, in1.size, P[1], inQ[2], inQ[3]);
        rc != 0)
        return rc;
    if (int32_t rc = custnn_cpu_elt_process(P, T, T + in0.size, addressed(out0.va)); rc != 0)
        return rc;
    return custnn_cpu_scaleshift_process(addressed(out0.va), addressed(out0.va), out0.size, P[2], outQ[0], outQ[1]);
}

// Same chain as runEltwise with a single input, so the temporary buffer need only hold in0.
int32_t runPooling(const LayerView& v)
{
    if (!holds(v, 1, 2, 2, 6))
        return refuse("Pooling layer context lacks inputs, quantisation or parameters");
    const CUSTNN_BUF& in0 = v.inBufs[0];
    const CUSTNN_BUF& out0 = v.outBufs[0];
    if (in0.size > v.head.tempSize)
        return refuse("Pooling input exceeds the temporary buffer");
    uint32_t* P = v.params;
    // The batch is written into the layer's own parameter words and must be there before
    // custnn_cpu_pool_process reads P. Index 5 is why six parameter words are required.
    P[5] = v.inInfos[0].batch;
    const auto* inQ = reinterpret_cast<const int32_t*>(v.inQuant);
    const auto* outQ = reinterpret_cast<const int32_t*>(v.outQuant);
    void* T = addressed(v.head.tempBuffer);
    if (int32_t rc = custnn_cpu_scaleshift_process(addressed(in0.va), T, in0.size, P[0], inQ[0], inQ[1]); rc != 0)
        return rc;
    if (int32_t rc = custnn_cpu_pool_process(P, T, addressed(out0.va)); rc != 0)
        return rc;
    return custnn_cpu_scaleshift_process(addressed(out0.va), addressed(out0.va), out0.size, P[1], outQ[0], outQ[1]);
}

int32_t runCallback(const LayerView& v, void* layer, NT_CNN_HW_USR_INFO* usr)
{
    if (usr == nullptr || usr->callback == 0)
        return refuse("no custom-layer callback in the user information");
    // The callback is stored as a number, not a pointer. custnn::at takes the pointed-to type,
    // hence the remove_pointer_t.
    auto callback = custnn::at<std::remove_pointer_t<CUSTNN_CALLBACK>>(usr->callback);
    return callback(v.hash, layer, usr, v.params, reinterpret_cast<const CUSTNN_QUANT*>(v.inQuant),
                    reinterpret_cast<const CUSTNN_QUANT*>(v.outQuant), v.inBufs, v.outBufs, v.inInfos, v.outInfos, 0,
                    0);
}

} // namespace

extern "C" int32_t vendor_ai_cust(uint32_t engine, void* layer, uint32_t, void* usrInfo)
{
    if (engine != VENDOR_AI_ENGINE_CPU) {
        std::printf("Engine %d: not support\r\n", static_cast<int>(engine));
        return -1;
    }
    LayerView v;
    const char* why = nullptr;
    // Nothing in v may be used until walkLayer has succeeded; on failure the text it left in why
    // is printed.
    if (!custnn::walkLayer(layer, v, &why))
        return refuse(why);
    const HookType* type = nullptr;
    // The search does not stop at a match, so if two entries shared a hash the later one would
    // win.
    for (const HookType& t : kHookTypes)
        if (t.hash == v.hash)
            type = &t;
    if (type == nullptr) {
        std::printf("custnn: unknown customer layer type\n");
        return CUSTNN_ERR_UNKNOWN_LAYER;
    }
    const auto* inQ = v.inQuant;
    const auto* outQ = v.outQuant;
    const uint32_t nin = v.head.inputCount, nout = v.head.outputCount;
    void* T = addressed(v.head.tempBuffer);
    switch (type->by) {
    case Served::Eltwise:
        return runEltwise(v);
    case Served::Pooling:
        return runPooling(v);
    case Served::Slice:
        return custnn_cpu_slice_process(v.params, T, v.inBufs, v.inInfos, inQ, nin, v.outBufs, v.outInfos, outQ, nout);
    case Served::Concat:
        return custnn_cpu_concat_process(v.params, T, v.inBufs, v.inInfos, inQ, nin, v.outBufs, v.outInfos, outQ, nout);
    case Served::Callback:
        return runCallback(v, layer, static_cast<NT_CNN_HW_USR_INFO*>(usrInfo));
    }
    // Reached only if a Served value has no case above.
    return CUSTNN_ERR_UNKNOWN_LAYER;
}

// Gives the type hash without checking it against kHookTypes; 0 means the layer could not be
// walked.
extern "C" int32_t vendor_ai_cust_get_layer_id(void* layer)
{
    LayerView v;
    return custnn::walkLayer(layer, v, nullptr) ? v.hash : 0;
}

extern "C" int32_t vendor_ai_cust_init(void)
{
    return 0;
}

extern "C" int32_t vendor_ai_cust_uninit(void)
{
    return 0;
}

// The arguments are ignored, since the temporary buffer is taken from each layer's own head.
extern "C" int32_t vendor_ai_cust_set_tmp_buf(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
