// The "ResNet" runners: align the faces, cut each patch out of the aligned faces, run the
// patch's net on all faces at once, scale each patch's values to its weight, shrink the
// features of faces that look like no face, and code them.
#include <algorithm>
#include <array>
#include <cstring>

#include "dfr_mem_tab.h"
#include "feature_internal.h"

namespace {

using namespace dfr::feature;

// The workspace scratch, laid out for its batch number: the packed faces of a batch call
// first, then what one extraction of up to batchNum faces needs. Every block 128-aligned.
struct Scratch {
    DFR_IMAGE* packedImages;
    DFR_LANDMARK* packedLandmarks;
    DFR_FEATURE* packedFeatures;
    float* values;            // kMaxValues floats per face
    VZANN_PROC_INPUT* inputs; // one per net
    VZANN_PROC_OUTPUT* outputs;
    DFR_IMAGE* aligned; // the aligned faces as pictures
    float (*rects)[4];
    uint8_t* alignedPixels;
    uint8_t* patches;
};

template <typename T>
bool take(DFR_MEM_BUF& cursor, uint64_t bytes, T*& at)
{
    at = static_cast<T*>(DFR_alloc_buffer(&cursor, static_cast<uint32_t>(bytes), 0));
    return at != nullptr;
}

// Bytes of the layout for n faces, each block rounded up to 128.
uint64_t layoutBytes(uint64_t n)
{
    const uint64_t blocks[] = {n * kBatchFaceBytes,
                               n * kFloatFeatureBytes,
                               DFR_MAX_NETS * sizeof(VZANN_PROC_INPUT),
                               DFR_MAX_NETS * sizeof(VZANN_PROC_OUTPUT),
                               n * sizeof(DFR_IMAGE),
                               n * 16,
                               n * kAlignedBytes,
                               n * kPatchBytes};
    uint64_t total = 0;
    for (uint64_t b : blocks)
        total += dfr::alignedBytes(b);
    return total;
}

bool layOut(const DFR_FEATURE_WORKSPACE& ws, Scratch& s)
{
    const uint64_t n = ws.batchNum;
    DFR_MEM_BUF cursor;
    DFR_set_mem_buf(&cursor, ws.scratch, ws.scratch + ws.scratchSize, ws.scratch);
    uint8_t* packed = nullptr;
    if (n == 0 || n > 256 || !take(cursor, n * kBatchFaceBytes, packed))
        return false;
    s.packedImages = reinterpret_cast<DFR_IMAGE*>(packed);
    s.packedLandmarks = reinterpret_cast<DFR_LANDMARK*>(packed + n * sizeof(DFR_IMAGE));
    s.packedFeatures = reinterpret_cast<DFR_FEATURE*>(packed + n * (sizeof(DFR_IMAGE) + sizeof(DFR_LANDMARK)));
    return take(cursor, n * kFloatFeatureBytes, s.values) &&
           take(cursor, DFR_MAX_NETS * sizeof(VZANN_PROC_INPUT), s.inputs) &&
           take(cursor, DFR_MAX_NETS * sizeof(VZANN_PROC_OUTPUT), s.outputs) &&
           take(cursor, n * sizeof(DFR_IMAGE), s.aligned) && take(cursor, n * 16, s.rects) &&
           take(cursor, n * kAlignedBytes, s.alignedPixels) && take(cursor, n * kPatchBytes, s.patches);
}

// The face scores of the nets that declare two outputs, taken as each net runs (an engine
// need not keep a net's outputs once another net has run).
struct FaceTest {
    std::array<float, 256> scores;
    bool tested = false;    // some net declares two outputs
    bool shortBlob = false; // a score blob held fewer faces than the call
};

// Runs net i on the faces' patch i and appends its scaled values to each face's values.
uint32_t runPatch(const DFR_FEATURE_HANDLE& h, const DFR_FEATURE_WORKSPACE& ws, const Scratch& s, uint32_t i,
                  uint32_t n, uint32_t offset, FaceTest& test)
{
    const DFR_FEATURE_PATCH& patch = h.priv.patch[i];
    for (uint32_t j = 0; j < n; ++j)
        cropRect(patch, s.rects[j]);
    const uint32_t w = patch.inputWidth, ht = patch.inputHeight;
    DFR_NET_INPUT batch{DFR_IMAGE_FORMAT_PLANES4, w, ht, w, n, n * w * ht, s.patches};
    if (VEZFR_Image_CropResize(nullptr, s.aligned, s.rects, 0, static_cast<int>(n), &batch) != DFR_OK)
        return DFR_FEA_ERR_CROP;
    DFR_Cnn_FillProcInput(&s.inputs[i], &h.cnnModule->config[i], n, 1, ht, w, s.patches);
    const int32_t rc = VZANN_Process(ws.cnnNet->net[i], 0, &s.inputs[i], sizeof(VZANN_PROC_INPUT), &s.outputs[i],
                                     sizeof(VZANN_PROC_OUTPUT));
    if (rc != VZANN_OK)
        return static_cast<uint32_t>(rc);
    BlobValues blob;
    if (!findBlob(s.outputs[i], patch.dimension, n, blob))
        return DFR_ERR_MODE;
    for (uint32_t j = 0; j < n; ++j) {
        float* values = s.values + uint64_t{j} * kMaxValues + offset;
        std::memcpy(values, blob.data + uint64_t{j} * blob.stride, patch.dimension * sizeof(float));
        scaleToLength(values, patch.dimension, patch.weight);
    }
    if (h.cnnModule->config[i].outputCount == 2) {
        test.tested = true;
        test.shortBlob = test.shortBlob || !faceScores(s.outputs[i], n, test.scores.data());
    }
    return DFR_OK;
}

// Features of n faces (n at most the workspace's batch number) into features[0..n).
uint32_t extract(const DFR_FEATURE_HANDLE& h, const DFR_FEATURE_WORKSPACE& ws, const Scratch& s, uint32_t n,
                 const DFR_IMAGE* images, const DFR_LANDMARK* landmarks, DFR_FEATURE* features)
{
    if (const uint32_t rc = DFR_Feature_Align(images, landmarks, n, s.alignedPixels); rc != DFR_OK)
        return rc;
    for (uint32_t j = 0; j < n; ++j) {
        DFR_IMAGE& a = s.aligned[j];
        a = DFR_IMAGE{};
        a.format = DFR_IMAGE_FORMAT_PLANES4;
        a.width = a.pitch = DFR_FEATURE_ALIGNED_WIDTH;
        a.height = DFR_FEATURE_ALIGNED_HEIGHT;
        a.size = 4 * kAlignedBytes;
        for (uint8_t*& plane : a.plane)
            plane = s.alignedPixels + uint64_t{j} * kAlignedBytes;
    }
    FaceTest test;
    test.scores.fill(1.0f);
    uint32_t total = 0;
    for (uint32_t i = 0; i < h.netCount; ++i) {
        if (const uint32_t rc = runPatch(h, ws, s, i, n, total, test); rc != DFR_OK)
            return rc;
        total += h.priv.patch[i].dimension;
    }

    const float threshold = h.priv.noFaceThreshold, norm = h.priv.noFaceNorm;
    if (!(threshold >= 0.0f && threshold <= 1.0f && norm >= 0.0f && norm <= 1.0f))
        return DFR_FEA_ERR_NO_FACE;
    if (test.shortBlob)
        return DFR_ERR_MODE;
    for (uint32_t j = 0; j < n; ++j) {
        float* values = s.values + uint64_t{j} * kMaxValues;
        if (test.tested && test.scores[j] < threshold)
            scaleToLength(values, total, norm);
        writeFeature(h.priv, values, total, features[j]);
    }
    return DFR_OK;
}

} // namespace

namespace dfr::feature {

uint64_t scratchBytes(uint32_t batch)
{
    return std::max(uint64_t{batch} * kScratchPerFace + kScratchFixed, layoutBytes(batch));
}

} // namespace dfr::feature

extern "C" uint32_t DFR_Feature_Align(const DFR_IMAGE* images, const DFR_LANDMARK* landmarks, uint32_t count,
                                      uint8_t* out)
{
    const DFR_POINTS ref{3, {{56.0f, 90.0f}, {102.0f, 90.0f}, {79.0f, 140.6f}}};
    DFR_NET_INPUT aligned{0,
                          DFR_FEATURE_ALIGNED_WIDTH,
                          DFR_FEATURE_ALIGNED_HEIGHT,
                          DFR_FEATURE_ALIGNED_WIDTH,
                          count,
                          count * kAlignedBytes,
                          out};
    if (VEZFR_Face_Normlize(nullptr, images, landmarks, ref, 0, 0, static_cast<int>(count), &aligned) != DFR_OK)
        return DFR_FEA_ERR_ALIGN;
    return DFR_OK;
}

extern "C" uint32_t DFR_Feature_ResNet_Extract_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                                  const DFR_FACE* face, const DFR_LANDMARK* landmark,
                                                  DFR_FEATURE* feature)
{
    if (face->id == -1)
        return DFR_FEA_ERR_FACE;
    const auto& ws = *static_cast<const DFR_FEATURE_WORKSPACE*>(workspace);
    Scratch s;
    if (!layOut(ws, s))
        return DFR_ERR_MEMORY;
    return extract(*static_cast<const DFR_FEATURE_HANDLE*>(handle), ws, s, 1, image, landmark, feature);
}

extern "C" uint32_t DFR_Feature_ResNet_BatchExtract_v4(void* handle, void* workspace, uint32_t count,
                                                       const DFR_IMAGE* images, const DFR_FACE* faces,
                                                       const DFR_LANDMARK* landmarks, DFR_FEATURE* features)
{
    const auto& ws = *static_cast<const DFR_FEATURE_WORKSPACE*>(workspace);
    Scratch s;
    if (count == 0 || count > ws.batchNum)
        return DFR_FEA_ERR_COUNT;
    if (!layOut(ws, s))
        return DFR_ERR_MEMORY;
    for (uint32_t i = 0; i < count; ++i)
        if (const uint32_t rc = checkInput(images[i], faces[i], landmarks[i]); rc != DFR_OK)
            return rc;
    std::array<uint16_t, 256> position;
    uint32_t packed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (faces[i].id == -1)
            continue;
        s.packedImages[packed] = images[i];
        s.packedLandmarks[packed] = landmarks[i];
        position[packed++] = static_cast<uint16_t>(i);
    }
    if (packed == 0)
        return DFR_FEA_ERR_FACE;
    const auto& h = *static_cast<const DFR_FEATURE_HANDLE*>(handle);
    if (const uint32_t rc = extract(h, ws, s, packed, s.packedImages, s.packedLandmarks, s.packedFeatures);
        rc != DFR_OK)
        return rc;
    for (uint32_t k = 0; k < packed; ++k)
        features[position[k]] = s.packedFeatures[k];
    return DFR_OK;
}
