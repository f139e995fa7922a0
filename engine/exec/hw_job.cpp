// Job body of the neural-engine path: feeds the inputs to the vendor_ai library, registers
// the custom-layer callback, runs the network, has the post-process dispatcher fill the
// instance's output area and copies it to the caller. A step that fails undoes what the
// steps before it set up (input initialisation, diff-model parsing) and its code is returned.
#include <algorithm>
#include <cstring>

#include "custnn.h"
#include "exec_paths.h"
#include "hw_net.h"
#include "nt_cnn_common.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_hw.h"
#include "nt_memory.h"

namespace {

using nt_cnn_hw::cfgOf;

constexpr uint32_t kFormatPlanar = 0;
constexpr uint32_t kFormatYuv = 10;
constexpr uint32_t kFormatYuvAlt = 11;
// Sizes both the local layer lists and the layersFed_ array; a count above it is treated as an
// error.
constexpr uint32_t kMaxFedLayers = 256; // INPUT layers one input may feed

// Narrows a pointer to the 32-bit address words used in the vendor records, so the addresses
// passed in have to fit in 32 bits.
uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

bool isYuv(uint32_t format)
{
    return format == kFormatYuv || format == kFormatYuvAlt;
}

VENDOR_AIS_MEM memOf(const NT_CNN_HW_MEM_TRIPLE& t)
{
    return {t.pa, t.va, t.size};
}

uint64_t elementsOf(const NT_CNN_BLOB& b)
{
    // Widening the first factor makes the whole product 64-bit, so large shapes do not wrap at 32
    // bits.
    return uint64_t{b.shape[0]} * b.shape[1] * b.shape[2] * b.shape[3];
}

// What one job has set up, undone on the way out.
class Job {
public:
    // The input record is copied, so the caller's struct stays untouched, whereas cfg_ points at
    // the live configuration of the instance and changes made through it outlast the job unless
    // they are restored.
    Job(NT_CNN_HANDLE* h, const NT_CNN_PROC_PARAM& in) : h_(h), in_(in), cfg_(cfgOf(&h->createParam)) {}
    // Covers the early returns of run. After a successful run both set-up flags are already
    // cleared, so this does nothing more.
    ~Job() { undo(); }

    int32_t run(NT_CNN_PROC_OUTPUT* out);

private:
    int32_t checkInputs();
    int32_t sync(const void* va, uint64_t size) const
    {
        // An absent or empty buffer counts as success, which lets callers pass optional memory
        // without testing it first.
        if (va == nullptr || size == 0)
            return NT_CNN_OK;
        return NT_CNN_HW_CacheSync(h_->hwProcessors, const_cast<void*>(va), static_cast<uint32_t>(size)) == 0
                   ? NT_CNN_OK
                   : NT_CNN_ERR_HW_NPROCS;
    }
    int32_t buildRecord(uint32_t i);
    int32_t convert(uint32_t i, uint32_t& offset);
    int32_t setUpInputs();
    int32_t undoInputs(bool afterRun);
    int32_t parseDiff();
    int32_t unparseDiff();
    void undo();
    VENDOR_AIS_MEM netRecord() const
    {
        // The network starts NT_CNN_HW_NET_START bytes into the blob, and its size is measured
        // from there to endOffset, so the leading part is not counted.
        const auto* blob = static_cast<const NT_CNN_MODEL_BLOB*>(h_->createParam.blob);
        const uint8_t* net = static_cast<const uint8_t*>(h_->createParam.blob) + NT_CNN_HW_NET_START;
        return {NT_MEMORY_Va2Pa(net), word(net), blob->endOffset - NT_CNN_HW_NET_START};
    }
    uint32_t slot() const { return static_cast<uint32_t>(h_->hwSlot); }

    NT_CNN_HANDLE* h_;
    NT_CNN_PROC_PARAM in_;
    NT_CNN_POSTPROC_CFG* cfg_;
    VENDOR_AIS_INPUT_IMAGE records_[NT_CNN_MAX_INPUTS]{};
    uint32_t imageBytes_[NT_CNN_MAX_INPUTS]{}; // one image of each input as fed
    bool layered_ = false;
    bool inputsSetUp_ = false;
    // Has room for the maximum number of layers of each input, so the append in setUpInputs stays
    // in bounds.
    uint32_t layersFed_[NT_CNN_MAX_INPUTS * kMaxFedLayers]{}; // layered form: ids initialised so far
    uint32_t layersFedCount_ = 0;
    // Says that the configured input size has been replaced and must be restored, even if the
    // library's parsing failed.
    bool diffParsed_ = false;
    uint16_t savedWidth_ = 0, savedHeight_ = 0;
    VENDOR_AIS_MEM diffArea_{};
    uint32_t diffSize_[3]{};
};

int32_t Job::checkInputs()
{
    // Must come first, since the count bounds the array accesses in the rest of the job.
    if (in_.inputCount < 1 || in_.inputCount > NT_CNN_MAX_INPUTS)
        return NT_CNN_ERR_INPUT_COUNT;
    for (uint32_t i = 0; i < in_.inputCount; ++i) {
        // The alignment test is on the physical address, not the pointer: a YUV buffer whose
        // physical address ends in hex 8 is refused.
        if (isYuv(in_.format[i]) && NT_MEMORY_Va2Pa(in_.inputs[i].data) % 16 != 0)
            return NT_CNN_ERR_HW_INPUT_ALIGN;
    }
    const NT_CNN_BLOB& first = in_.inputs[0];
    if (isYuv(in_.format[0])) {
        if (first.shape[2] % 2 != 0 || first.shape[3] % 2 != 0)
            return NT_CNN_ERR_HW_YUV_ODD;
        if (in_.roi[0][2] % 2 != 0 || in_.roi[0][3] % 2 != 0)
            return NT_CNN_ERR_HW_ROI_ODD;
    }
    // Without a diff model the input must have exactly the configured size. With the flag at 1
    // another size is accepted, and parseDiff then applies it to the configuration.
    if (cfg_->diffModelFlag != 1 && (first.shape[2] != cfg_->inputHeight || first.shape[3] != cfg_->inputWidth))
        return NT_CNN_ERR_INPUT_SHAPE;
    if ((in_.format[0] == kFormatYuv && cfg_->inputFormat != 4) ||
        (in_.format[0] == kFormatPlanar && cfg_->inputFormat != 0 && cfg_->inputFormat != 1))
        return NT_CNN_ERR_HW_INPUT_FORMAT;
    return NT_CNN_OK;
}

int32_t Job::buildRecord(uint32_t i)
{
    const NT_CNN_BLOB& b = in_.inputs[i];
    // Width, height and channels go into 16-bit record fields below, so larger values are refused
    // rather than cut off.
    if (b.shape[0] < 1 || b.shape[1] < 1 || b.shape[2] < 1 || b.shape[3] < 1 || b.shape[1] > 0xFFFF ||
        b.shape[2] > 0xFFFF || b.shape[3] > 0xFFFF)
        return NT_CNN_ERR_INPUT_SHAPE;
    const uint32_t format = in_.format[i];
    if (!isYuv(format) && format != kFormatPlanar)
        return NT_CNN_ERR_HW_INPUT_FORMAT;
    // A byte width below 1 is raised to 1, so an unrecognised type does not produce a zero size.
    const uint64_t bw = static_cast<uint64_t>(std::max(NT_CNN_COMMON_Get_Byte_Width(b.dataType), 1));
    const uint64_t chw = uint64_t{b.shape[1]} * b.shape[2] * b.shape[3];
    // Halving works for YUV when the blob is described with three channels: 3x480x640 gives
    // 921600, and half of that, 460800, is the 1.5 bytes per pixel of a 4:2:0 image.
    const uint64_t size = isYuv(format) ? bw * (chw / 2) : bw * chw;
    if (size * b.shape[0] > 0x7FFFFFFFu)
        return NT_CNN_ERR_INPUT_SHAPE;
    VENDOR_AIS_INPUT_IMAGE& r = records_[i];
    uint32_t pair[2];
    NT_MEMORY_ConfigAddr(pair, b.data);
    r.pa = pair[0];
    r.va = pair[1];
    r.format = isYuv(format) ? VENDOR_AI_FMT_YUV420 : b.shape[1] == 1 ? VENDOR_AI_FMT_PLANE8 : VENDOR_AI_FMT_RGB24;
    r.width = static_cast<uint16_t>(b.shape[3]);
    r.height = static_cast<uint16_t>(b.shape[2]);
    r.channels = static_cast<uint16_t>(b.shape[1]);
    r.lineOffset = b.shape[3];
    r.channels2 = b.shape[1];
    r.size = static_cast<uint32_t>(size);
    r.yuvFlag = format == kFormatYuvAlt ? 1 : 0;
    imageBytes_[i] = r.size;
    // Syncs every image of the batch, although the record describes the size of a single one.
    return sync(b.data, size * b.shape[0]);
}

// Converts a float input into the conversion buffer at offset; the record then describes the
// converted data.
int32_t Job::convert(uint32_t i, uint32_t& offset)
{
    const NT_CNN_BLOB& b = in_.inputs[i];
    const uint64_t count = elementsOf(b);
    // What creation sized the conversion buffer for: every float input of the create record.
    uint64_t capacity = 0;
    // The capacity is rebuilt from the create record with four bytes per element, each input
    // rounded up to 32: five elements take 20 bytes and count as 32. The converted data needs only
    // two bytes per element.
    const NT_CNN_CREATE_PARAM& p = h_->createParam;
    for (uint32_t k = 0; k < p.inputCount && k < NT_CNN_MAX_INPUTS; ++k)
        if (p.inputType[k] == NT_CNN_DT_F32)
            capacity += (uint64_t{p.inputShape[k][0]} * p.inputShape[k][1] * p.inputShape[k][2] * p.inputShape[k][3] * 4 +
                         31) & ~uint64_t{31};
    if (offset + 2 * count > capacity)
        return NT_CNN_ERR_INPUT_SHAPE;
    uint32_t layerMem[4] = {};
    if (vendor_ais_get_input_layer_mem(netRecord(), layerMem, i) != 0)
        return NT_CNN_ERR_HW_INPUT_MEM;
    auto* target = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(cfg_->floatInputBuffer)) + offset;
    if (vendor_ais_float_to_fix(static_cast<const float*>(b.data), target, layerMem[3], static_cast<uint32_t>(count),
                                1.0f) != 0)
        return NT_CNN_ERR_HW_FLOAT_FIX;
    // From here the record describes the converted buffer instead of the caller's floats, so the
    // line offset becomes two bytes per element. The new addresses also decide what setUpInputs
    // syncs afterwards.
    VENDOR_AIS_INPUT_IMAGE& r = records_[i];
    uint32_t pair[2];
    NT_MEMORY_ConfigAddr(pair, target);
    r.pa = pair[0];
    r.va = pair[1];
    r.format = VENDOR_AI_FMT_PLANE8;
    r.lineOffset = 2 * b.shape[3];
    r.size = static_cast<uint32_t>(2 * count);
    // One image's share of the converted batch: four images with 1200 elements in total take 2400
    // bytes, so each is 600 bytes apart.
    imageBytes_[i] = static_cast<uint32_t>(2 * count / b.shape[0]);
    // Rounding up to 32 keeps the start of the next input on a 32-byte step: 2420 bytes move the
    // offset by 2432.
    offset += static_cast<uint32_t>((2 * count + 31) & ~uint64_t{31});
    return NT_CNN_OK;
}

int32_t Job::setUpInputs()
{
    // A single image of a single input uses the library's plain call. Several inputs or a batch
    // need the layered form, in which each INPUT layer is given its own image.
    layered_ = !(in_.inputs[0].shape[0] <= 1 && in_.inputCount <= 1);
    uint32_t offset = 0;
    if (!layered_) {
        if (in_.inputs[0].dataType == NT_CNN_DT_F32) {
            if (const int32_t rc = convert(0, offset); rc != NT_CNN_OK)
                return rc;
            if (const int32_t rc = sync(reinterpret_cast<void*>(static_cast<uintptr_t>(records_[0].va)), records_[0].size);
                rc != NT_CNN_OK)
                return rc;
        }
        if (vendor_ais_net_input_init(records_, slot()) != 0)
            return NT_CNN_ERR_HW_NET_INIT;
        // In the plain form the flag is set only after success, because a failed initialisation
        // leaves nothing for undoInputs to release.
        inputsSetUp_ = true;
        return NT_CNN_OK;
    }
    inputsSetUp_ = true; // layers initialised so far are undone
    for (uint32_t i = 0; i < in_.inputCount; ++i) {
        const bool isFloat = in_.inputs[i].dataType == NT_CNN_DT_F32;
        if (isFloat)
            if (const int32_t rc = convert(i, offset); rc != NT_CNN_OK)
                return rc;
        uint32_t count = 0;
        uint32_t list[kMaxFedLayers];
        if (vendor_ais_net_get_input_blob_info(netRecord(), i, &count, list) != 0 || count > kMaxFedLayers)
            return NT_CNN_ERR_HW_NET_INIT;
        for (uint32_t j = 0; j < count; ++j) {
            // Layer j receives image j of the batch, so a copy of the record is moved on by whole
            // images: with 150528 bytes per image, layer 2 starts 301056 bytes in.
            VENDOR_AIS_INPUT_IMAGE r = records_[i];
            r.pa += j * imageBytes_[i];
            r.va += j * imageBytes_[i];
            if (vendor_ais_net_input_layer_init(&r, list[j] >> 8, slot()) != 0)
                return NT_CNN_ERR_HW_NET_INIT;
            // The layer id is in the bits above the lowest eight, so an entry of 0x0503 means
            // layer 5. It is noted only once initialised, so a failure part-way undoes exactly the
            // layers that were set up.
            layersFed_[layersFedCount_++] = list[j] >> 8;
        }
        if (isFloat)
            if (const int32_t rc = sync(reinterpret_cast<void*>(static_cast<uintptr_t>(records_[i].va)), records_[i].size);
                rc != NT_CNN_OK)
                return rc;
    }
    return NT_CNN_OK;
}

// After a run the layers are listed afresh; after a failure only those initialised go.
int32_t Job::undoInputs(bool afterRun)
{
    if (!inputsSetUp_)
        return NT_CNN_OK;
    // Cleared before the library is called, so a failed release is reported once and not tried
    // again by the destructor.
    inputsSetUp_ = false;
    int32_t rc = NT_CNN_OK;
    if (!layered_)
        return vendor_ais_net_input_uninit(slot()) == 0 ? NT_CNN_OK : NT_CNN_ERR_HW_NET_INIT;
    if (!afterRun) {
        for (uint32_t k = 0; k < layersFedCount_; ++k)
            if (vendor_ais_net_input_layer_uninit(layersFed_[k], slot()) != 0)
                rc = NT_CNN_ERR_HW_NET_INIT;
        return rc;
    }
    for (uint32_t i = 0; i < in_.inputCount; ++i) {
        uint32_t count = 0;
        uint32_t list[kMaxFedLayers];
        if (vendor_ais_net_get_input_blob_info(netRecord(), i, &count, list) != 0 || count > kMaxFedLayers) {
            rc = NT_CNN_ERR_HW_NET_INIT;
            // One failing input does not stop the release of the others; the error is kept and
            // returned at the end.
            continue;
        }
        for (uint32_t j = 0; j < count; ++j)
            if (vendor_ais_net_input_layer_uninit(list[j] >> 8, slot()) != 0)
                rc = NT_CNN_ERR_HW_NET_INIT;
    }
    return rc;
}

int32_t Job::parseDiff()
{
    if (cfg_->diffModelFlag == 0)
        return NT_CNN_OK;
    const auto* blob = static_cast<const NT_CNN_MODEL_BLOB*>(h_->createParam.blob);
    // The diff model lies directly behind the network, at endOffset, with its length taken from
    // the configuration.
    const uint8_t* area = static_cast<const uint8_t*>(h_->createParam.blob) + blob->endOffset;
    diffArea_ = {NT_MEMORY_Va2Pa(area), word(area), cfg_->diffModelSize};
    diffSize_[0] = in_.inputs[0].shape[3];
    diffSize_[1] = in_.inputs[0].shape[2];
    diffSize_[2] = 0;
    savedWidth_ = cfg_->inputWidth;
    savedHeight_ = cfg_->inputHeight;
    // buildRecord has already held both sizes to 16 bits, so these casts lose nothing. That is one
    // reason parseDiff must run after it.
    cfg_->inputWidth = static_cast<uint16_t>(diffSize_[0]);
    cfg_->inputHeight = static_cast<uint16_t>(diffSize_[1]);
    diffParsed_ = true; // the model size goes back whatever the library answers
    VENDOR_AIS_NET_MEM mem;
    std::memcpy(&mem, &h_->hwMem, sizeof mem);
    return vendor_ais_pars_diff_mem(&mem, &diffArea_, diffSize_, slot()) == 0 ? NT_CNN_OK : NT_CNN_ERR_HW_DIFF;
}

int32_t Job::unparseDiff()
{
    if (!diffParsed_)
        return NT_CNN_OK;
    diffParsed_ = false;
    // The old size is put back before the library call, so the configuration is right again even
    // if that call fails.
    cfg_->inputWidth = savedWidth_;
    cfg_->inputHeight = savedHeight_;
    VENDOR_AIS_NET_MEM mem;
    std::memcpy(&mem, &h_->hwMem, sizeof mem);
    return vendor_ais_unpars_diff_mem(&mem, &diffArea_, diffSize_, slot()) == 0 ? NT_CNN_OK : NT_CNN_ERR_HW_DIFF;
}

// Releases in the reverse order of set-up, inputs before the diff model. The results are dropped
// because run is already returning the first error.
void Job::undo()
{
    undoInputs(false);
    unparseDiff();
}

int32_t Job::run(NT_CNN_PROC_OUTPUT* out)
{
    if (const int32_t rc = checkInputs(); rc != NT_CNN_OK)
        return rc;
    if (const int32_t rc = sync(h_->workBase, h_->workSize); rc != NT_CNN_OK)
        return rc;
    // All records are built before the first step that needs undoing, so a bad shape in a later
    // input is refused with nothing set up.
    for (uint32_t i = 0; i < in_.inputCount; ++i)
        if (const int32_t rc = buildRecord(i); rc != NT_CNN_OK)
            return rc;
    if (const int32_t rc = parseDiff(); rc != NT_CNN_OK)
        return rc;
    if (const int32_t rc = setUpInputs(); rc != NT_CNN_OK)
        return rc;
    // Repeated after the set-up so that writes to the work memory by the steps above are covered
    // before the network starts.
    if (const int32_t rc = sync(h_->workBase, h_->workSize); rc != NT_CNN_OK)
        return rc;

    cfg_->flowHandle = h_->flowHandle;
    // The callback and its configuration have to be registered before the network runs, because a
    // custom layer may be reached during vendor_ais_proc_net.
    NT_CNN_HW_USR_INFO usr{};
    usr.outputTable = cfg_->outputTable;
    usr.postprocCfg = word(cfg_);
    usr.layerNumber = 0;
    usr.callback = word(reinterpret_cast<void*>(&VZANN_N1_HW_CUST_Process));
    if (vendor_ais_set_usr_info(&usr, slot()) != 0)
        return NT_CNN_ERR_HW_RUN;
    const VENDOR_AIS_MEM none{0, 0, 0};
    if (vendor_ais_proc_net(memOf(h_->hwMem.modelPart1), none, records_, slot()) != 0)
        return NT_CNN_ERR_HW_RUN;
    auto* table = reinterpret_cast<VENDOR_AIS_OUTPUT_LAYER_INFO*>(static_cast<uintptr_t>(cfg_->outputTable));
    if (vendor_ais_postproc_nt9852x_ctool(h_->hwMem.modelPart1, table, cfg_, h_->hwOutput, &h_->createParam) != 0)
        return NT_CNN_ERR_HW_RUN;

    // Released here explicitly so that a failure reaches the caller; the destructor would discard
    // the code. The output is copied only after both steps succeed, so on an error out is left
    // unwritten.
    if (const int32_t rc = undoInputs(true); rc != NT_CNN_OK)
        return rc;
    if (const int32_t rc = unparseDiff(); rc != NT_CNN_OK)
        return rc;
    std::memcpy(out, h_->hwOutput, sizeof *out);
    return NT_CNN_OK;
}

} // namespace

extern "C" int32_t NT_CNN_Proc_HwNet(NT_CNN_HW_JOB* job)
{
    if (job == nullptr || job->handle == nullptr || job->in == nullptr || job->out == nullptr)
        return NT_CNN_ERR_NULL;
    if (job->inSize != sizeof(NT_CNN_PROC_PARAM) || job->outSize != sizeof(NT_CNN_PROC_OUTPUT))
        return NT_CNN_ERR_RECORD_SIZE;
    // The job lives on the stack for this one call, so its destructor has cleaned up before the
    // caller sees the result.
    Job body(job->handle, *job->in);
    return body.run(job->out);
}

namespace nt_cnn_exec {

// Wraps the arguments in the job record that NT_CNN_Proc_HwNet takes and runs it directly on the
// calling thread.
int32_t runHwJob(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, NT_CNN_PROC_OUTPUT* out)
{
    NT_CNN_HW_JOB job{};
    job.handle = handle;
    job.in = in;
    job.inSize = sizeof(NT_CNN_PROC_PARAM);
    job.out = out;
    job.outSize = sizeof(NT_CNN_PROC_OUTPUT);
    return NT_CNN_Proc_HwNet(&job);
}

} // namespace nt_cnn_exec
