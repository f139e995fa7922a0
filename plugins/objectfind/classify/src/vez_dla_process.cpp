// One call of a DLA network: each region is cut from its picture and resized to the network
// size, written into the network input in the layout the input mode asks for, the network is
// run, and its outputs are decoded into ranked classes or feature records. Every read of a
// network output is checked against the output's size and every write against its record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cls_error.h"
#include "dla_internal.h"
#include "objectfind_errors.h"
#include "ssl_feat_head.h"

namespace {

// Source name printed in this file's error lines.
constexpr const char* kSource = "vez_dla_lib";

// Turns a score into thousandths, cut towards zero: 0.875 becomes 875 and 0.9996 becomes 999.
// Values that do not fit 16 bits are pinned, so 40.0 gives 32767, because converting an
// out-of-range float to an integer is undefined. NaN becomes 0.
int16_t scoreOf(float score)
{
    const float scaled = score * 1000.0f;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 32767.0f)
        return INT16_MAX;
    if (scaled <= -32768.0f)
        return INT16_MIN;
    return static_cast<int16_t>(scaled);
}

// NaN has to be caught first, since std::clamp lets it through. The limit 2147483520 is the
// largest float below 2^31, so the conversion cannot overflow.
int truncToInt(float v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// The region in pixels, held inside the picture and at least 2 x 2.
DLA_REGION regionOf(const CLS_TARGET& target, int width, int height)
{
    DLA_REGION r;
    // The corner is settled first because the size limits depend on it. In a picture 1920 wide, x
    // = 0.75 and w = 0.5 give a left edge of 1440 and a width cut from 960 to 480; x = 1.0 is
    // pulled back to 1918, leaving a width of 2. The picture must be at least 2 x 2, or the clamp
    // limits would cross; VEZDLA_imgprocess checks that.
    r.x = std::clamp(truncToInt(width * target.x), 0, width - 2);
    r.y = std::clamp(truncToInt(height * target.y), 0, height - 2);
    r.width = std::clamp(truncToInt(width * target.w), 2, width - r.x);
    r.height = std::clamp(truncToInt(height * target.h), 2, height - r.y);
    return r;
}

// Multiplies all four shape words, batch included: {8, 512, 1, 1} gives 4096. A zero word makes
// the total 0, so the decoders' range checks then reject any non-empty read.
uint64_t elementsOf(const DLA_OUTPUT_REF& ref)
{
    uint64_t e = 1;
    for (int i = 0; i < 4; ++i)
        e *= ref.shape[i];
    return e;
}

// Elements per batch entry: shape words from the second up to the first zero.
uint64_t perEntry(const DLA_OUTPUT_REF& ref)
{
    uint64_t e = 1;
    for (int i = 1; i < 4 && ref.shape[i] != 0; ++i)
        e *= ref.shape[i];
    return e;
}

// Writes the resized picture as a luma plane followed by interleaved chroma pairs, V leading when
// vFirst is set. Source rows are roundEven(workWidth) apart while output rows are packed at
// workWidth, hence the copy row by row. At 224 x 224 the chroma starts at 50176 and the picture
// ends at 75264.
void writeSemiPlanar(const DLA_HANDLE& h, uint8_t* out, bool vFirst)
{
    const uint32_t stride = dla::roundEven(h.workWidth);
    for (uint32_t row = 0; row < h.workHeight; ++row)
        std::memcpy(out + size_t(row) * h.workWidth, h.resized.y + size_t(row) * stride, h.workWidth);
    uint8_t* chroma = out + size_t(h.workWidth) * h.workHeight;
    const uint32_t pairs = h.workWidth / 2;
    for (uint32_t row = 0; row < h.workHeight / 2; ++row)
        for (uint32_t k = 0; k < pairs; ++k) {
            const size_t c = size_t(row) * (stride / 2) + k;
            uint8_t* at = chroma + size_t(row) * pairs * 2 + 2 * k;
            at[0] = vFirst ? h.resized.v[c] : h.resized.u[c];
            at[1] = vFirst ? h.resized.u[c] : h.resized.v[c];
        }
}

// Bytes one picture takes in the network input, by input mode.
uint64_t bytesPerPicture(const DLA_HANDLE& h)
{
    // Must agree with the offsets in writePicture, since VEZDLA_Process uses it to check that a
    // call fits the input buffer. At 224 x 224 a picture takes 75264 bytes semi-planar, 150528 as
    // three byte planes and 602112 as three float planes.
    const uint64_t p = uint64_t(h.workWidth) * h.workHeight;
    // The lowest bit of the OR is set when either dimension is odd; chroma pairs cannot cover such
    // a picture, so three full planes are used.
    const bool odd = (h.workWidth | h.workHeight) & 1u;
    switch (h.inputMode) {
    case DLA_INPUT_MODE_UV:
    case DLA_INPUT_MODE_VU:
        return odd ? 3 * p : p + p / 2;
    case DLA_INPUT_MODE_DEFAULT:
        return h.channels == 24 ? 3 * p : p + p / 2;
    default:
        return h.channels == 24 ? 12 * p : p + p / 2;
    }
}

// Stores the picture now in the resized planes as number m of the input. Pictures lie back to
// back, so with 24 channels eight consecutive pictures of three planes form one sample.
int writePicture(DLA_HANDLE& h, uint32_t m)
{
    const uint64_t p = uint64_t(h.workWidth) * h.workHeight;
    const int w = static_cast<int>(h.workWidth);
    const int ht = static_cast<int>(h.workHeight);
    const int stride = static_cast<int>(dla::roundEven(h.workWidth));
    const bool odd = (h.workWidth | h.workHeight) & 1u;
    switch (h.inputMode) {
    case DLA_INPUT_MODE_UV:
    case DLA_INPUT_MODE_VU:
        if (odd)
            DLA_yuv2rgb_sep_char(&h.resized, 0, w, 0, ht, stride, h.input + 3 * p * m);
        else
            writeSemiPlanar(h, h.input + (p + p / 2) * m, h.inputMode == DLA_INPUT_MODE_VU);
        return VCA_LIB_OK;
    case DLA_INPUT_MODE_DEFAULT:
    case DLA_INPUT_MODE_FLOAT:
        // With 3 channels both modes write semi-planar bytes and differ in chroma order: the float
        // mode puts V first. Float values are written only for 24 channels.
        if (h.channels == 3) {
            writeSemiPlanar(h, h.input + (p + p / 2) * m, h.inputMode == DLA_INPUT_MODE_FLOAT);
        } else if (h.channels == 24) {
            if (h.inputMode == DLA_INPUT_MODE_DEFAULT)
                DLA_yuv2rgb_sep_char(&h.resized, 0, w, 0, ht, stride, h.input + 3 * p * m);
            else
                DLA_yuv2rgb_sep_float_mean_scale(&h.resized, 0, w, 0, ht, stride,
                                                 reinterpret_cast<float*>(h.input + 12 * p * m));
        } else {
            std::printf("channel num in package error, %s, %d\n", kSource,
                        h.inputMode == DLA_INPUT_MODE_DEFAULT ? 1156 : 1193);
            return VCA_LIB_ERR_MODEL_KIND;
        }
        return VCA_LIB_OK;
    default:
        return VCA_LIB_ERR_MODEL_KIND;
    }
}

// Ranks K scores by exchange: each later position with a strictly greater score swaps in.
void rank(DLA_HANDLE& h, const float* scores, uint32_t k)
{
    // Works on copies, so the network output stays intact. The index is stored in 8 bits, which is
    // why decodeClasses limits the class count beforehand. Scores {0.1, 0.7, 0.2} end as {0.7,
    // 0.2, 0.1} with indices {1, 2, 0}. Equal scores may change order: {0.5, 0.5, 0.9} gives
    // indices {2, 1, 0}.
    for (uint32_t i = 0; i < k; ++i) {
        h.scoreScratch[i] = scores[i];
        h.indexScratch[i] = static_cast<uint8_t>(i);
    }
    for (uint32_t p = 0; p < k; ++p)
        for (uint32_t q = p + 1; q < k; ++q)
            if (h.scoreScratch[q] > h.scoreScratch[p]) {
                std::swap(h.scoreScratch[q], h.scoreScratch[p]);
                std::swap(h.indexScratch[q], h.indexScratch[p]);
            }
}

// Walks the outputs of the net chosen by DLA_KEY_NET_INDEX and pairs each task with its output
// reference. The reference index runs on across stages: stages with 2 and 1 outputs use references
// 0, 1 and 2. The first result other than VCA_LIB_OK ends the walk and is returned.
template <class OnTask>
int forEachSelectedOutput(const DLA_HANDLE& h, OnTask onTask)
{
    const DLA_NET_ENTRY& net = h.info->nets[h.netIndex];
    uint32_t index = 0;
    for (uint32_t k = 0; k < net.stageCount; ++k)
        for (uint32_t o = 0; o < net.stages[k].outputCount; ++o, ++index) {
            const DLA_OUTPUT_ENTRY& output = net.stages[k].outputs[o];
            // Both limits apply: outputCount is what the engine delivered, refCount what was
            // carved at creation.
            if (index >= h.outputCount || index >= h.refCount)
                return DLA_ERR_PACKAGE;
            for (uint32_t t = 0; t < output.taskCount; ++t) {
                const int rc = onTask(h.refs[index], output.tasks[t]);
                if (rc != VCA_LIB_OK)
                    return rc;
            }
        }
    return VCA_LIB_OK;
}

int decodeClasses(DLA_HANDLE& h)
{
    CLS_TARGET_LIST& first = h.lists[0];
    first.count = h.batch;
    const bool twoOutputs = h.outputCount == 2;
    if (twoOutputs && h.listCount > 1)
        h.lists[1].count = h.batch;
    // A batch of exactly 8 without frames decodes one entry; other batches, and 8 with frames,
    // decode one entry per sample.
    const uint32_t entries = h.batch == 8 && h.frameCount == 0 ? 1 : h.batch;
    // Taken from the first net even when another is selected, because the records were carved from
    // the first.
    const uint32_t capacity = static_cast<uint32_t>(dla::countNet(h.info->nets[0]).tasks);
    for (uint32_t j = 0; j < entries; ++j) {
        CLS_RESULT_BLOCK& block = *first.targets[j].result;
        auto* records = static_cast<CLS_CLASS_RESULT*>(block.records);
        uint32_t written = 0;
        const int rc = forEachSelectedOutput(h, [&](const DLA_OUTPUT_REF& ref, const DLA_TASK_INFO& task) {
            if (task.taskType != 2)
                return VCA_LIB_OK;
            const uint32_t k = task.classCount;
            if (k > DLA_MAX_CLASSES) {
                std::printf("categroy_num > 128, not supported.\n");
                return DLA_ERR_PACKAGE;
            }
            const uint64_t c = ref.shape[1];
            // With 10 values per entry, entry 2, task value 4 and 3 classes, scores 24 to 26 are
            // read. The first test below keeps a task inside its own entry, the second inside the
            // whole output. The sums are 64-bit, so large package values cannot wrap past them.
            const uint64_t start = c * j + task.taskValue;
            if (uint64_t(task.taskValue) + k > c || start + k > elementsOf(ref) || written >= capacity)
                return DLA_ERR_PACKAGE;
            rank(h, ref.data + start, k);
            CLS_CLASS_RESULT& r = records[written++];
            const DLA_CLASS_ENTRY* classes = task.classes;
            const uint32_t top = h.indexScratch[0];
            // A task without classes yields a record of zeros with no pairs; its class table and
            // the scratch arrays, which rank left untouched, are not read.
            r.classValue = k > 0 ? classes[top].classValue : 0;
            // Ids are the low 16 bits of the class entry's word, so 0x10007 gives 7.
            r.bestId = k > 0 ? static_cast<int16_t>(classes[top].e4 & 0xFFFF) : 0;
            r.bestScore = k > 0 ? scoreOf(h.scoreScratch[0]) : 0;
            r.pairCount = static_cast<int16_t>(std::min<uint32_t>(k, CLS_MAX_PAIRS));
            for (int p = 0; p < r.pairCount; ++p) {
                r.pairs[p].id = static_cast<int16_t>(classes[h.indexScratch[p]].e4 & 0xFFFF);
                r.pairs[p].score = scoreOf(h.scoreScratch[p]);
            }
            return VCA_LIB_OK;
        });
        if (rc != VCA_LIB_OK)
            return rc;
        block.count = written;

        if (twoOutputs && h.featureOutput) {
            const DLA_OUTPUT_REF& feature = h.refs[1];
            // Counts the whole second output, batch word included, and it must equal the feature
            // length given at creation because the record was carved for that. A shape of {1, 512,
            // 1, 1} fits a length of 512.
            const uint64_t count = elementsOf(feature);
            CLS_RESULT_BLOCK& fb = *h.lists[1].targets[j].result;
            fb.count = static_cast<uint32_t>(count);
            if (count != h.featureLength) {
                cls::errorLine(kSource, "VEZDLA_Process", 1599, VCA_LIB_ERR_CONFIG);
                return VCA_LIB_ERR_CONFIG;
            }
            if (h.featureHead) {
                uint32_t bytes = 0;
                const int hr = SSL_feat_add_head(feature.data, static_cast<uint32_t>(count * 4), fb.records, &bytes,
                                                 reinterpret_cast<const SSL_FEAT_HEAD*>(h.headTemplate));
                if (hr != VCA_LIB_OK) {
                    cls::errorLine(kSource, "VEZDLA_Process", 1612, hr);
                    return hr;
                }
                // The count is in floats and now includes the head, so readers of the list see the
                // full record.
                fb.count = bytes / 4;
            } else {
                std::memcpy(fb.records, feature.data, count * 4);
            }
        }
    }
    return VCA_LIB_OK;
}

int decodeFeatures(DLA_HANDLE& h)
{
    CLS_TARGET_LIST& list = h.lists[0];
    list.count = h.batch;
    for (uint32_t j = 0; j < h.batch; ++j) {
        CLS_RESULT_BLOCK& block = *list.targets[j].result;
        auto* records = static_cast<CLS_BLOB*>(block.records);
        // The count set by layOutFeature serves as the limit and is not changed here, which lets
        // the next call rely on it again.
        const uint32_t capacity = block.count;
        uint32_t r = 0;
        const int rc = forEachSelectedOutput(h, [&](const DLA_OUTPUT_REF& ref, const DLA_TASK_INFO& task) {
            const uint64_t e = perEntry(ref);
            const uint64_t total = elementsOf(ref);
            if (task.taskType == 16) {
                for (uint32_t i = 0; i < task.tensorCount; ++i, ++r) {
                    if (r >= capacity)
                        return DLA_ERR_PACKAGE;
                    CLS_BLOB& rec = records[r];
                    // The element count comes from the dims fitted at creation. They are not
                    // rewritten for tensor records, so the copy has the same size in every call.
                    uint64_t count = 1;
                    for (uint32_t d = 0; d < rec.ndims && d < 8; ++d)
                        count *= rec.dims[d];
                    // Adds the task's start, the batch entry's start and the entry's own offset:
                    // with 1000 values per batch entry, entry 1, task value 0 and offset 100, the
                    // copy starts at 1100.
                    const uint64_t from = task.taskValue + e * j + task.tensorEntries[i].offset;
                    if (from + count > total)
                        return DLA_ERR_PACKAGE;
                    std::memcpy(rec.data, ref.data + from, count * 4);
                }
                return VCA_LIB_OK;
            }
            if (task.taskType != 4)
                return VCA_LIB_OK;
            if (r >= capacity)
                return DLA_ERR_PACKAGE;
            CLS_BLOB& rec = records[r++];
            if (h.featureHead) {
                // With a head the read step is the output's per-entry size, and the record was
                // carved for blobElements, so the two have to be equal.
                if (task.blobElements != e) {
                    cls::errorLine(kSource, "VEZDLA_Process", 1703, VCA_LIB_ERR_CONFIG);
                    return VCA_LIB_ERR_CONFIG;
                }
                if (e * (j + 1) > total)
                    return DLA_ERR_PACKAGE;
                uint32_t bytes = 0;
                const int hr = SSL_feat_add_head(ref.data + e * j, static_cast<uint32_t>(e * 4), rec.data, &bytes,
                                                 reinterpret_cast<const SSL_FEAT_HEAD*>(h.headTemplate));
                if (hr != VCA_LIB_OK) {
                    cls::errorLine(kSource, "VEZDLA_Process", 1712, hr);
                    return hr;
                }
                rec.dims[0] = bytes / 4;
            } else {
                // Without a head the step between batch entries is the task's own element count,
                // not the per-entry size of the output.
                const uint64_t n = task.blobElements;
                if (n * (j + 1) > total)
                    return DLA_ERR_PACKAGE;
                std::memcpy(rec.data, ref.data + n * j, n * 4);
                // Set again in each call because the head switch may have changed since the last
                // one, and a head makes the record longer.
                rec.dims[0] = task.blobElements;
            }
            return VCA_LIB_OK;
        });
        if (rc != VCA_LIB_OK)
            return rc;
    }
    return VCA_LIB_OK;
}

} // namespace

// Leaves one picture's region in the resized planes. VEZDLA_Process must have set workWidth and
// workHeight first and checked them against the planes. Picture and region share the index; a
// negative one is refused here, while the upper end is the caller's responsibility.
extern "C" int VEZDLA_imgprocess(DLA_HANDLE* handle, const CLS_PROC_INPUT* input, int index)
{
    if (handle == nullptr || input == nullptr || input->pictures == nullptr || input->regions == nullptr ||
        input->regions->targets == nullptr || index < 0)
        return VCA_LIB_ERR_NULL;
    DLA_HANDLE& h = *handle;
    const CLS_IMAGE& pic = input->pictures[index];
    const CLS_TARGET& region = input->regions->targets[index];
    const uint32_t a = dla::roundEven(h.workWidth);
    const uint32_t b = dla::roundEven(h.workHeight);
    const int width = static_cast<int>(pic.width);
    const int height = static_cast<int>(pic.height);
    // The V pointer is required for semi-planar pictures too, although their chroma is read
    // through the U pointer.
    if (pic.y == nullptr || pic.u == nullptr || pic.v == nullptr)
        return VCA_LIB_ERR_NULL;
    // A planar picture already at the even network size is copied straight in, and its region is
    // ignored.
    if (pic.format == CLS_FORMAT_PLANAR && pic.width == a && pic.height == b) {
        const size_t luma = size_t(a) * b;
        std::memcpy(h.resized.y, pic.y, luma);
        std::memcpy(h.resized.u, pic.u, luma / 4);
        std::memcpy(h.resized.v, pic.v, luma / 4);
        return 0;
    }
    // The work planes hold pictures up to the maximum size given at creation.
    if (width < 2 || height < 2 || pic.width > h.maxWidth || pic.height > h.maxHeight)
        return VCA_LIB_ERR_PARAM;
    const size_t chromaW = size_t(width) / 2;
    const size_t chromaH = size_t(height) / 2;
    if (pic.format == CLS_FORMAT_PLANAR) {
        std::memcpy(h.chromaU, pic.u, chromaW * chromaH);
        std::memcpy(h.chromaV, pic.v, chromaW * chromaH);
    } else if (pic.format == CLS_FORMAT_SP_UV || pic.format == CLS_FORMAT_SP_VU) {
        const bool uFirst = pic.format == CLS_FORMAT_SP_UV;
        for (size_t row = 0; row < chromaH; ++row)
            for (size_t k = 0; k < chromaW; ++k) {
                // Semi-planar rows are as long as the luma rows, with two bytes per chroma sample.
                // The pairs are split into separate planes so that one crop and resize routine
                // serves all formats.
                const uint8_t* pair = pic.u + row * size_t(width) + 2 * k;
                h.chromaU[row * chromaW + k] = uFirst ? pair[0] : pair[1];
                h.chromaV[row * chromaW + k] = uFirst ? pair[1] : pair[0];
            }
    }
    const DLA_REGION luma = regionOf(region, width, height);
    // Chroma has half the resolution, so a luma region at x = 101 with width 51 maps to x = 50 and
    // width 25.
    const DLA_REGION chroma{luma.x / 2, luma.y / 2, std::max(luma.width / 2, 1), std::max(luma.height / 2, 1)};
    DLA_AS_frame_roi2(pic.y, h.crop.y, width, height, &luma);
    DLA_AS_frame_roi2(h.chromaU, h.crop.u, static_cast<int>(chromaW), static_cast<int>(chromaH), &chroma);
    DLA_AS_frame_roi2(h.chromaV, h.crop.v, static_cast<int>(chromaW), static_cast<int>(chromaH), &chroma);
    DLA_img_resize(h.crop.y, h.resized.y, luma.width, luma.height, static_cast<int>(a), static_cast<int>(b));
    DLA_img_resize(h.crop.u, h.resized.u, chroma.width, chroma.height, static_cast<int>(a / 2),
                   static_cast<int>(b / 2));
    DLA_img_resize(h.crop.v, h.resized.v, chroma.width, chroma.height, static_cast<int>(a / 2),
                   static_cast<int>(b / 2));
    return 0;
}

// The list pointer given to the caller refers to the handle's own storage, so results last until
// the next call on the same handle overwrites them. It is set before the checks below, so the
// return code tells whether the contents are new.
extern "C" int VEZDLA_Process(DLA_HANDLE* handle, const CLS_PROC_INPUT* input, int inputLength, CLS_PROC_OUTPUT* output,
                              int outputLength)
{
    if (handle == nullptr || input == nullptr || output == nullptr)
        return VCA_LIB_ERR_NULL;
    if (inputLength != static_cast<int>(CLS_PROC_RECORD_BYTES) ||
        outputLength != static_cast<int>(CLS_PROC_RECORD_BYTES))
        return VCA_LIB_ERR_CONFIG;
    if (input->pictures == nullptr || input->regions == nullptr || input->regions->targets == nullptr)
        return VCA_LIB_ERR_NULL;
    DLA_HANDLE& h = *handle;
    const DLA_MODEL_INFO& info = *h.info;
    output->listCount = h.listCount;
    output->lists = h.lists;

    const uint32_t pictures = input->pictureCount;
    // A package without a fixed width runs at the size of the first picture, which then applies to
    // the whole call.
    h.workWidth = info.width != 0 ? info.width : input->pictures[0].width;
    h.workHeight = info.width != 0 ? info.height : input->pictures[0].height;
    const uint32_t groups = info.channels / 3;
    // With 24 channels eight pictures make one sample, so 16 pictures give 2. With 3 channels and
    // 8 frames, 16 pictures also give 2.
    uint32_t n = groups == 0 ? 0 : pictures / groups;
    if (info.frameCount != 0)
        n /= info.frameCount;
    // The prepared pictures must fit the planes and the input buffer laid out at creation.
    const uint32_t perCall = info.frameCount != 0 ? n * info.frameCount : pictures;
    const bool fits = dla::roundEven(h.workWidth) <= dla::roundEven(h.netWidth) &&
                      dla::roundEven(h.workHeight) <= dla::roundEven(h.netHeight) && perCall <= h.pictures &&
                      bytesPerPicture(h) * perCall <= h.inputBytes;
    if (n == 0) {
        std::printf("error,batch_size=0, check input media_num\n");
        return VCA_LIB_ERR_CONFIG;
    }
    if (h.workHeight == 0) {
        std::printf("error,cnn_height=0\n");
        return VCA_LIB_ERR_CONFIG;
    }
    if (h.workWidth == 0) {
        std::printf("error,cnn_width=0\n");
        return VCA_LIB_ERR_CONFIG;
    }
    if (h.input == nullptr || !fits) {
        std::printf("error,spec->RGB_data = NULL\n");
        return VCA_LIB_ERR_CONFIG;
    }

    int rc = VCA_LIB_OK;
    if (info.frameCount != 0) {
        const uint32_t f = info.frameCount;
        const uint64_t p = uint64_t(h.workWidth) * h.workHeight;
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t k = 0; k < f; ++k) {
                // Frame k of sample j is picture j * f + k, so the frames of one sample must be
                // adjacent in the input.
                rc = VEZDLA_imgprocess(&h, input, static_cast<int>(j * f + k));
                if (rc != 0)
                    return rc;
                // The frames of a sample share one destination, and the frame number and frame
                // count tell them apart. For 8 frames, 3 channels and 224 x 224, sample 1 starts
                // at byte 1204224.
                DLA_yuv2rgb_sep_char_ex(&h.resized, 0, static_cast<int>(h.workWidth), 0, static_cast<int>(h.workHeight),
                                        static_cast<int>(dla::roundEven(h.workWidth)), static_cast<int>(k),
                                        static_cast<int>(f), h.input + size_t(j) * f * info.channels * p);
            }
    } else {
        for (uint32_t m = 0; m < pictures; ++m) {
            rc = VEZDLA_imgprocess(&h, input, static_cast<int>(m));
            if (rc != 0)
                return rc;
            rc = writePicture(h, m);
            if (rc != VCA_LIB_OK)
                return rc;
        }
    }
    // From here on the batch is that of this call, not of creation; the decoders size their loops
    // by it. The fit test uses the unchanged picture limit, so a small call does not shrink what
    // later calls may pass.
    h.batch = n;

    VZANN_PROC_OUTPUT out;
    // The decoders read the handle's output references, not the local output structure, so the
    // network has to run before either of them.
    rc = DLA_Process(&h, &out);
    if (rc != VCA_LIB_OK)
        return rc;
    return info.kind == DLA_KIND_CLASSIFICATION ? decodeClasses(h) : decodeFeatures(h);
}
