// The liveness checks and the "Cascade" runner: each net's face is normalised from the eye
// and mouth centres into the workspace's input buffer and scored; mode 2 fuses the scores.
#include <cstring>

#include "dfr_kit.h"
#include "face_liveness.h"

namespace {

// `checkLandmark` tests this many points whatever `count` says, so a caller with fewer must still
// fill these with values from 0 to 1.
constexpr uint32_t kKeyPoints = 5;

// NaN fails both comparisons and so counts as outside the range.
bool unit(float v)
{
    return v >= 0.0f && v <= 1.0f;
}

// Plane 3 is required for either channel count, planes 0 to 2 only for three channels. Rows must
// be unpadded, and `size` covers four planes even where three are null: 640 x 480 needs 1,228,800.
uint32_t checkImage(const DFR_IMAGE& image, uint32_t channels)
{
    if (channels == 3 && (image.plane[0] == nullptr || image.plane[1] == nullptr || image.plane[2] == nullptr))
        return DFR_LIV_ERR_IMAGE;
    if (image.plane[3] == nullptr || image.width == 0 || image.height == 0 || image.pitch != image.width ||
        image.format != DFR_IMAGE_FORMAT_PLANES4 || image.size != uint64_t{image.width} * image.height * 4)
        return DFR_LIV_ERR_IMAGE;
    return DFR_OK;
}

uint32_t checkFace(const DFR_FACE& f)
{
    // The comparisons are written negated so that a NaN is refused. Confidence has no upper limit,
    // and the rectangle may touch the right or lower edge: x 0.6 with w 0.4 passes, w 0.4001 does
    // not.
    if (!(f.confidence >= 0.0f) || !(f.w > 0.0f || f.h > 0.0f) || !unit(f.x) || !unit(f.y) || !(f.x + f.w <= 1.0f) ||
        !(f.y + f.h <= 1.0f))
        return DFR_LIV_ERR_FACE;
    return DFR_OK;
}

uint32_t checkLandmark(const DFR_LANDMARK& l)
{
    if (l.count < 1 || l.count > DFR_MAX_LANDMARK_POINTS || !unit(l.score))
        return DFR_LIV_ERR_LANDMARK;
    // Zeros pass the range test one by one, so a set with x at 0 throughout, or y, has to be
    // caught as a whole.
    bool allX0 = true, allY0 = true;
    for (uint32_t k = 0; k < kKeyPoints; ++k) {
        if (!unit(l.point[k][0]) || !unit(l.point[k][1]))
            return DFR_LIV_ERR_LANDMARK;
        allX0 = allX0 && l.point[k][0] == 0.0f;
        allY0 = allY0 && l.point[k][1] == 0.0f;
    }
    return allX0 || allY0 ? DFR_LIV_ERR_LANDMARK : DFR_OK;
}

uint32_t checkParam(const DFR_LIVENESS_PARAM& p)
{
    if (!unit(p.range[0]) || !unit(p.range[1]))
        return DFR_LIV_ERR_PARAM;
    // The reference points must lie strictly above 0, but have no upper limit here; `!(v > 0.0f)`
    // refuses NaN too.
    const float points[8] = {p.colourEye[0], p.colourEye[1], p.colourMouth[0], p.colourMouth[1],
                             p.greyEye[0],   p.greyEye[1],   p.greyMouth[0],   p.greyMouth[1]};
    for (float v : points)
        if (!(v > 0.0f))
            return DFR_LIV_ERR_PARAM;
    return DFR_OK;
}

// One net's score of the face of picture `image` with `landmark`.
struct NetRun {
    // Indexes both the module's configurations and the workspace's nets, which must therefore be
    // in the same order.
    uint32_t net;
    const DFR_IMAGE* image;
    const DFR_LANDMARK* landmark;
    int normMode; // 2: three planes, clamped border; 1: plane 3, zero border
    // Borrowed from the handle's parameters, as an x, y pair.
    const float* eye;
    const float* mouth;
};

// Writes `value` only on success; on failure the caller gets the code of the step that stopped.
uint32_t score(const DFR_LIVENESS_HANDLE& h, const DFR_LIVENESS_WORKSPACE& ws, const NetRun& run, float& value)
{
    const auto& module = *static_cast<const DFR_CNN_MODULE*>(h.cnnModule);
    const auto& net = *static_cast<const DFR_CNN_NET*>(ws.cnnNet);
    const DFR_NET_CONFIG& config = module.config[run.net];
    const uint32_t n = config.shape[0][0], c = config.shape[0][1], height = config.shape[0][2],
                   width = config.shape[0][3];
    // One face per call: a net that asks for more pictures would read past the input record
    // and the buffer.
    if (n != 1)
        return DFR_ERR_MODEL;
    DFR_MEM_BUF cursor;
    // The cursor starts at the front of the buffer on each call, so in fused mode the grey face
    // overwrites the colour one. That works because the colour score has been read out by then.
    DFR_set_mem_buf(&cursor, ws.inputBuf, ws.inputBuf + ws.inputBufSize, ws.inputBuf);
    const uint64_t bytes = uint64_t{c} * height * width;
    // The size is compared before it is narrowed to 32 bits; a product beyond that takes the null
    // path and ends as `DFR_ERR_MEMORY`. A 3 x 32 x 32 face needs 3,072 bytes.
    auto* buffer =
        bytes > UINT32_MAX
            ? nullptr
            : static_cast<uint8_t*>(DFR_alloc_buffer(&cursor, (static_cast<uint32_t>(bytes) + 127) & ~127u, 0));
    if (buffer == nullptr)
        return DFR_ERR_MEMORY;
    DFR_NET_INPUT face{0, width, height, width, n, static_cast<uint32_t>(bytes), buffer};
    // Two reference points are in use, eye and mouth; the third pair is filler.
    const DFR_POINTS ref{2, {{run.eye[0], run.eye[1]}, {run.mouth[0], run.mouth[1]}, {0, 0}}};
    if (const uint32_t rc = VEZFR_Face_Normlize(nullptr, run.image, run.landmark, ref, 0, run.normMode, 1, &face);
        rc != DFR_OK)
        return rc;
    VZANN_PROC_INPUT in;
    DFR_Cnn_FillProcInput(&in, &config, n, c, height, width, buffer);
    // The dims stay 0: the engine takes the shape.
    in.inputs[0].blob.strideDims[2] = in.inputs[0].blob.strideDims[3] = 0;
    VZANN_PROC_OUTPUT out;
    // Zeroed so that an engine that fills in nothing leaves a count of 0 and a null blob, which
    // the test below turns into `DFR_LIV_ERR_NO_SCORE`.
    std::memset(&out, 0, sizeof out);
    if (const int32_t rc = VZANN_Process(net.net[run.net], 0, &in, sizeof in, &out, sizeof out); rc != VZANN_OK)
        return static_cast<uint32_t>(rc);
    // The second value of output 0, from a blob that holds it.
    const VZANN_BLOB& b = out.outputs[0];
    // Index 1 is read below, so one picture must have at least two values: shape 1 x 2 x 1 x 1
    // passes, 1 x 1 x 1 x 1 is refused.
    if (out.outputCount < 1 || b.data == nullptr || b.shape[0] < 1 ||
        uint64_t{b.shape[1]} * b.shape[2] * b.shape[3] < 2)
        return DFR_LIV_ERR_NO_SCORE;
    value = static_cast<const float*>(b.data)[1];
    return DFR_OK;
}

} // namespace

// A null argument means "do not check this", so one function serves the handle build (parameters
// alone) and the detect call (picture and landmark). The first failure is returned, in the order
// picture, face, landmark, parameters.
extern "C" uint32_t DFR_Liveness_Check_Input(const DFR_IMAGE* image, const DFR_FACE* face, const DFR_LANDMARK* landmark,
                                             const DFR_LIVENESS_PARAM* param, uint32_t channels)
{
    if (image != nullptr)
        if (const uint32_t rc = checkImage(*image, channels); rc != DFR_OK)
            return rc;
    if (face != nullptr)
        if (const uint32_t rc = checkFace(*face); rc != DFR_OK)
            return rc;
    if (landmark != nullptr)
        if (const uint32_t rc = checkLandmark(*landmark); rc != DFR_OK)
            return rc;
    if (param != nullptr)
        return checkParam(*param);
    return DFR_OK;
}

// Does no null, mode or picture checks of its own; it relies on `VEZFR_Liveness_Detect_v4` having
// made them.
extern "C" uint32_t FRLiveness_CascadeCnn_Faces_v4(void* handle, void* workspace, const void* input, uint32_t mode,
                                                   void* result)
{
    const auto& h = *static_cast<const DFR_LIVENESS_HANDLE*>(handle);
    const auto& ws = *static_cast<const DFR_LIVENESS_WORKSPACE*>(workspace);
    const auto& in = *static_cast<const DFR_LIVENESS_INPUT*>(input);
    auto& out = *static_cast<DFR_LIVENESS_RESULT*>(result);
    // Written first, so each early return below leaves a result that says "no score" while the
    // return code tells the cause.
    out = {DFR_LIV_ERR_NO_SCORE, 0.0f};
    // Nets 0 and 1 are indexed below, and the build accepts other counts, so the count is settled
    // here.
    if (h.netCount != 2)
        return DFR_LIV_ERR_NETS;
    const NetRun colour{0, &in.image[0], &in.landmark[0], 2, h.param.colourEye, h.param.colourMouth};
    const NetRun grey{1, &in.image[1], &in.landmark[1], 1, h.param.greyEye, h.param.greyMouth};
    float scores[2] = {};
    if (mode != DFR_LIVENESS_MODE_GREY)
        if (const uint32_t rc = score(h, ws, colour, scores[0]); rc != DFR_OK)
            return rc;
    if (mode != DFR_LIVENESS_MODE_COLOUR)
        if (const uint32_t rc = score(h, ws, grey, scores[1]); rc != DFR_OK)
            return rc;
    // The grey net weighs more: with colour 0.2 and grey 0.9 the fused score is 0.54 + 0.08 =
    // 0.62.
    const float fused = mode == DFR_LIVENESS_MODE_COLOUR ? scores[0]
                        : mode == DFR_LIVENESS_MODE_GREY ? scores[1]
                                                         : 0.6f * scores[1] + 0.4f * scores[0];
    out = {DFR_OK, fused};
    return DFR_OK;
}
