// The scripted engine: memory tables checked and filled as the engine interface does, a model
// that keeps a copy of its blob in the caller's memory, and a process call that runs the
// network scripted for the model's blob.
// The plugins' tasks call the engine from several threads at once (a detection and a
// classification task, say): every call keeps the state under one lock, and each instance
// has its own outputs, valid until that instance's next process call, as in the engine.
#include "fake_engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace fake_engine {
namespace {

// What a model keeps at the start of the caller's memory (the handle the caller gets, never
// read by it); the blob's copy follows at byte 128.
struct Model {
    // Index into State::blobs, set once by VZANN_CreateModel. A call that gets only the model's
    // pointer finds the model's bytes through it, and with them the scripts keyed by those bytes.
    uint32_t blobIndex;
};
// Distance from the memory's start to the blob's copy. It leaves room for Model in front, and
// VZANN_GetModelMemSize adds the same 128 to the size it asks for.
constexpr uint32_t kModelSpare = 128;

// Lives at the start of the caller's entry 0. It takes its index from the model at creation, so
// VZANN_Process never goes back to the model's memory.
struct Instance {
    uint32_t blobIndex;
};

// Everything here is read and changed under lockState(). The blobs list only grows until reset(),
// so an index kept in caller memory still fits after other models are released.
struct State {
    Network network;
    std::map<std::vector<uint8_t>, Network> networks;
    std::map<std::vector<uint8_t>, InstanceSizes> sizes;
    std::vector<std::vector<uint8_t>> blobs; // the blob of each model, by index
    int32_t processResult = VZANN_OK;
    int calls[static_cast<int>(Call::Count)] = {};
    std::map<int, std::pair<int, int32_t>> failures; // call -> (k, code)
    Record record;
    std::map<const void*, std::vector<Output>> outputs; // by instance
};

// Never destroyed: the tasks of a plugin under test outlive main and may still run a network
// while the process exits.
State& state()
{
    static State* s = new State;
    return *s;
}

// The mutex lives outside State because reset() assigns a whole new State while holding it. It
// isn't recursive: code that holds the lock must not call the setters, failAt() or reset(), which
// would take it again.
std::unique_lock<std::mutex> lockState()
{
    static auto* m = new std::mutex;
    return std::unique_lock<std::mutex>(*m);
}

// Clears the whole entry first, so the base is null until the caller puts its memory there.
// checkEntry() later expects these same values back and refuses an entry that was changed in
// between.
void fill(MEM_TAB& t, uint32_t size, uint32_t attrs)
{
    t = MEM_TAB{};
    t.size = size;
    t.alignment = VZANN_MEM_ALIGNMENT;
    t.space = VZANN_MEM_SPACE;
    t.attrs = attrs;
    t.plat = VZANN_MEM_PLAT;
}

// The scripted code of this call, or 1.
int32_t scripted(Call call)
{
    // The caller holds the lock. The count goes up on each use, with or without a failure
    // scripted, so k counts from the last reset() and not from failAt(): after two uses, k = 3
    // hits the next one and k = 2 never fires.
    State& s = state();
    const int index = static_cast<int>(call);
    const int k = ++s.calls[index];
    const auto it = s.failures.find(index);
    return it != s.failures.end() && it->second.first == k ? it->second.second : VZANN_OK;
}

// With several fields wrong, the first test that fails decides the code: alignment, attributes,
// space, platform, then the missing base.
int32_t checkEntry(const MEM_TAB& t, uint32_t attrs)
{
    if (t.alignment != VZANN_MEM_ALIGNMENT)
        return VZANN_ERR_ALIGNMENT;
    if (t.attrs != attrs)
        return VZANN_ERR_ATTRS;
    if (t.space != VZANN_MEM_SPACE)
        return VZANN_ERR_SPACE;
    if (t.plat != VZANN_MEM_PLAT)
        return VZANN_ERR_PLAT;
    return t.base == nullptr ? VZANN_ERR_NO_MEMORY : VZANN_OK;
}

// Rounds up to a multiple of `to`, which need not be a power of two: align(100, 32) is 131 / 32 *
// 32 = 128, and 128 stays 128.
uint32_t align(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

// A pointer that isn't in the list is ignored, so releasing an unknown handle still counts as a
// release and answers VZANN_OK.
void forget(std::vector<const void*>& live, const void* p)
{
    const auto it = std::find(live.begin(), live.end(), p);
    if (it != live.end())
        live.erase(it);
}

} // namespace

// The network is looked up at each VZANN_Process, so a change reaches instances that already
// exist. This one serves the blobs that have no network of their own.
void setNetwork(Network network)
{
    const auto lock = lockState();
    state().network = std::move(network);
}

// Keyed by the blob's full bytes: models made from equal blobs share the network, and it can be
// set before the model exists.
void setNetwork(const std::vector<uint8_t>& blob, Network network)
{
    const auto lock = lockState();
    state().networks[blob] = std::move(network);
}

void setInstanceSizes(const std::vector<uint8_t>& blob, InstanceSizes sizes)
{
    const auto lock = lockState();
    state().sizes[blob] = sizes;
}

// Stays in force until it is set again or reset() is called. Process calls answered this way don't
// advance the count that failAt() uses.
void setProcessResult(int32_t result)
{
    const auto lock = lockState();
    state().processResult = result;
}

// One failure is kept for each kind of call; a second failAt() for the same kind replaces the
// first.
void failAt(Call call, int k, int32_t code)
{
    const auto lock = lockState();
    state().failures[static_cast<int>(call)] = {k, code};
}

// Takes no lock, since the engine calls below use it while they hold theirs. The State object is
// never moved, so the reference outlives reset(), which only replaces the contents.
Record& record()
{
    return state().record;
}

// Call counts start again from zero too. The kept outputs go with the old state, so data pointers
// handed out by earlier process calls are no longer valid.
void reset()
{
    const auto lock = lockState();
    state() = State{};
}

} // namespace fake_engine

using fake_engine::Call;
using fake_engine::lockState;
using fake_engine::state;

extern "C" int32_t VZANN_GetModelMemSize(VZANN_MODEL_PARAM* param, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr || param->blob == nullptr)
        return VZANN_ERR_NULL;
    if (param->size == 0)
        return VZANN_ERR_MODEL_SIZE;
    const auto lock = lockState();
    if (const int32_t rc = fake_engine::scripted(Call::GetModelMemSize); rc != VZANN_OK)
        return rc;
    // The blob's size rounded to 32, plus the 128 in front, rounded to 64: 100 bytes give 128,
    // then 256, which stays 256; 130 bytes give 160, then 288, then 320.
    fake_engine::fill(tab[0], fake_engine::align(fake_engine::align(param->size, 32) + 128, 64), 1);
    return VZANN_OK;
}

extern "C" int32_t VZANN_CreateModel(VZANN_MODEL_PARAM* param, MEM_TAB* tab, VZANN_MODEL** model)
{
    if (param == nullptr || param->blob == nullptr || tab == nullptr || model == nullptr || tab[0].base == nullptr)
        return VZANN_ERR_NULL;
    if (param->size == 0)
        return VZANN_ERR_MODEL_SIZE;
    if (const int32_t rc = fake_engine::checkEntry(tab[0], 1); rc != VZANN_OK)
        return rc;
    // Only the unrounded need is tested, so a table a little smaller than the size asked for still
    // passes if the blob's copy fits.
    if (tab[0].size < fake_engine::kModelSpare + param->size)
        return VZANN_ERR_NO_MEMORY;
    const auto lock = lockState();
    if (const int32_t rc = fake_engine::scripted(Call::CreateModel); rc != VZANN_OK)
        return rc;
    auto& s = state();
    auto* m = static_cast<fake_engine::Model*>(tab[0].base);
    const auto* bytes = static_cast<const uint8_t*>(param->blob);
    std::memcpy(static_cast<uint8_t*>(tab[0].base) + fake_engine::kModelSpare, bytes, param->size);
    // Taken before the blob is appended, so it is the position the blob is about to get: 0 for the
    // first model.
    m->blobIndex = static_cast<uint32_t>(s.blobs.size());
    s.blobs.emplace_back(bytes, bytes + param->size);
    auto& r = s.record;
    ++r.createModel;
    r.modelBlob = s.blobs.back();
    r.modelParams.push_back(*param);
    r.liveModels.push_back(m);
    *model = reinterpret_cast<VZANN_MODEL*>(m);
    return VZANN_OK;
}

extern "C" int32_t VZANN_ReleaseModel(VZANN_MODEL* model)
{
    // A scripted refusal returns before the record is touched, so the model stays among the live
    // ones.
    const auto lock = lockState();
    if (const int32_t rc = fake_engine::scripted(Call::ReleaseModel); rc != VZANN_OK)
        return rc;
    auto& r = fake_engine::record();
    ++r.releaseModel;
    fake_engine::forget(r.liveModels, model);
    return VZANN_OK;
}

namespace {

// The callers first check that there is an extension, that its kind is 0 and that its value isn't
// null; nothing is checked here.
const fake_engine::Model* modelOf(const VZANN_CREATE_PARAM* param)
{
    return reinterpret_cast<const fake_engine::Model*>(param->ext[0].value);
}

} // namespace

extern "C" int32_t VZANN_GetMemSize(VZANN_CREATE_PARAM* param, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr)
        return VZANN_ERR_NULL;
    if (param->extCount < 1 || param->ext[0].value == nullptr)
        return VZANN_ERR_EXTENSION;
    if (param->ext[0].kind != 0)
        return VZANN_ERR_EXTENSION_KIND;
    const auto lock = lockState();
    if (const int32_t rc = fake_engine::scripted(Call::GetMemSize); rc != VZANN_OK)
        return rc;
    fake_engine::InstanceSizes sizes;
    const auto& s = state();
    // An index past the list, as after reset() has emptied it, is not an error: the default sizes
    // are used.
    const auto index = modelOf(param)->blobIndex;
    if (index < s.blobs.size())
        if (const auto it = s.sizes.find(s.blobs[index]); it != s.sizes.end())
            sizes = it->second;
    fake_engine::fill(tab[0], sizes.entry0, 1);
    fake_engine::fill(tab[1], sizes.entry1, 0);
    return VZANN_OK;
}

extern "C" int32_t VZANN_Create(VZANN_CREATE_PARAM* param, MEM_TAB* tab, void** handle)
{
    if (param == nullptr || tab == nullptr || handle == nullptr)
        return VZANN_ERR_NULL;
    if (param->extCount < 1 || param->ext[0].value == nullptr)
        return VZANN_ERR_EXTENSION;
    if (param->ext[0].kind != 0)
        return VZANN_ERR_EXTENSION_KIND;
    if (const int32_t rc = fake_engine::checkEntry(tab[0], 1); rc != VZANN_OK)
        return rc;
    if (const int32_t rc = fake_engine::checkEntry(tab[1], 0); rc != VZANN_OK)
        return rc;
    // Only entry 0 is measured, because the instance record is written there. Entry 1 is checked
    // for its attributes and base, and its base is recorded, but nothing is stored in it.
    if (tab[0].size < sizeof(fake_engine::Instance))
        return VZANN_ERR_NO_MEMORY;
    const auto lock = lockState();
    if (const int32_t rc = fake_engine::scripted(Call::Create); rc != VZANN_OK)
        return rc;
    auto& r = fake_engine::record();
    ++r.create;
    std::memcpy(r.createShape, param->inputs[0].blob.shape, sizeof r.createShape);
    r.creates.push_back(*param);
    r.createBases.emplace_back(tab[0].base, tab[1].base);
    auto* instance = static_cast<fake_engine::Instance*>(tab[0].base);
    instance->blobIndex = modelOf(param)->blobIndex;
    r.liveNets.push_back(instance);
    *handle = instance;
    return VZANN_OK;
}

extern "C" int32_t VZANN_Process(void* handle, uint32_t, VZANN_PROC_INPUT* in, uint32_t inSize, VZANN_PROC_OUTPUT* out,
                                 uint32_t outSize)
{
    // Sizes are tested before pointers, so a call with both wrong answers VZANN_ERR_PROC_SIZE.
    // These early refusals leave no trace in the record.
    if (inSize != sizeof(VZANN_PROC_INPUT) || outSize != sizeof(VZANN_PROC_OUTPUT))
        return VZANN_ERR_PROC_SIZE;
    if (handle == nullptr || in == nullptr || out == nullptr)
        return VZANN_ERR_NULL;
    const VZANN_INPUT_BLOB& input0 = in->inputs[0];
    if (input0.blob.ndims < 1 || input0.blob.ndims > 8)
        return VZANN_ERR_NDIMS;
    if (input0.blob.data == nullptr)
        return VZANN_ERR_NULL;
    if (input0.format != 0 && input0.format != 5 && input0.format != 6)
        return VZANN_ERR_FORMAT;
    auto& s = state();
    const VZANN_BLOB& blob = input0.blob;
    const fake_engine::Input input{blob.shape[0], blob.shape[1], blob.shape[2],
                                   blob.shape[3], input0.format, static_cast<const uint8_t*>(blob.data)};
    fake_engine::Network network;
    {
        const auto lock = lockState();
        // Counted and copied before the scripted results, so a call made to fail still shows up
        // here. The input's bytes are copied further down, only for calls that go on to the
        // network.
        ++s.record.process;
        s.record.processes.push_back(*in);
        s.record.outputsGiven.push_back(*out);
        if (s.processResult != VZANN_OK)
            return s.processResult;
        if (const int32_t rc = fake_engine::scripted(Call::Process); rc != VZANN_OK)
            return rc;
        // One byte for each element. The first factor is widened so that the product isn't
        // computed in 32 bits.
        const size_t bytes = size_t(input.n) * input.c * input.h * input.w;
        s.record.lastInput.assign(input.data, input.data + bytes);
        s.record.inputs.push_back(s.record.lastInput);
        // A copy of the function, so that setNetwork() may replace the scripted one while this
        // call runs it unlocked.
        network = s.network;
        const auto index = static_cast<const fake_engine::Instance*>(handle)->blobIndex;
        if (index < s.blobs.size())
            if (const auto it = s.networks.find(s.blobs[index]); it != s.networks.end())
                network = it->second;
    }
    // A scripted network may wait for the test (a gate): it runs without the lock.
    std::vector<fake_engine::Output> outputs = network ? network(input) : std::vector<fake_engine::Output>{};
    const auto lock = lockState();
    // The map's nodes don't move when other instances add theirs, so the data pointers given below
    // hold until this instance's next process call, its release or reset().
    std::vector<fake_engine::Output>& kept = s.outputs[handle];
    kept = std::move(outputs);
    std::memset(out, 0, sizeof *out);
    // Outputs beyond VZANN_MAX_OUTPUTS are kept but not reported. With no network scripted the
    // count is 0 and the call still succeeds.
    out->outputCount = static_cast<uint32_t>(std::min<size_t>(kept.size(), VZANN_MAX_OUTPUTS));
    for (uint32_t i = 0; i < out->outputCount; ++i) {
        VZANN_BLOB& o = out->outputs[i];
        o.ndims = 4;
        std::memcpy(o.shape, kept[i].shape, sizeof kept[i].shape);
        o.dataType = kept[i].dataType;
        o.data = kept[i].data.data();
    }
    return VZANN_OK;
}

extern "C" int32_t VZANN_Release(void* handle)
{
    const auto lock = lockState();
    if (const int32_t rc = fake_engine::scripted(Call::Release); rc != VZANN_OK)
        return rc;
    auto& r = fake_engine::record();
    ++r.release;
    fake_engine::forget(r.liveNets, handle);
    // Ends the life of the outputs the last process call pointed to. After a scripted refusal they
    // stay, as does the live entry.
    state().outputs.erase(handle);
    return VZANN_OK;
}

extern "C" uint32_t VZANN_GetVersion(void)
{
    // The low half reads as day, month and year from the bottom: 0x2B9E has 30 in the low five
    // bits, 12 in the next four and 21 in the upper seven.
    return 0x11002B9Eu; // 4.8.0 of 2021-12-30, as the engine answers
}
