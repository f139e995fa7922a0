// Diagnostics of the DSP path: per-layer runs with buffer dumps under ./dump/, the profile text
// in the caller's buffer, and the position log.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "byte_cursor.h"
#include "dsp_path.h"
#include "nt_cnn.h"
#include "nt_cnn_layers.h"

namespace nt_cnn_dsp {

namespace {

// Produces the DSP path's diagnostic output from a RunContext. The per-layer run narrows the job
// to one layer at a time, sends it, and writes that layer's buffers to files before the next one
// starts. The profile formats the finished run's layer records into fixed-size text slots behind
// what the caller's buffer already holds, then advances the used count in the handle. The position
// log copies one buffer to a file when the net info asks for it. Buffers are reached through
// 32-bit addresses stored in the run records.
constexpr uint32_t kSlotBytes = 256;

// A zero word becomes a null pointer, which is what the callers test for a missing buffer.
template <typename T>
T* fromVa(uint32_t w)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(w));
}

struct FileCloser {
    // unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes bytes from va into path; -1 when the file cannot be made or takes fewer bytes.
int32_t dumpFile(const std::string& path, const void* va, uint32_t bytes)
{
    File f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return -1;
    // Comes before the null test: an absent buffer of 0 bytes leaves an empty file and counts as
    // success.
    if (bytes == 0)
        return 0;
    if (va == nullptr || std::fwrite(va, 1, bytes, f.get()) != bytes)
        return -1;
    // fwrite may leave data in the stream's buffer, and the closer drops fclose's result, so the
    // flush is where a late write error is noticed.
    return std::fflush(f.get()) == 0 ? 0 : -1;
}

std::string text(const char* field, size_t size)
{
    // A name that fills the whole field has no terminator; strnlen keeps the read inside it.
    return std::string(field, strnlen(field, size));
}

// Layers of these four types still run in runPerLayer, but no files are written for them.
bool dumped(uint32_t type)
{
    return type != 1200 && type != 1201 && type != 1204 && type != 1205;
}
bool hasConstants(uint32_t type)
{
    return type == 0 || type == 1 || type == 50 || type == 200 || type == 250 || type == 2400;
}

// Stops at the first failure. fopen does not create directories, so ./dump/ must already exist.
// Layer 3 with inText "data" writes its first input to ./dump/layer_3_data_0_wch.bin.
int32_t dumpLayer(const RunContext& run, uint32_t l)
{
    const NT_CNN_RUN_LAYER& r = run.state->runs[l];
    const std::string name = text(r.inText, sizeof r.inText);
    const std::string prefix = "./dump/layer_" + std::to_string(l) + "_";
    // Words 396, 432 and 496 hold the layer's inputs: each goes to one "_wch" file.
    for (uint32_t j = 0; j < r.inputCount && j < NT_CNN_LAYER_MAX_INPUTS; ++j) {
        void* data = fromVa<void>(r.inputData[j].va);
        const uint32_t bytes = r.inputBytes[j];
        if (bytes != 0) {
            // maintain goes over a buffer before the CPU reads it for the file; empty buffers skip
            // it, and a negative code ends the dump.
            if (const int32_t rc = maintain(run, data, bytes); rc < 0)
                return rc;
        }
        if (dumpFile(prefix + name + "_" + std::to_string(j) + "_wch.bin", data, bytes) != 0)
            return -1;
    }
    // These types get their first input written a second time under a fixed name. Without inputs
    // the size is 0 and the file is empty.
    if (r.type == 600 || r.type == 650) {
        const uint32_t bytes = r.inputCount > 0 ? r.inputBytes[0] : 0;
        if (dumpFile(prefix + "submean_wch.bin", fromVa<void>(r.inputData[0].va), bytes) != 0)
            return -1;
    }
    // A constant of 0 bytes leaves an empty file, while one with a size but no address ends the
    // dump with -1.
    if (hasConstants(r.type)) {
        if (dumpFile(prefix + name + "_weight_wch.bin", fromVa<void>(r.weight.va), r.weightBytes) != 0 ||
            dumpFile(prefix + name + "_bias.bin", fromVa<void>(r.bias.va), r.biasBytes) != 0 ||
            dumpFile(prefix + name + "_alpha.bin", fromVa<void>(r.third.va), r.thirdBytes) != 0)
            return -1;
    }
    void* result = fromVa<void>(r.outputData.va);
    if (r.outputBytes != 0) {
        if (const int32_t rc = maintain(run, result, r.outputBytes); rc < 0)
            return rc;
    }
    return dumpFile(prefix + text(r.outText, sizeof r.outText) + "_wch.bin", result, r.outputBytes);
}

// For the pooling types a word inside params picks the label: all zero bytes mean max, anything
// else, or null params, means ave. memcmp reads it without needing alignment.
const char* labelOf(uint32_t type, const uint8_t* params)
{
    switch (type) {
    case 0:
    case 1:
        return "conv";
    case 50:
        return "conv3D";
    case 100:
        return params != nullptr && std::memcmp(params + 44, "\0\0\0\0", 4) == 0 ? "pool_max" : "pool_ave";
    case 150: // method word at 56 of the run-time record
        return params != nullptr && std::memcmp(params + 56, "\0\0\0\0", 4) == 0 ? "pool3D_max" : "pool3D_ave";
    case 200:
        return "fc";
    case 250:
        return "fc3D";
    case 300:
        return "softmax";
    case 400:
        return "bn";
    case 500:
        return "eltwise";
    case 600:
        return "submean";
    case 650:
        return "submean3D";
    case 700:
        return "proposal";
    case 800:
    case 1000:
        return "concat";
    case 900:
        return "frcnout";
    case 1050:
        return "concat3D";
    case 1100:
        return "featreshape";
    case 1101:
        return "reshape";
    case 1102:
        return "permute";
    case 1200:
    case 1204:
        return "yoloout";
    case 1201:
        return "yoloquadra";
    case 1202:
        return "yolo_proposal";
    case 1205:
        return "rpn_attribute_proposal";
    case 1300:
        return "normalize";
    case 1400:
        return "crop";
    case 1600:
        return "slice";
    case 2400:
        return "deconv";
    case 2500:
        return "nms";
    case 2501:
        return "nms_attribute";
    case 2600:
        return "sigmoid";
    case 2700:
        return "scale";
    case 2800:
        return "eltbn";
    case 2900:
        return "relu_none";
    case 3000:
        return "stn";
    case 3100:
        return "prelu";
    default:
        return "unknown";
    }
}

// Byte widths of data types 0 to 7 as the profile counts them.
uint32_t profileWidth(uint32_t dataType)
{
    static constexpr uint32_t kWidths[8] = {1, 1, 2, 2, 4, 4, 4, 8};
    // Types outside the table count as one byte per element.
    return dataType < 8 ? kWidths[dataType] : 1;
}

// The zero defaults stand for a missing blob, which then has 0 elements and adds nothing to the
// profile sums.
struct Dims {
    uint32_t n = 0, c = 0, h = 0, w = 0, type = 0;
};
Dims dimsOf(const uint8_t* d)
{
    if (d == nullptr)
        return {};
    vez::ByteCursor descriptor(d, sizeof(NT_CNN_BLOB));
    Dims r;
    // The comma operator runs the reads left to right, so the descriptor's first four words land
    // in n, c, h, w order.
    r.n = descriptor.le32(), r.c = descriptor.le32(), r.h = descriptor.le32(), r.w = descriptor.le32();
    r.type = descriptor.at(offsetof(NT_CNN_BLOB, dataType)).le32();
    return r;
}
double elements(const Dims& d)
{
    // The cast makes the whole product a double. In 32 bits 65536 * 65536 would wrap to 0; here it
    // gives 4294967296.
    return static_cast<double>(d.n) * d.c * d.h * d.w;
}

// Each line takes a full 256-byte slot, so readers step by 256 instead of following the text. The
// handle is not updated here; writeProfile adds written() to it at the end.
class ProfileWriter {
public:
    explicit ProfileWriter(NT_CNN_HANDLE* h)
        : base_(fromVa<char>(h->profile[1])),
          room_(h->profileCapacity > h->profile[2] ? h->profileCapacity - h->profile[2] : 0), used_(h->profile[2])
    {
    }
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        // Lines that do not fit are dropped whole and without notice. With a room of 1000 bytes
        // three slots fit, since a fourth would need 1024; every later line is dropped too.
        if (base_ == nullptr || written_ + kSlotBytes > room_)
            return;
        char* slot = base_ + used_ + written_;
        va_list args;
        va_start(args, format);
        // Text beyond 255 characters is cut, losing its newline, but the slot stays terminated.
        std::vsnprintf(slot, kSlotBytes, format, args);
        va_end(args);
        written_ += kSlotBytes;
    }
    uint32_t written() const { return written_; }

private:
    char* base_;
    uint32_t room_;
    uint32_t used_;
    uint32_t written_ = 0;
};

} // namespace

const char* profileLabel(uint32_t type, const uint8_t* params)
{
    return labelOf(type, params);
}

// Returns the first failing code. run.job is left narrowed to the last layer sent, so its range
// has to be set again before a full run.
int32_t runPerLayer(const RunContext& run)
{
    if (const int32_t rc = maintainInstance(run); rc < 0)
        return rc;
    for (uint32_t l = 0; l < run.state->runCount && l < NT_CNN_MAX_LAYERS; ++l) {
        run.job->first = l;
        run.job->last = l;
        if (const int32_t rc = sendJob(run, NT_CNN_DSP1_ID); rc != 0)
            return rc;
        // Dumped right after its own job, so the files show the buffers as this layer left them.
        if (dumped(run.state->runs[l].type)) {
            if (const int32_t rc = dumpLayer(run, l); rc != 0)
                return rc;
        }
    }
    return 0;
}

// Call it after the run, since costs come from the run records. The buffer gets a heading, a line
// per layer plus one per extra input, and a totals line.
void writeProfile(const RunContext& run)
{
    NT_CNN_HANDLE* h = run.handle;
    const NT_CNN_BATCH_STATE* s = run.state;
    // Picks the column set for the entire table; heading, rows and totals have to agree on it.
    const bool flat = s->inputDepth == 1;
    ProfileWriter out(h);
    if (flat)
        out.line("name, type, in_w, in_h, in_c, in_n, k_w, k_h, s, pad, out_w, out_h, out_c, out_n, cost(us), ops(M), "
                 "dma(K)\n");
    else
        out.line("name, type, in_w, in_h, in_c, in_n, in_l, k_w, k_h, k_l, s, s_l, pad, pad_l, out_w, out_h, out_c, "
                 "out_n, out_l, cost(us), ops(M), dma(K)\n");
    double opsTotal = 0, dmaTotal = 0;
    for (uint32_t l = 0; l < s->runCount && l < NT_CNN_MAX_LAYERS; ++l) {
        const NT_CNN_RUN_LAYER& r = s->runs[l];
        const auto* layer = fromVa<const NT_CNN_LAYER>(r.layer.va);
        const uint8_t* params =
            layer != nullptr ? reinterpret_cast<const uint8_t*>(layer) + layer->paramOffset : nullptr;
        // A negative offset means the type has no such blob; its sizes then print as 0.
        const int32_t outAt = parser_out_blob_offset(r.type, 0);
        const Dims output = dimsOf(params != nullptr && outAt >= 0 ? params + outAt : nullptr);
        const int32_t inAt = parser_input_blob_offset(r.type, r.inputCount);
        const Dims input = params != nullptr && inAt >= 0 ? dimsOf(params + inAt) : Dims{};
        double ops = 0;
        // Bytes moved in and out, shown in units of 1024: a 1x3x224x224 input of one-byte elements
        // has 150528 bytes and adds 147.00.
        double dma = elements(input) * profileWidth(input.type) + elements(output) * profileWidth(output.type);
        // Convolutions replace the general sum with one that includes weights and bias, and they
        // alone get an operation count. A 112x112 output with 64x3x3x3 weights gives 2 * 12544 *
        // 1728 = 43352064, printed as 43.35.
        if ((r.type == 0 || r.type == 1) && params != nullptr) {
            const Dims in = dimsOf(params + 52), weight = dimsOf(params + 116), bias = dimsOf(params + 180);
            ops = 2.0 * output.w * output.h * elements(weight);
            dma = elements(in) * profileWidth(in.type) + elements(output) * profileWidth(output.type) +
                  elements(weight) * profileWidth(weight.type) + elements(bias) * profileWidth(bias.type);
        }
        ops /= 1e6;
        dma /= 1024;
        opsTotal += ops;
        dmaTotal += dma;
        const int cost = static_cast<int>(r.reserved732[1] - r.reserved732[0]);
        const char* label = labelOf(r.type, params);
        const char* name = r.name;
        // One byte longer than the copy and zeroed, so a name that uses all 64 bytes still ends
        // properly for %s.
        char safeName[65] = {};
        std::memcpy(safeName, name, 64);
        if (flat)
            out.line("%s, %s, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %.2f, %.2f\n", safeName, label,
                     static_cast<int>(input.w), static_cast<int>(input.h), static_cast<int>(input.c),
                     static_cast<int>(input.n), static_cast<int>(r.typeWords[0]), static_cast<int>(r.typeWords[1]),
                     static_cast<int>(r.typeWords[2]), static_cast<int>(r.typeWords[3]), static_cast<int>(output.w),
                     static_cast<int>(output.h), static_cast<int>(output.c), static_cast<int>(output.n), cost, ops,
                     dma);
        else
            out.line("%s, %s, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %.2f, %.2f\n",
                     safeName, label, static_cast<int>(input.w), static_cast<int>(input.h), static_cast<int>(input.c),
                     static_cast<int>(input.n), 0, static_cast<int>(r.typeWords[0]), static_cast<int>(r.typeWords[1]),
                     0, static_cast<int>(r.typeWords[2]), 0, static_cast<int>(r.typeWords[3]), 0,
                     static_cast<int>(output.w), static_cast<int>(output.h), static_cast<int>(output.c),
                     static_cast<int>(output.n), 0, cost, ops, dma);
        // Further inputs: one short line each, from the producers' output records.
        for (uint32_t k = 1; layer != nullptr && k < layer->inputCount && k < NT_CNN_LAYER_MAX_INPUTS; ++k) {
            // Input 0 is already on the layer's main line, so k starts at 1. These sizes are
            // printed but not added to the dma figure.
            const Dims extra = dimsOf(fromVa<const uint8_t>(layer->inputRecords[k].va));
            out.line("%s, %s, %d, %d, %d, %d\n", safeName, label, static_cast<int>(extra.w), static_cast<int>(extra.h),
                     static_cast<int>(extra.c), static_cast<int>(extra.n));
        }
    }
    char network[129] = {};
    std::memcpy(network, s->modelName, 128);
    // Taken from two words of the batch state, not from adding up the layers' cost column.
    const int total = static_cast<int>(s->zero232 - s->zero228);
    if (flat)
        out.line("%s,,,,,,,,,,,,,,%d,%.2f,%.2f,\n", network, total, opsTotal, dmaTotal);
    else
        out.line("%s,,,,,,,,,,,,,,,,,,,%d,%.2f,%.2f,\n", network, total, opsTotal, dmaTotal);
    // Adds rather than sets, so a later profile follows this one. A heading, five single-input
    // layers and the totals take 7 slots, or 1792 bytes.
    h->profile[2] += out.written();
}

int32_t writePositionLog(const RunContext& run)
{
    const auto* info = fromVa<const uint32_t>(run.handle->netInfo[1]);
    // The constant is a byte offset, hence the division by 4 to index words. Any value but 1 means
    // no log was requested, which is success without a file.
    if (info == nullptr || info[NT_CNN_NET_INFO_POSLOG / 4] != 1)
        return 0;
    const void* buffer = fromVa<const void>(info[0]);
    if (buffer == nullptr)
        return -1; // no position buffer to read
    // Word 0 of the net info holds the buffer's address and word 1 its size in bytes.
    return dumpFile("./pos_log.txt", buffer, info[1]);
}

} // namespace nt_cnn_dsp
