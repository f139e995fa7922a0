// The kit's network wrapper: finds a library's section in a face model file, turns its
// networks into engine models in the handle's memory and into engine instances in a
// workspace's memory, and releases them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dfr_bin_reader.h"
#include "dfr_input_checks.h"
#include "dfr_kit.h"

namespace {

using dfr::BinReader;

// Turns one named section of a model file into engine models and then into engine instances, in
// memory the caller supplies. Both init functions run twice: with a null output pointer they just
// fill the memory table with sizes, and with an object and region addresses in place they carve
// the regions and build. DFR_Cnn_Module_InitHandle comes first, since the workspace is made from
// the models and configurations it leaves in the module. A build that fails part way releases what
// it had already created. The release functions undo the engine objects, while the memory stays
// with the caller.
uint64_t round128(uint64_t v)
{
    return (v + DFR_MEM_ALIGN - 1) & ~uint64_t{DFR_MEM_ALIGN - 1};
}

// The fields of one net descriptor the kit uses.
struct NetDesc {
    // Both offsets count from the start of the file, not of the section. The two model words are
    // handed to the engine's model parameters unchanged.
    uint32_t blobOffset, blobSize, configOffset, modelWord0, modelWord3;
};

// A section as found and checked: every byte the kit will read or hand on (head, descriptors,
// blobs, configurations, private block) lies inside the file.
struct Section {
    // offset and privateOffset are both measured from the start of the file. netCount is at most
    // DFR_MAX_NETS once readSection has succeeded, which keeps loops over net[] in range.
    uint64_t offset = 0;
    uint32_t netCount = 0, privateOffset = 0, privateSize = 0;
    NetDesc net[DFR_MAX_NETS] = {};
};

uint32_t readSection(const DFR_MODEL& model, const char* key, Section& s)
{
    const uint8_t* head = nullptr;
    const uint8_t* firstNet = nullptr;
    const uint32_t rc = GetModelInfoFromBin(model.size, model.data, key, &head, &firstNet);
    if (rc != DFR_OK)
        return rc;
    // From here on positions are kept as 64-bit file offsets and not as pointers, so that a sum
    // with a large value from the file can be tested before it is used.
    const BinReader file(model.data, model.size);
    s.offset = static_cast<uint64_t>(head - model.data);
    if (!file.u32(s.offset + DFR_SECTION_NET_COUNT_AT, s.netCount) ||
        !file.u32(s.offset + DFR_SECTION_PRIVATE_OFFSET_AT, s.privateOffset) ||
        !file.u32(s.offset + DFR_SECTION_PRIVATE_SIZE_AT, s.privateSize))
        return DFR_ERR_MODEL;
    // This has to come before the descriptor loop, because the count from the file decides how
    // many elements of s.net are written.
    if (s.netCount > DFR_MAX_NETS)
        return DFR_ERR_MODEL;
    if (!file.inside(s.privateOffset, s.privateSize))
        return DFR_ERR_MODEL;
    const uint64_t descs = s.offset + DFR_SECTION_HEAD_SIZE;
    // The whole descriptor table is tested at once, with the product taken in 64 bits. That is why
    // the loop below can ignore the results of its reads.
    if (!file.inside(descs, uint64_t{DFR_NET_DESC_SIZE} * s.netCount))
        return DFR_ERR_MODEL;
    for (uint32_t i = 0; i < s.netCount; ++i) {
        const uint64_t d = descs + uint64_t{DFR_NET_DESC_SIZE} * i;
        NetDesc& n = s.net[i];
        file.u32(d + DFR_NET_DESC_BLOB_OFFSET_AT, n.blobOffset);
        file.u32(d + DFR_NET_DESC_BLOB_SIZE_AT, n.blobSize);
        file.u32(d + DFR_NET_DESC_CONFIG_OFFSET_AT, n.configOffset);
        file.u32(d + DFR_NET_DESC_MODEL_WORD0_AT, n.modelWord0);
        file.u32(d + DFR_NET_DESC_MODEL_WORD3_AT, n.modelWord3);
        // The blob is later handed to the engine as a bare pointer and size, and readConfig
        // ignores failed reads, so both ranges are proven here.
        if (!file.inside(n.blobOffset, n.blobSize) || !file.inside(n.configOffset, sizeof(DFR_NET_CONFIG)))
            return DFR_ERR_MODEL;
    }
    return DFR_OK;
}

// The configuration words, read byte-wise (the file gives no alignment).
void readConfig(const DFR_MODEL& model, uint32_t offset, DFR_NET_CONFIG& config)
{
    // The record is filled as a plain run of 32-bit words, each assembled from its bytes, so the
    // values come out right on hosts of either byte order. The range was checked in readSection.
    const BinReader file(model.data, model.size);
    auto* words = reinterpret_cast<uint32_t*>(&config);
    for (uint32_t k = 0; k < sizeof config / 4; ++k)
        file.u32(uint64_t{offset} + 4 * k, words[k]);
}

// Entries past the third get size 0. The space and plat values come from the engine's table for
// the last network, or are zero when the section has no networks. Base addresses are left as the
// caller set them.
void writeTable(MEM_TAB* memTab, const uint64_t (&sizes)[3], const MEM_TAB* engine)
{
    for (uint32_t k = 0; k < DFR_MEM_TAB_COUNT; ++k) {
        // The narrowing loses nothing, because both callers refuse sums above kMaxRegion first.
        memTab[k].size = k < 3 ? static_cast<uint32_t>(sizes[k]) : 0;
        memTab[k].alignment = DFR_MEM_ALIGN;
        memTab[k].space = engine[k].space;
        memTab[k].plat = engine[k].plat;
    }
}

// count is the number of models already made, so a failure at index i passes i and leaves the
// failed one out. Release results are dropped, since the caller is already returning an error.
void releaseModels(VZANN_MODEL* const* models, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        VZANN_ReleaseModel(models[i]);
}

void releaseNets(void* const* nets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        VZANN_Release(nets[i]);
}

void setCursor(DFR_MEM_BUF& buf, const MEM_TAB& entry)
{
    auto* base = static_cast<uint8_t*>(entry.base);
    // A region without an address gets a null end as well, which avoids pointer arithmetic on
    // null.
    DFR_set_mem_buf(&buf, base, base == nullptr ? nullptr : base + entry.size, base);
}

// Takes `size` bytes from the cursor; false when it has no room for a non-zero size.
bool carve(DFR_MEM_BUF& buf, uint32_t size, int clear, void*& base)
{
    base = DFR_alloc_buffer(&buf, size, clear);
    return base != nullptr || size == 0;
}

// Region sizes are reported in 32 bits but summed in 64, so a total that is too large is refused
// instead of wrapping to a small one.
constexpr uint64_t kMaxRegion = UINT32_MAX;

// Counts the records can hold, and a first input the device can be fed.
bool configUsable(const DFR_NET_CONFIG& c)
{
    return c.inputCount <= DFR_NET_MAX_INPUTS && c.outputCount <= DFR_NET_MAX_OUTPUTS &&
           dfr::sidesFit(c.shape[0][2], c.shape[0][3]);
}

// The engine's create record of network `config` for `batch` pictures.
void fillCreate(VZANN_CREATE_PARAM& cp, const DFR_NET_CONFIG& config, uint32_t batch, VZANN_MODEL* model)
{
    // Clears the whole record first, so that unused inputs, outputs and dimensions reach the
    // engine as zero.
    std::memset(&cp, 0, sizeof cp);
    cp.inputCount = config.inputCount;
    const uint32_t inputs = std::min(config.inputCount, DFR_NET_MAX_INPUTS);
    for (uint32_t j = 0; j < inputs; ++j) {
        VZANN_INPUT_BLOB& in = cp.inputs[j];
        in.blob.ndims = config.ndims[j];
        // The batch size replaces the first dimension stored in the file, which is why the copy
        // below starts at dimension 1.
        in.blob.shape[0] = in.blob.strideDims[0] = batch;
        for (uint32_t k = 1; k < std::min(config.ndims[j], 8u); ++k) {
            in.blob.shape[k] = config.shape[j][k];
            in.blob.strideDims[k] = config.dims[j][k];
        }
        in.blob.dataType = config.dataType[j];
        in.blob.reserved76 = config.aux[j];
        in.format = config.format[j];
    }
    cp.outputCount = config.outputCount;
    for (uint32_t k = 0; k < std::min(config.outputCount, DFR_NET_MAX_OUTPUTS); ++k) {
        cp.outputs[k][0] = config.outA[k];
        cp.outputs[k][1] = config.outB[k];
    }
    // The single extension entry carries the model the instance is to be created from.
    cp.extCount = 1;
    cp.ext[0].kind = 0;
    cp.ext[0].value = model;
}

} // namespace

// Walks the directory at the start of the file and returns the first entry whose name equals the
// key. Both results point into the caller's bytes, so they last no longer than those do, and they
// are left untouched on failure. A key that is not found gives DFR_ERR_MODEL.
extern "C" uint32_t GetModelInfoFromBin(uint32_t size, const uint8_t* data, const char* key, const uint8_t** section,
                                        const uint8_t** firstNet)
{
    if (data == nullptr || key == nullptr || section == nullptr || firstNet == nullptr)
        return DFR_ERR_NULL;
    if (size < DFR_BIN_MIN_SIZE)
        return DFR_ERR_MODEL;
    const BinReader file(data, size);
    uint32_t count = 0;
    file.u32(DFR_BIN_SECTION_COUNT_AT, count);
    const size_t keyLength = std::strlen(key);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = DFR_BIN_HEADER_SIZE + uint64_t{DFR_BIN_ENTRY_SIZE} * i;
        // The count comes from the file, so the test is made per entry: an exaggerated count ends
        // at the first entry that passes the end.
        if (!file.inside(entry, DFR_BIN_ENTRY_SIZE))
            return DFR_ERR_MODEL;
        const auto* name = reinterpret_cast<const char*>(file.at(entry));
        // Comparing keyLength + 1 bytes includes the terminator, so key "ab" does not match an
        // entry named "abc". The length test keeps the comparison inside the name field.
        if (keyLength >= DFR_BIN_ENTRY_NAME_SIZE || std::memcmp(name, key, keyLength + 1) != 0)
            continue;
        uint32_t offset = 0;
        file.u32(entry + DFR_BIN_ENTRY_OFFSET_AT, offset);
        // Just the section head is proven to be inside. firstNet may therefore point at the very
        // end of the file, and readSection checks the descriptors itself.
        if (!file.inside(offset, DFR_SECTION_HEAD_SIZE))
            return DFR_ERR_MODEL;
        *section = data + offset;
        *firstNet = data + offset + DFR_SECTION_HEAD_SIZE;
        return DFR_OK;
    }
    return DFR_ERR_MODEL;
}

extern "C" uint32_t VEZFR_Cnn_Module_GetVersion(const DFR_CNN_MODULE* module, DFR_VERSION* version)
{
    if (module == nullptr || version == nullptr)
        return DFR_ERR_NULL;
    dfr::copyText(version->modelVersion, sizeof version->modelVersion,
                  reinterpret_cast<const uint8_t*>(module->version), sizeof module->version);
    // The engine packs its version into one word: three 5-bit numbers from bit 26 down to bit 16,
    // then 7, 4 and 5 bits for the build part. For example, 71499776 is 1 << 26 | 2 << 21 | 3 <<
    // 16 and prints as "CNNv1.2.3" followed by the build text.
    const uint32_t v = VZANN_GetVersion();
    std::snprintf(version->cnnVersion, sizeof version->cnnVersion, "CNNv%d.%d.%dbuild20%d%02d%02d",
                  static_cast<int>(v >> 26 & 31), static_cast<int>(v >> 21 & 31), static_cast<int>(v >> 16 & 31),
                  static_cast<int>(v >> 9 & 127), static_cast<int>(v >> 5 & 15), static_cast<int>(v & 31));
    return DFR_OK;
}

// With module null this just computes region sizes. To build, *module must already point at
// storage for the record and memTab must carry the region addresses. The same loop serves both
// passes, so the reported sizes and the carving follow the same order of networks.
extern "C" uint32_t DFR_Cnn_Module_InitHandle(const DFR_MODEL* model, DFR_PROC_PARAM, const char* key, MEM_TAB* memTab,
                                              DFR_CNN_MODULE** module)
{
    if (model == nullptr || model->data == nullptr || key == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    Section s;
    if (const uint32_t rc = readSection(*model, key, s); rc != DFR_OK)
        return rc;
    const bool build = module != nullptr;
    DFR_CNN_MODULE* m = nullptr;
    DFR_MEM_BUF cursor[3] = {};
    if (build) {
        if ((m = *module) == nullptr)
            return DFR_ERR_NULL;
        const uint8_t* head = model->data + s.offset;
        dfr::copyText(m->module, sizeof m->module, head + DFR_SECTION_MODULE_AT, DFR_SECTION_MODULE_SIZE);
        dfr::copyText(m->version, sizeof m->version, head + DFR_SECTION_VERSION_AT, DFR_SECTION_VERSION_SIZE);
        dfr::copyText(m->algorithm, sizeof m->algorithm, head + DFR_SECTION_ALGORITHM_AT, DFR_SECTION_ALGORITHM_SIZE);
        m->netCount = s.netCount;
        m->privateSize = s.privateSize;
        // The private block is not copied, so the model file's bytes must outlive its use through
        // the module.
        m->privateData = model->data + s.privateOffset;
        // The cursors are set once, before the loop, so the networks' models lie one behind
        // another in all three regions.
        for (int k = 0; k < 3; ++k)
            setCursor(cursor[k], memTab[k]);
    }

    uint64_t sums[3] = {};
    MEM_TAB local[8] = {};
    for (uint32_t i = 0; i < s.netCount; ++i) {
        const NetDesc& d = s.net[i];
        VZANN_MODEL_PARAM mp{};
        mp.reserved0 = d.modelWord0;
        mp.size = d.blobSize;
        mp.blob = model->data + d.blobOffset;
        std::memcpy(mp.reserved1, &d.modelWord3, sizeof d.modelWord3);
        std::memset(local, 0, sizeof local);
        if (const int32_t rc = VZANN_GetModelMemSize(&mp, local); rc != VZANN_OK) {
            if (build)
                releaseModels(m->model, i);
            return static_cast<uint32_t>(rc);
        }
        // Each size is rounded up before it is added, leaving room for the next block to start
        // aligned. If the alignment is 128, sizes 100 and 300 take 128 + 384 = 512 bytes.
        for (int k = 0; k < 3; ++k)
            sums[k] += round128(local[k].size);
        // The sizing pass ends here, so a configuration is read and judged in the build pass
        // alone.
        if (!build)
            continue;
        // A configuration the handle could not honour is refused before its model is made.
        readConfig(*model, d.configOffset, m->config[i]);
        if (!configUsable(m->config[i])) {
            releaseModels(m->model, i);
            return DFR_ERR_MODEL;
        }
        void* bases[3] = {};
        // The first two regions are carved with the clear flag set, the third without it. The
        // order of the conditions makes the first shortage stop the carving.
        if (!carve(cursor[0], local[0].size, 1, bases[0]) || !carve(cursor[1], local[1].size, 1, bases[1]) ||
            !carve(cursor[2], local[2].size, 0, bases[2])) {
            releaseModels(m->model, i);
            return DFR_ERR_MEMORY;
        }
        for (int k = 0; k < 3; ++k)
            local[k].base = bases[k];
        if (const int32_t rc = VZANN_CreateModel(&mp, local, &m->model[i]); rc != VZANN_OK) {
            releaseModels(m->model, i);
            return static_cast<uint32_t>(rc);
        }
    }
    // The first region has a lower limit, which also applies to a section without networks.
    sums[0] = std::max<uint64_t>(sums[0], DFR_MIN_HANDLE_BYTES);
    if (sums[0] > kMaxRegion || sums[1] > kMaxRegion || sums[2] > kMaxRegion) {
        if (build)
            releaseModels(m->model, s.netCount);
        return DFR_ERR_MEMORY;
    }
    writeTable(memTab, sums, local);
    return DFR_OK;
}

// Works in two passes like DFR_Cnn_Module_InitHandle, but needs a module that was already built,
// since it reads the configurations and hands the models to the engine.
extern "C" uint32_t DFR_Cnn_Module_Initworkspace(DFR_PROC_PARAM param, const char* key, const DFR_CNN_MODULE* module,
                                                 MEM_TAB* memTab, DFR_CNN_NET** net)
{
    if (key == nullptr || module == nullptr || memTab == nullptr)
        return DFR_ERR_NULL;
    // The key is compared with the module text copied from the section's head, not with the
    // directory name that found the section.
    if (std::strncmp(module->module, key, sizeof module->module) != 0)
        return DFR_ERR_MODEL;
    if (param.batchNum > 256)
        return DFR_ERR_BATCH;
    const bool build = net != nullptr;
    DFR_CNN_NET* n = nullptr;
    DFR_MEM_BUF cursor[3] = {};
    const uint32_t netCount = std::min(module->netCount, DFR_MAX_NETS);
    if (build) {
        if ((n = *net) == nullptr)
            return DFR_ERR_NULL;
        const uint32_t words[5] = {param.batchNum, param.pitch, param.width, param.height, param.reserved5};
        std::memcpy(n->param, words, sizeof words);
        n->reserved5 = param.reserved5;
        std::memcpy(n->module, module->module, sizeof n->module);
        n->netCount = netCount;
        // Just the first region gets its cursor here, because it is the one in which the networks
        // follow one another.
        setCursor(cursor[0], memTab[0]);
    }

    // Region 0 is summed over the networks, whereas regions 1 and 2 are shared and need just the
    // largest request. Two networks asking for 1000 and 3000 bytes of region 1 need room for 3000,
    // not 4000.
    uint64_t sum0 = 0, largest[3] = {};
    MEM_TAB local[8] = {};
    VZANN_CREATE_PARAM cp;
    for (uint32_t i = 0; i < netCount; ++i) {
        fillCreate(cp, module->config[i], param.batchNum, module->model[i]);
        std::memset(local, 0, sizeof local);
        if (const int32_t rc = VZANN_GetMemSize(&cp, local); rc != VZANN_OK) {
            if (build)
                releaseNets(n->net, i);
            return static_cast<uint32_t>(rc);
        }
        sum0 += round128(local[0].size);
        largest[1] = std::max(largest[1], round128(local[1].size));
        largest[2] = std::max(largest[2], round128(local[2].size));
        if (!build)
            continue;
        // Every network's work memory starts at the beginning of the shared regions.
        setCursor(cursor[1], memTab[1]);
        // Because the networks overlap in these two regions, they cannot use them at the same
        // time, and creating one may overwrite what another left there.
        setCursor(cursor[2], memTab[2]);
        void* bases[3] = {};
        if (!carve(cursor[0], local[0].size, 1, bases[0]) || !carve(cursor[1], local[1].size, 1, bases[1]) ||
            !carve(cursor[2], local[2].size, 0, bases[2])) {
            releaseNets(n->net, i);
            return DFR_ERR_MEMORY;
        }
        for (int k = 0; k < 3; ++k)
            local[k].base = bases[k];
        if (const int32_t rc = VZANN_Create(&cp, local, &n->net[i]); rc != VZANN_OK) {
            releaseNets(n->net, i);
            return static_cast<uint32_t>(rc);
        }
    }
    // The limit is tested after the loop, so in a build all instances exist by now and have to be
    // released.
    if (sum0 > kMaxRegion || largest[1] > kMaxRegion || largest[2] > kMaxRegion) {
        if (build)
            releaseNets(n->net, netCount);
        return DFR_ERR_MEMORY;
    }
    const uint64_t sizes[3] = {sum0, largest[1], largest[2]};
    writeTable(memTab, sizes, local);
    return DFR_OK;
}

// Returns the first engine error at once, without going on to the later models. The regions
// themselves are not freed here.
extern "C" uint32_t DFR_Cnn_Module_Release_Handle(DFR_CNN_MODULE* module)
{
    if (module == nullptr)
        return DFR_ERR_NULL;
    for (uint32_t i = 0; i < std::min(module->netCount, DFR_MAX_NETS); ++i)
        if (const int32_t rc = VZANN_ReleaseModel(module->model[i]); rc != VZANN_OK)
            return static_cast<uint32_t>(rc);
    return DFR_OK;
}

// Follows the same rule as the handle release: the first engine error ends the loop and is
// returned.
extern "C" uint32_t DFR_Cnn_Module_Release_Net(DFR_CNN_NET* net)
{
    if (net == nullptr)
        return DFR_ERR_NULL;
    for (uint32_t i = 0; i < std::min(net->netCount, DFR_MAX_NETS); ++i)
        if (const int32_t rc = VZANN_Release(net->net[i]); rc != VZANN_OK)
            return static_cast<uint32_t>(rc);
    return DFR_OK;
}
