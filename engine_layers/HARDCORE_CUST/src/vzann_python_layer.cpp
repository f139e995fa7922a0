// Python layer: hands a layer's computation to the forward function of a host-supplied flow
// handle (fixed-point inputs to its float blobs, its float results back into the layer's
// outputs), and the optional text dumps of custom-layer and post-processed blobs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include <sys/stat.h>

#include "custnn_internal.h"

// Wraps a float forward function so that a fixed-point layer can use it; the flow handle, its
// layer entries and its blobs are raw 32-bit addresses read at byte offsets. The process function
// checks the parameter block, fills the entry's input blobs, calls the forward function and then
// converts the output blobs into the layer's buffers. That order matters, because the output shape
// is read from the forward record after the call. The layer dump comes last, so it sees the final
// buffers. The dump flag and folder are shared with the second entry point, which writes
// post-processed blobs through the same file helpers.
int g_cust_layer_dump_txt_data = 0;
// A relative path, so by default the dumps land under the working directory of the process.
const char* g_cust_data_dump_dir = "ai_sdk_cust_dump";

namespace {

using custnn::at;

constexpr const char* kModule = "vzann_python_layer";

// The flow handle's layout.
constexpr uint32_t kLayerEntries = 4;
constexpr uint32_t kLayerEntryBytes = 4572;
// Exclusive limit: accepted ids run from 0 to 99.
constexpr uint32_t kMaxLayerId = 100;
// One hundred entries end at byte 4 + 100 * 4572 = 457204, so this word lies beyond them and one
// function serves all layers.
constexpr uint32_t kForwardFunction = 457220;
// Inside one layer entry.
constexpr uint32_t kForwardRecord = 1356;
// One flag word per input. Sixteen of them fill bytes 1488 to 1551, and the output flags start
// right after.
constexpr uint32_t kInputDequant = 1488;
constexpr uint32_t kOutputQuant = 1552;
constexpr uint32_t kBlobs = 1664;
constexpr uint32_t kBlobBytes = 92;
constexpr uint32_t kBlobData = 44;
// Outputs start at a fixed slot however few inputs there are, so output 0 is at 1664 + 16 * 92 =
// 3136 within the entry.
constexpr uint32_t kFirstOutputBlob = 16;
constexpr uint32_t kMaxBlobs = 16; // inputs, and outputs
// Inside the forward record.
constexpr uint32_t kRecordOutputCount = 12;
constexpr uint32_t kRecordShape = 52; // N, C, H, W
constexpr uint32_t kRecordInputCount = 752;
// The parameter block.
constexpr uint32_t kInWidth = 2, kOutWidth = 66, kInShift = 130, kOutShift = 194;

using ForwardFunction = int (*)(uint32_t, uint32_t);

// Copies the word out with memcpy, so neither the alignment of the address nor the type of the
// object stored there matters.
uint32_t wordAt(uint32_t base, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, at<uint8_t>(base) + offset, 4);
    return v;
}

// The line number is a constant supplied by the call site, and it identifies the failed check in
// the report. Returning the error code lets callers report and leave in one statement.
int32_t fail(int line, const char* text)
{
    custnn::report(kModule, line, text);
    return CUSTNN_ERR_PYTHON;
}

// Gives 2^shift / multiplier, worked out in double before narrowing. A shift of 4 with a
// multiplier of 2 gives 8. Inputs are scaled by its reciprocal and outputs by the factor itself.
float factorOf(const CUSTNN_QUANT& q)
{
    return static_cast<float>(std::ldexp(1.0, q.shift) / q.multiplier);
}

// Every bit width other than 8 is handled as two-byte elements.
uint32_t widthOf(uint32_t bitWidth)
{
    return bitWidth == 8 ? 1 : 2;
}

// Sign-extends element i to 32 bits. The index counts elements, not bytes, and the two-byte case
// is copied so that the buffer need not be aligned.
int32_t rawAt(const void* data, uint64_t i, uint32_t width)
{
    if (width == 1)
        return static_cast<const int8_t*>(data)[i];
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(data) + 2 * i, 2);
    return v;
}

// A VEZFLOW_BLOB: four shape words and the float data.
struct FlowBlob {
    uint32_t address;
    // Widening the first factor makes the whole product 64-bit, so a 70000 x 70000 plane does not
    // wrap at 32 bits.
    uint64_t count() const
    {
        return uint64_t{wordAt(address, 0)} * wordAt(address, 4) * wordAt(address, 8) * wordAt(address, 12);
    }
    uint32_t shape(int i) const { return wordAt(address, 4 * i); }
    float* data() const { return at<float>(wordAt(address, kBlobData)); }
};

// A view that holds nothing but the entry's address. Each accessor reads memory again, so changes
// made by the forward function are visible to later calls.
struct FlowLayer {
    uint32_t address;
    FlowBlob blob(uint32_t j) const { return {address + kBlobs + j * kBlobBytes}; }
    // Only the value 1 asks for conversion; with any other value the input buffer is taken to hold
    // floats already.
    bool dequantises(uint32_t k) const { return wordAt(address, kInputDequant + 4 * k) == 1; }
    bool quantises(uint32_t k) const { return wordAt(address, kOutputQuant + 4 * k) == 1; }
    uint32_t record() const { return wordAt(address, kForwardRecord); }
};

// Outputs are sized from the forward record rather than from their blobs, so all outputs of a
// layer share one element count.
uint64_t recordCount(uint32_t record)
{
    uint64_t n = 1;
    for (int i = 0; i < 4; ++i)
        n *= wordAt(record, kRecordShape + 4 * i);
    return n;
}

// Stores y = (double)(x * f) + 0.5 saturated to the element range, truncated toward zero.
void quantiseInto(void* out, uint64_t i, uint32_t width, float x, float f)
{
    // With x * f = 2.6 the sum is 3.1 and 3 is stored; with -2.6 the sum is -2.1 and -2 is stored.
    const double y = static_cast<double>(x * f) + 0.5;
    const double top = width == 1 ? 127.0 : 32767.0, bottom = width == 1 ? -128.0 : -32768.0;
    // NaN is handled first because it fails both comparisons and has no integer value to convert
    // to. Clamping before the casts below keeps them within the element type, so 200 is stored as
    // 127 in an 8-bit output.
    const double v = std::isnan(y) ? 0.0 : y > top ? top : y < bottom ? bottom : std::trunc(y);
    if (width == 1) {
        static_cast<int8_t*>(out)[i] = static_cast<int8_t>(v);
    } else {
        const auto h = static_cast<int16_t>(v);
        std::memcpy(static_cast<uint8_t*>(out) + 2 * i, &h, 2);
    }
}

// Makes the dump folder one component at a time (no shell).
void makeDumpDirectory()
{
    const std::string dir(g_cust_data_dump_dir, strnlen(g_cust_data_dump_dir, 99));
    // Searching from position 1 skips the leading slash of an absolute path. For "a/b" the loop
    // creates "a", then "a/b"; when no slash is left, substr returns the whole path and the loop
    // ends.
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        // The result of mkdir is ignored because the folder normally exists after the first dump.
        // If it could not be made, the later fopen fails and the file is skipped.
        if (!part.empty())
            ::mkdir(part.c_str(), 0755);
        if (at == std::string::npos)
            break;
    }
}

// When the file cannot be opened the callback is not run and nothing is reported, so a failed dump
// does not change the layer's result. Mode "w" replaces an earlier dump of the same name.
template <typename Write>
void writeFile(const char* name, Write&& write)
{
    if (FILE* f = std::fopen(name, "w")) {
        write(f);
        std::fclose(f);
    }
}

void dumpFloats(const char* name, const float* values, uint64_t count)
{
    writeFile(name, [&](FILE* f) {
        for (uint64_t i = 0; i < count; ++i)
            std::fprintf(f, "%.3f\n", values[i]);
    });
}

// The count is in elements, and the width must be the one the buffer was filled with, or the
// values are split in the wrong places.
void dumpRaw(const char* name, const void* raw, uint64_t count, uint32_t width)
{
    writeFile(name, [&](FILE* f) {
        for (uint64_t i = 0; i < count; ++i)
            std::fprintf(f, "%d\n", rawAt(raw, i, width));
    });
}

// Relies on the caller's checks of counts, pointers and buffer sizes and makes none of its own, so
// it may run only after a successful pass through the input and output loops.
void dumpLayer(const FlowLayer& entry, uint32_t id, const uint32_t* params, const CUSTNN_BUF* inBufs, uint32_t nin,
               const CUSTNN_BUF* outBufs, uint32_t nout)
{
    makeDumpDirectory();
    const char* dir = g_cust_data_dump_dir;
    const uint32_t record = entry.record();
    char name[1024];
    // The record's own count limits the dump, while the layer's count and the sixteen blob slots
    // keep params, inBufs and the blob index in range.
    const uint32_t inputs = std::min({wordAt(record, kRecordInputCount), nin, kMaxBlobs});
    for (uint32_t k = 0; k < inputs; ++k) {
        const FlowBlob blob = entry.blob(k);
        const uint64_t count = blob.count();
        const auto shift = static_cast<int32_t>(params[kInShift + k]);
        const uint32_t bw = params[kInWidth + k], width = widthOf(bw);
        const void* raw = at<void>(inBufs[k].va);
        std::printf(
            "##AI_SDK_INFO## :input_need_dequant %d, data size %d, in_shift %d, in_bw %d\n, input_info[].va %p\n",
            entry.dequantises(k) ? 1 : 0, static_cast<int>(count), shift, static_cast<int>(bw), raw);
        std::printf("\n##AI_SDK_INFO## inblob[%d] first 10 data:\n", static_cast<int>(k));
        // For an input that was not dequantised, the integer column shows pieces of the float
        // bytes, and only the float column is meaningful.
        for (uint64_t i = 0; i < std::min<uint64_t>(count, 10); ++i)
            std::printf("%d, %.2f\n", rawAt(raw, i, width), blob.data()[i]);
        std::printf("\n");
        std::snprintf(name, sizeof name, "%s/cust_layer_id_%d_in_blob[%d]_shiftbit_%d_%dx%dx%dx%d_float32.txt", dir,
                      static_cast<int>(id), static_cast<int>(k), shift, blob.shape(0), blob.shape(1), blob.shape(2),
                      blob.shape(3));
        dumpFloats(name, blob.data(), count);
        // Without conversion the raw buffer holds the same floats as the blob, so a second file
        // would add nothing.
        if (entry.dequantises(k)) {
            std::snprintf(name, sizeof name, "%s/cust_layer_id_%d_in_blob[%d]_shiftbit_%d_%dx%dx%dx%d_int%d.txt", dir,
                          static_cast<int>(id), static_cast<int>(k), shift, blob.shape(0), blob.shape(1), blob.shape(2),
                          blob.shape(3), static_cast<int>(bw));
            dumpRaw(name, raw, count, width);
        }
    }
    const uint32_t outputs = std::min({wordAt(record, kRecordOutputCount), nout, kMaxBlobs});
    for (uint32_t k = 0; k < outputs; ++k) {
        const FlowBlob blob = entry.blob(kFirstOutputBlob + k);
        // The number of values comes from the forward record, while the dimensions in the file
        // name come from the blob's own shape words.
        const uint64_t count = recordCount(record);
        const auto shift = static_cast<int32_t>(params[kOutShift + k]);
        const uint32_t bw = params[kOutWidth + k], width = widthOf(bw);
        const void* raw = at<void>(outBufs[k].va);
        std::printf("##AI_SDK## :output_need_quant %d, data size %d, out_shift %d, out_bw %d\n",
                    entry.quantises(k) ? 1 : 0, static_cast<int>(count), shift, static_cast<int>(bw));
        std::printf("\n##AI_SDK## OUT_BLOB[%d] data:\n", static_cast<int>(k));
        for (uint64_t i = 0; i < std::min<uint64_t>(count, 10); ++i)
            std::printf("%d, %.2f\n", rawAt(raw, i, width), blob.data()[i]);
        std::printf("\n");
        std::snprintf(name, sizeof name, "%s/cust_layer_id_%d_out_blob[%d]_shiftbit_%d_%dx%dx%dx%d_float32.txt", dir,
                      static_cast<int>(id), static_cast<int>(k), shift, blob.shape(0), blob.shape(1), blob.shape(2),
                      blob.shape(3));
        dumpFloats(name, blob.data(), count);
        if (entry.quantises(k)) {
            std::snprintf(name, sizeof name, "%s/cust_layer_id_%d_out_blob[%d]_shiftbit_%d_%dx%dx%dx%d_int%d.txt", dir,
                          static_cast<int>(id), static_cast<int>(k), shift, blob.shape(0), blob.shape(1), blob.shape(2),
                          blob.shape(3), static_cast<int>(bw));
            dumpRaw(name, raw, count, width);
        }
    }
}

} // namespace

// Returns 0 on success and CUSTNN_ERR_PYTHON on failure. Each check returns at once, so a failure
// in the output loop leaves earlier outputs already written.
extern "C" int32_t VZANN_G5_PYTHON_Process(void* layer, NT_CNN_HW_USR_INFO* usr, uint32_t* params,
                                           const CUSTNN_QUANT* inQuant, const CUSTNN_QUANT* outQuant,
                                           CUSTNN_BUF* inBufs, CUSTNN_BUF* outBufs, CUSTNN_BLOB_INFO*,
                                           CUSTNN_BLOB_INFO*)
{
    const auto* cfg = usr != nullptr ? at<NT_CNN_POSTPROC_CFG>(usr->postprocCfg) : nullptr;
    const uint32_t handle = cfg != nullptr ? cfg->flowHandle : 0;
    if (handle == 0)
        return fail(364, "CUSTNN_batch_elt_vezflow_handle is NULL");
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    const uint32_t nin = head.inputCount, nout = head.outputCount;
    // Finds the highest parameter word this call will read, plus one. Two inputs and one output
    // give max(1, 132, 195) = 195; with neither, only word 0, the layer id, is needed.
    const uint32_t paramWords = std::max({1u, nin > 0 ? kInShift + nin : 0u, nout > 0 ? kOutShift + nout : 0u});
    // The order of these tests matters: params[0] is read only after the block is known to hold
    // enough words. The quantisation tables may be null when there is nothing on their side to
    // convert.
    if (nin > kMaxBlobs || nout > kMaxBlobs || custnn::paramWordsIn(layer, params) < paramWords ||
        params[0] >= kMaxLayerId || (nin > 0 && inQuant == nullptr) || (nout > 0 && outQuant == nullptr))
        return fail(368, "CUSTNN_batch_elt_param_error");
    const uint32_t id = params[0];
    // Layer id 2 gives handle + 4 + 2 * 4572 = handle + 9148.
    const FlowLayer entry{handle + kLayerEntries + id * kLayerEntryBytes};

    for (uint32_t k = 0; k < nin; ++k) {
        const FlowBlob blob = entry.blob(k);
        const uint64_t count = blob.count();
        const void* source = at<void>(inBufs[k].va);
        float* destination = blob.data();
        if (source == nullptr)
            return fail(378, "CUSTNN_batch_elt_input_data is NULL");
        if (destination == nullptr)
            return fail(379, "CUSTNN_batch_elt_cust_data is NULL");
        const uint32_t width = widthOf(params[kInWidth + k]);
        const bool dequant = entry.dequantises(k);
        // The blob's element count drives the copy, so the buffer must cover it: 1000 elements
        // need 1000 bytes as 8-bit, 2000 as 16-bit and 4000 as floats.
        if (count * (dequant ? width : 4) > inBufs[k].size)
            return fail(381, "CUSTNN_batch_elt_input_size_error");
        if (dequant) {
            const auto shift = static_cast<int32_t>(params[kInShift + k]);
            // Undoes both scalings in one multiplication. With multiplier 1, quantisation shift 0
            // and input shift 4, c is 1/16 and a raw 32 becomes 2.0. The shift is per input, but
            // the quantisation entry is the first one for every input.
            const float c = (1.0f / factorOf(inQuant[0])) / static_cast<float>(std::ldexp(1.0, shift));
            for (uint64_t i = 0; i < count; ++i)
                destination[i] = static_cast<float>(rawAt(source, i, width)) * c;
        } else {
            std::memcpy(destination, source, count * 4);
        }
    }

    const uint32_t record = entry.record();
    const auto forward = at<std::remove_pointer_t<ForwardFunction>>(wordAt(handle, kForwardFunction));
    // The record is tested first because its first word is read to form the call's first argument.
    // A non-zero result from the function stops the layer before any output is touched.
    if (record == 0 || forward == nullptr || forward(wordAt(record, 0), record) != 0)
        return fail(393, "CUSTNN_batch_elt_cust_forward failed");

    for (uint32_t k = 0; k < nout; ++k) {
        // Read after the forward call, so a shape that the function stores in its record decides
        // how much is written here.
        const uint64_t count = recordCount(record);
        void* destination = at<void>(outBufs[k].va);
        const float* source = entry.blob(kFirstOutputBlob + k).data();
        if (destination == nullptr)
            return fail(407, "CUSTNN_batch_elt_cust_output_data is NULL");
        if (source == nullptr)
            return fail(408, "CUSTNN_batch_elt_out_data is NULL");
        const uint32_t width = widthOf(params[kOutWidth + k]);
        const bool quant = entry.quantises(k);
        if (count * (quant ? width : 4) > outBufs[k].size)
            return fail(410, "CUSTNN_batch_elt_output_size_error");
        if (quant) {
            const auto shift = static_cast<int32_t>(params[kOutShift + k]);
            // The inverse of the input scaling: with multiplier 1, quantisation shift 0 and output
            // shift 4, f is 16, so 2.0 becomes 32.5 after the half is added and 32 is stored.
            const float f = static_cast<float>(std::ldexp(1.0, shift)) * factorOf(outQuant[0]);
            for (uint64_t i = 0; i < count; ++i)
                quantiseInto(destination, i, width, source[i], f);
        } else {
            // Float outputs are copied unchanged, and only for them is the shape reported back, in
            // the order W, H, C, N, the reverse of how the record stores it.
            std::memcpy(destination, source, count * 4);
            custnn_write_back_shape(usr, wordAt(record, kRecordShape + 12), wordAt(record, kRecordShape + 8),
                                    wordAt(record, kRecordShape + 4), wordAt(record, kRecordShape));
        }
    }
    // Reached only when every output was written, so a failed call leaves no dump.
    if (g_cust_layer_dump_txt_data != 0)
        dumpLayer(entry, id, params, inBufs, nin, outBufs, nout);
    return 0;
}

// Returns 0 in every case, as dumping is optional. Either data pointer may be null, and its file
// is then left out.
extern "C" int32_t vendor_ais_dump_output_data(const VENDOR_AIS_OUTPUT_LAYER_INFO* entry, const void* raw,
                                               const float* values, uint32_t index)
{
    if (g_cust_layer_dump_txt_data == 0 || entry == nullptr)
        return 0;
    makeDumpDirectory();
    // Both files use this element count, so each non-null buffer must hold the full batch *
    // channels * height * width values.
    const uint64_t count = uint64_t{entry->batch} * entry->channels * entry->height * entry->width;
    char name[1024];
    if (raw != nullptr) {
        std::snprintf(name, sizeof name, "%s/postproc_blob[%d]_shiftbit_%d_%dx%dx%dx%d_int%d.txt", g_cust_data_dump_dir,
                      static_cast<int>(index), entry->fracShift, entry->batch, entry->channels, entry->height,
                      entry->width, entry->bitWidth);
        dumpRaw(name, raw, count, widthOf(entry->bitWidth));
    }
    if (values != nullptr) {
        std::snprintf(name, sizeof name, "%s/postproc_blob[%d]_shiftbit_%d_%dx%dx%dx%d_float32.txt",
                      g_cust_data_dump_dir, static_cast<int>(index), entry->fracShift, entry->batch, entry->channels,
                      entry->height, entry->width);
        dumpFloats(name, values, count);
    }
    return 0;
}
