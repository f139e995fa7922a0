// The runners: every step of the handle's mode prepares the net input of all faces (crop of
// the face rectangle, alignment by landmark points, or alignment then a fixed window), runs
// its net once for the whole batch and decodes the heads of that step; afterwards the
// recognition build adds its geometric and photometric measures and both builds the face
// score.
#include <algorithm>
#include <cstring>

#include "quality_internal.h"

namespace {

using namespace dfr::quality;

// What one step prepares into and from.
struct Step {
    const uint8_t* prep;   // its DFR_QUALITY_PREP
    uint32_t prepH, prepW; // its prepared-image size
    uint32_t netH, netW;   // its net's input size
    uint8_t* prepared;     // prepared-image buffer
    uint8_t* input;        // net-input buffer
    // The size covers the whole batch, not one face, and is the same for both buffers.
    uint64_t bufferBytes;  // bytes of each buffer
};

// Parallel arrays: entry j of each belongs to face j. The landmarks may be null in the capture
// build, where prepare returns before the alignment code that reads them.
struct Faces {
    uint32_t count;
    const DFR_IMAGE* images;
    const DFR_FACE* faces;
    const DFR_LANDMARK* landmarks;
};

// Cuts the whole batch in one library call and leaves the net inputs in s.input, one byte per
// value, each face taking netW x netH bytes.
uint32_t cropFaces(const Faces& f, const Step& s)
{
    // The runner refuses more than DFR_QUALITY_MAX_FACES faces before it gets here, which keeps
    // this fixed array large enough.
    float rects[DFR_QUALITY_MAX_FACES][4];
    for (uint32_t j = 0; j < f.count; ++j) {
        const DFR_FACE& face = f.faces[j];
        const float rect[4] = {face.x, face.y, face.w, face.h};
        std::memcpy(rects[j], rect, sizeof rect);
    }
    DFR_NET_INPUT out{0, s.netW, s.netH, s.netW, f.count, f.count * s.netW * s.netH, s.input};
    return VEZFR_Image_CropResize(nullptr, f.images, rects, 0, static_cast<int>(f.count), &out);
}

// A landmark point of the alignment; false when it lies outside the picture.
bool alignPoint(const DFR_LANDMARK& landmark, uint32_t index, float& x, float& y)
{
    // Coordinates are fractions of the picture, with both edges accepted. NaN fails the
    // comparisons and so counts as outside.
    x = landmark.point[index][0];
    y = landmark.point[index][1];
    return x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
}

// Warps every face by its landmark points onto the step's reference points into `out`.
uint32_t alignFaces(const Faces& f, const Step& s, DFR_NET_INPUT& out)
{
    // checkHeader limits this count to 4, the size of the index and xy arrays below. Four indexes
    // are loaded, but only the first `points` of them are used.
    const uint32_t points = loadU32(s.prep + DFR_QP_POINT_COUNT_AT);
    uint32_t index[4];
    for (uint32_t k = 0; k < 4; ++k)
        index[k] = loadU32(s.prep + DFR_QP_LANDMARK_AT + 4 * k);
    DFR_POINTS ref{};
    // The warp works with at most three point pairs. A fourth picture point is merged into the
    // third further down, so the reference points stop at three as well.
    ref.count = std::min(points, 3u);
    for (uint32_t k = 0; k < ref.count; ++k) {
        ref.point[k][0] = loadF32(s.prep + DFR_QP_REF_AT + 8 * k);
        ref.point[k][1] = loadF32(s.prep + DFR_QP_REF_AT + 8 * k + 4);
    }
    DFR_POINTS picture[DFR_QUALITY_MAX_FACES];
    for (uint32_t j = 0; j < f.count; ++j) {
        const DFR_LANDMARK& landmark = f.landmarks[j];
        const auto W = static_cast<float>(f.images[j].width), H = static_cast<float>(f.images[j].height);
        DFR_POINTS& p = picture[j];
        p = DFR_POINTS{};
        p.count = ref.count;
        float xy[4][2] = {};
        // One point outside its picture ends the call for the whole batch, before anything is
        // warped.
        for (uint32_t k = 0; k < points; ++k)
            if (!alignPoint(landmark, index[k], xy[k][0], xy[k][1]))
                return DFR_QUA_ERR_LANDMARK;
        // With four points the third becomes the midpoint of the third and fourth: x values 0.46
        // and 0.54 give 0.50. This leaves three picture points to pair with the three reference
        // points.
        if (points == 4) {
            xy[2][0] = (xy[2][0] + xy[3][0]) / 2;
            xy[2][1] = (xy[2][1] + xy[3][1]) / 2;
        }
        // Fractions become pixels by each face's own picture size, so pictures in a batch may
        // differ: 0.5 in a picture 160 wide is pixel 80.
        for (uint32_t k = 0; k < p.count; ++k) {
            p.point[k][0] = xy[k][0] * W;
            p.point[k][1] = xy[k][1] * H;
        }
    }
    // The call fills one matrix per face; they are not used afterwards, as the result wanted is
    // the warped pictures in `out`.
    float matrices[DFR_QUALITY_MAX_FACES][6];
    return VEZFR_Image_Affine(nullptr, f.images, picture, ref, 0, 0, static_cast<int>(f.count), matrices, &out);
}

// Alignment at the prepared size, then the net-sized window at (crop x, crop y) of each face.
uint32_t alignThenCrop(const Faces& f, const Step& s)
{
    // Computed in 64 bits and compared with the buffer first, so the narrowing to 32 bits below
    // loses nothing: bufferBytes has already been held to UINT32_MAX by the runner.
    const uint64_t preparedBytes = uint64_t{f.count} * s.prepW * s.prepH;
    if (preparedBytes > s.bufferBytes)
        return DFR_ERR_MEMORY;
    DFR_NET_INPUT aligned{0, s.prepW, s.prepH, s.prepW, f.count, static_cast<uint32_t>(preparedBytes), s.prepared};
    if (const uint32_t rc = alignFaces(f, s, aligned); rc != DFR_OK)
        return rc;
    const auto pw = static_cast<float>(s.prepW), ph = static_cast<float>(s.prepH);
    // The crop call takes fractions, so the pixel window is divided by the prepared size: crop x 8
    // and net width 112 in a picture 128 wide give 0.0625 and 0.875. One rectangle serves the
    // whole batch because the faces are already aligned.
    const float rect[1][4] = {{static_cast<float>(loadU32(s.prep + DFR_QP_CROP_X_AT)) / pw,
                               static_cast<float>(loadU32(s.prep + DFR_QP_CROP_Y_AT)) / ph,
                               static_cast<float>(s.netW) / pw, static_cast<float>(s.netH) / ph}};
    const uint32_t picture = s.prepW * s.prepH, net = s.netW * s.netH;
    // Each face is cropped by its own call: aligned picture j starts at j * picture in the
    // prepared buffer, and its net input at j * net in the input buffer.
    for (uint32_t j = 0; j < f.count; ++j) {
        DFR_IMAGE image{};
        image.format = DFR_IMAGE_FORMAT_PLANE;
        image.width = image.pitch = s.prepW;
        image.height = s.prepH;
        image.size = picture;
        image.plane[3] = s.prepared + uint64_t{j} * picture;
        DFR_NET_INPUT out{0, s.netW, s.netH, s.netW, 1, net, s.input + uint64_t{j} * net};
        if (const uint32_t rc = VEZFR_Image_CropResize(nullptr, &image, rect, 0, 1, &out); rc != DFR_OK)
            return rc;
    }
    return DFR_OK;
}

uint32_t prepare(const Faces& f, const Step& s)
{
    // Cropping is tested first because it is the only kind the capture build accepts. An unknown
    // kind ends in the same parameter error as an alignment asked of that build.
    const uint32_t kind = loadU32(s.prep + DFR_QP_KIND_AT);
    if (kind == DFR_QUALITY_PREP_CROP)
        return cropFaces(f, s);
    if (kCapture)
        return DFR_QUA_ERR_PARAM;
    if (kind == DFR_QUALITY_PREP_ALIGN) {
        DFR_NET_INPUT out{0, s.netW, s.netH, s.netW, f.count, f.count * s.netW * s.netH, s.input};
        return alignFaces(f, s, out);
    }
    if (kind == DFR_QUALITY_PREP_ALIGN_CROP)
        return alignThenCrop(f, s);
    return DFR_QUA_ERR_PARAM;
}

// Runs net n of the workspace on the prepared inputs of all faces.
uint32_t runNet(const DFR_QUALITY_HANDLE& h, const DFR_QUALITY_WORKSPACE& ws, uint32_t n, uint32_t count,
                uint32_t channels, const Step& s, VZANN_PROC_OUTPUT& out)
{
    // Sizes and the output count follow net n, while layout, data type and aux are taken from net
    // 0 for each net run, so the nets of a model have to agree on them.
    const DFR_NET_CONFIG& config = h.cnnModule->config[n];
    const DFR_NET_CONFIG& first = h.cnnModule->config[0];
    VZANN_PROC_INPUT in;
    DFR_Cnn_FillProcInput(&in, &config, count, channels, s.netH, s.netW, s.input);
    VZANN_BLOB& blob = in.inputs[0].blob;
    blob.strideDims[0] = count;
    blob.strideDims[1] = channels;
    blob.layout = first.layout[0];
    blob.dataType = first.dataType[0];
    blob.reserved76 = first.aux[0];
    // Float output is requested because decodeHeads reads the blobs as float arrays.
    for (uint32_t k = 0; k < std::min(config.outputCount, DFR_NET_MAX_OUTPUTS); ++k) {
        out.outputs[k].dataType = VZANN_DT_F32;
        out.outputs[k].reserved76 = 18;
    }
    const int32_t rc = VZANN_Process(ws.cnnNet->net[n], VZANN_PROC_NORMAL, &in, sizeof in, &out, sizeof out);
    // A library failure is passed on with its own code, so callers may see values other than the
    // DFR ones.
    return rc == VZANN_OK ? DFR_OK : static_cast<uint32_t>(rc);
}

} // namespace

extern "C" uint32_t DFR_Quality_Runner(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                       const DFR_FACE* faces, const DFR_LANDMARK* landmarks,
                                       DFR_QUALITY_RESULT* results)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || faces == nullptr || results == nullptr ||
        (!kCapture && landmarks == nullptr))
        return DFR_ERR_NULL;
    // The count bounds the fixed per-face arrays here and in the preparation functions, so it is
    // checked before anything is indexed or cleared by it.
    if (count < 1 || count > DFR_QUALITY_MAX_FACES)
        return DFR_QUA_ERR_COUNT;
    const auto& h = *static_cast<const DFR_QUALITY_HANDLE*>(handle);
    const auto& ws = *static_cast<const DFR_QUALITY_WORKSPACE*>(workspace);
    // Clearing first means that fields no head fills read as 0. If a later step fails, the results
    // may be left partly filled.
    std::memset(results, 0, sizeof *results * count);
    const int mode = modeIndexOfName(h.name);
    if (mode < 0)
        return DFR_ERR_MODE;
    const uint8_t* header = modeHeader(h.privateData, mode);

    uint32_t H = 0, W = 0;
    // One pair of buffers is sized for the largest step and reused by each of them, so a step's
    // prepared input lasts only until the next step.
    preparedSize(header, h.netCount, H, W);
    const uint32_t channels = h.cnnModule->config[0].shape[0][1];
    const uint64_t bufferBytes = uint64_t{count} * H * W * channels;
    DFR_MEM_BUF cursor;
    // Each call takes its buffers from the start of the scratch again, so two calls must not share
    // a workspace at the same time.
    DFR_set_mem_buf(&cursor, ws.scratch, ws.scratch + ws.scratchSize, ws.scratch);
    // The allocator takes 32-bit sizes; a total of 2^32 + 16 would be cut to 16 by the casts
    // below.
    if (bufferBytes > UINT32_MAX)
        return DFR_ERR_MEMORY;
    auto* prepared = static_cast<uint8_t*>(DFR_alloc_buffer(&cursor, static_cast<uint32_t>(bufferBytes), 0));
    auto* input = static_cast<uint8_t*>(DFR_alloc_buffer(&cursor, static_cast<uint32_t>(bufferBytes), 0));
    if (prepared == nullptr || input == nullptr)
        return DFR_ERR_MEMORY;

    // The call's own copy of the mode's parameter block, work areas cleared.
    float work[kBlockBytes / 4];
    // The same memory is seen as bytes and as floats: header offsets are in bytes, so the float
    // view divides them by 4.
    auto* block = reinterpret_cast<uint8_t*>(work);
    std::memcpy(block, modeBlock(h.privateData, mode), kBlockBytes);
    // An item score that no step sets stays 0, which makes the product in DFR_Quality_FaceScore 0.
    std::memset(block + DFR_QB_ITEMS_AT, 0, DFR_QUALITY_MAX_FACES * DFR_QUALITY_ITEM_FLOATS * 4);
    VZANN_PROC_OUTPUT out;
    std::memset(&out, 0, sizeof out);

    const Faces f{count, images, faces, landmarks};
    const uint32_t steps = loadU32(header + DFR_QH_STEP_COUNT_AT);
    for (uint32_t i = 0; i < steps; ++i) {
        const uint32_t n = loadU32(header + DFR_QH_STEP_NET_AT + 4 * i);
        // Guards the reads of config[n] and net[n] below, since the header's own net count may
        // differ from what was really loaded.
        if (n >= h.netCount || n >= ws.cnnNet->netCount)
            return DFR_ERR_MODEL;
        const DFR_NET_CONFIG& config = h.cnnModule->config[n];
        Step s{header + DFR_QH_PREP_AT + DFR_QUALITY_PREP_BYTES * i,
               loadU32(header + DFR_QH_PREP_SIZE_AT + 8 * i),
               loadU32(header + DFR_QH_PREP_SIZE_AT + 8 * i + 4),
               config.shape[0][2],
               config.shape[0][3],
               prepared,
               input,
               bufferBytes};
        // The buffers were sized from the prepared pictures, and a net may take a larger input
        // than those, so its batch is measured separately.
        if (uint64_t{count} * std::max(channels, 1u) * s.netH * s.netW > bufferBytes)
            return DFR_ERR_MEMORY;
        if (const uint32_t rc = prepare(f, s); rc != DFR_OK)
            return rc;
        if (const uint32_t rc = runNet(h, ws, n, count, channels, s, out); rc != DFR_OK)
            return rc;
        for (uint32_t j = 0; j < count; ++j) {
            // Slots are cleared for each face and step, so nothing carries over from the face
            // before. A slot's columns must therefore come from heads of one step; item scores
            // live outside the slots and do collect across steps.
            std::memset(block + DFR_QB_SLOTS_AT, 0, DFR_QUALITY_SLOTS * DFR_QUALITY_SLOT_FLOATS * 4);
            decodeHeads(block, i, out, j);
            decodeSlots(block, j, results[j]);
        }
    }

    // The face score waits until the steps are done because its four item scores may come from
    // different ones.
    const float* F = work + DFR_QB_FACE_SCORE_AT / 4;
    for (uint32_t j = 0; j < count; ++j) {
        DFR_QUALITY_RESULT& r = results[j];
        r.faceConfidence = faces[j].confidence;
        if (!kCapture) {
            r.landmarkScore = landmarks[j].score;
            measureFace(images[j], faces[j], landmarks[j], r);
        }
        const float* item = work + DFR_QB_ITEMS_AT / 4 + DFR_QUALITY_ITEM_FLOATS * j;
        // faceW and faceH are fractions, so the picture's pixel size goes with them to let the
        // score judge the face in pixels.
        if (const uint32_t rc = DFR_Quality_FaceScore(F, item, static_cast<float>(images[j].width),
                                                      static_cast<float>(images[j].height), faces[j].w, faces[j].h,
                                                      r.slot19, &r.faceScore);
            rc != DFR_OK)
            return rc;
    }
    return DFR_OK;
}

// The count argument is ignored; one face is processed. Handle and workspace are left for
// DFR_Quality_Runner to check.
extern "C" uint32_t DFR_Quality_SingleRunner(void* handle, void* workspace, uint32_t, const DFR_IMAGE* images,
                                             const DFR_FACE* faces, const DFR_LANDMARK* landmarks,
                                             DFR_QUALITY_RESULT* results)
{
    if (images == nullptr || faces == nullptr || results == nullptr || (!kCapture && landmarks == nullptr))
        return DFR_ERR_NULL;
    // The runner works on copies of the input and on a local result, so the caller's result is
    // written only when the call succeeds.
    const DFR_IMAGE image = *images;
    const DFR_FACE face = *faces;
    DFR_LANDMARK landmark{};
    if (!kCapture)
        landmark = *landmarks;
    DFR_QUALITY_RESULT local;
    const uint32_t rc = DFR_Quality_Runner(handle, workspace, 1, &image, &face, kCapture ? nullptr : &landmark, &local);
    if (rc == DFR_OK)
        *results = local;
    return rc;
}
