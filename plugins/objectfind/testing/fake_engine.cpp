// The scripted engine: memory tables as the engine interface fills them, a model that keeps a
// copy of its blob in the caller's memory, and a process call that runs the test's network.
#include "fake_engine.h"

#include <cstring>

namespace fake_engine {
namespace {

// Stands in for the engine in tests: each entry point checks its arguments, counts the call in the
// shared record and returns a status. One function-local State holds the scripted network, the
// forced process result, the record and the last outputs. A test sets the network first, then the
// library asks for memory sizes, fills in the bases and creates model and handle. Process passes
// the input to the network and hands back pointers into State, so nothing here is thread-safe.
struct State {
    Network network;
    int32_t processResult = VZANN_OK;
    Record record;
    std::vector<Output> outputs;
};

State& state()
{
    static State s;
    return s;
}

// Starts from an empty MEM_TAB, so a base set earlier is lost: the caller allocates after the size
// query, not before.
void fill(MEM_TAB& t, uint32_t size, uint32_t attrs)
{
    t = MEM_TAB{};
    t.size = size;
    t.alignment = VZANN_MEM_ALIGNMENT;
    t.space = VZANN_MEM_SPACE;
    t.attrs = attrs;
    t.plat = VZANN_MEM_PLAT;
}

} // namespace

void setNetwork(Network network)
{
    state().network = std::move(network);
}

void setProcessResult(int32_t result)
{
    state().processResult = result;
}

Record& record()
{
    return state().record;
}

void reset()
{
    // Assigns in place, so a reference taken from record() stays valid and sees zeroed counters,
    // while output pointers from an earlier Process dangle.
    state() = State{};
}

} // namespace fake_engine

using fake_engine::state;

extern "C" int32_t VZANN_GetModelMemSize(VZANN_MODEL_PARAM* param, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr || param->blob == nullptr || param->size == 0)
        return VZANN_ERR_NULL;
    // Rounds the blob up to 32 bytes and adds 128 for the model struct in front: 100 bytes give
    // 128 + 128 = 256.
    fake_engine::fill(tab[0], (param->size + 31) / 32 * 32 + 128, 1);
    return VZANN_OK;
}

extern "C" int32_t VZANN_CreateModel(VZANN_MODEL_PARAM* param, MEM_TAB* tab, VZANN_MODEL** model)
{
    if (param == nullptr || tab == nullptr || model == nullptr || tab[0].base == nullptr)
        return VZANN_ERR_NULL;
    if (tab[0].size < param->size + 128)
        return VZANN_ERR_NO_MEMORY;
    auto* m = static_cast<VZANN_MODEL*>(tab[0].base);
    std::memset(m, 0, sizeof *m);
    // The copy starts 128 bytes into the block, behind the struct, so the caller's memory must
    // outlive the model.
    m->blob = static_cast<uint8_t*>(tab[0].base) + 128;
    std::memcpy(m->blob, param->blob, param->size);
    auto& r = fake_engine::record();
    ++r.createModel;
    r.modelBlob.assign(static_cast<uint8_t*>(param->blob), static_cast<uint8_t*>(param->blob) + param->size);
    *model = m;
    return VZANN_OK;
}

extern "C" int32_t VZANN_ReleaseModel(VZANN_MODEL*)
{
    ++fake_engine::record().releaseModel;
    return VZANN_OK;
}

extern "C" int32_t VZANN_GetMemSize(VZANN_CREATE_PARAM* param, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr || param->extCount < 1 || param->ext[0].value == nullptr)
        return VZANN_ERR_NULL;
    fake_engine::fill(tab[0], 512, 1);
    // Create wants a base in both entries, so a caller that allocates only the first gets
    // VZANN_ERR_NULL.
    fake_engine::fill(tab[1], 256, 0);
    return VZANN_OK;
}

extern "C" int32_t VZANN_Create(VZANN_CREATE_PARAM* param, MEM_TAB* tab, void** handle)
{
    if (param == nullptr || tab == nullptr || handle == nullptr || tab[0].base == nullptr || tab[1].base == nullptr)
        return VZANN_ERR_NULL;
    auto& r = fake_engine::record();
    ++r.create;
    std::memcpy(r.createShape, param->inputs[0].blob.shape, sizeof r.createShape);
    *handle = tab[0].base;
    return VZANN_OK;
}

extern "C" int32_t VZANN_Process(void* handle, uint32_t, VZANN_PROC_INPUT* in, uint32_t inSize, VZANN_PROC_OUTPUT* out,
                                 uint32_t outSize)
{
    if (inSize != sizeof(VZANN_PROC_INPUT) || outSize != sizeof(VZANN_PROC_OUTPUT))
        return VZANN_ERR_PROC_SIZE;
    if (handle == nullptr || in == nullptr || out == nullptr || in->inputs[0].blob.data == nullptr)
        return VZANN_ERR_NULL;
    auto& s = state();
    // Counted before the forced result is looked at, so a scripted failure counts as a call but
    // leaves lastInput and the outputs as they were.
    ++s.record.process;
    if (s.processResult != VZANN_OK)
        return s.processResult;
    const VZANN_BLOB& blob = in->inputs[0].blob;
    const fake_engine::Input input{blob.shape[0], blob.shape[1],        blob.shape[2],
                                   blob.shape[3], in->inputs[0].format, static_cast<const uint8_t*>(blob.data)};
    // One byte per element: a 1x3x4x4 input records 48 bytes.
    const size_t bytes = size_t(input.n) * input.c * input.h * input.w;
    s.record.lastInput.assign(input.data, input.data + bytes);
    // State keeps the vectors because the blobs below point into them; they last until the next
    // Process that gets this far, or reset().
    s.outputs = s.network ? s.network(input) : std::vector<fake_engine::Output>{};
    std::memset(out, 0, sizeof *out);
    out->outputCount = static_cast<uint32_t>(s.outputs.size());
    for (size_t i = 0; i < s.outputs.size() && i < VZANN_MAX_OUTPUTS; ++i) {
        VZANN_BLOB& o = out->outputs[i];
        o.ndims = 4;
        std::memcpy(o.shape, s.outputs[i].shape, sizeof s.outputs[i].shape);
        o.dataType = VZANN_DT_F32;
        o.data = s.outputs[i].data.data();
    }
    return VZANN_OK;
}

extern "C" int32_t VZANN_Release(void*)
{
    ++fake_engine::record().release;
    return VZANN_OK;
}
