// What every locator shares: the face square, the first alignment to network 0's input, the
// inverse transforms, the per-call buffers behind the runner area, network runs and output
// copies, the normalised points and the key-point rules.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "float_to_int.h"
#include "landmark_internal.h"

namespace dfr {

// Supplies the steps around the networks. beginCall fills a LocatorCall, prepare carves the
// workspace buffer for it, and align warps the faces into an input tensor while keeping the way
// back in call.inverse. A locator then alternates runNet, copyOutput and point mapping, may
// realign through alignSecond, and ends with storePoints followed by a key-point rule. runLocate
// and runBatch wrap a locator for one picture with many faces or for one face per picture. Calls
// reuse the same workspace memory, so two must not run on one workspace at once, and carved
// buffers do not outlive their call.
float clamp01(float v)
{
    // A NaN fails the first comparison and becomes 0, so a bad network value cannot reach the
    // caller as NaN.
    return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
}

// The square's side is 1.5 times the longer face side, and its centre lies half that longer side
// from the face's top left corner on both axes. For a 640 x 480 picture and a face at (0.25, 0.25)
// of size 0.25 x 0.5, s is 240, the centre (280, 240), the side 360 and the corner (100, 60). Near
// a border left and top can be negative.
uint32_t faceSquare(const DFR_FACE& face, uint32_t width, uint32_t height, int32_t& left, int32_t& top, int32_t& side)
{
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const float s = std::max(W * face.w, H * face.h);
    const int32_t half = vez::truncToInt(s) / 2;
    const int64_t cx = int64_t{vez::truncToInt(W * face.x)} + half;
    const int64_t cy = int64_t{vez::truncToInt(H * face.y)} + half;
    const int32_t big = vez::truncToInt(1.5f * s);
    // A square of side 0 has coinciding alignment points: no transform.
    if (big <= 0)
        return DFR_ERR_IMG_SINGULAR;
    left = static_cast<int32_t>(cx - big / 2);
    top = static_cast<int32_t>(cy - big / 2);
    side = big;
    return DFR_OK;
}

// Inverts x' = m[0]x + m[1]y + m[4], y' = m[2]x + m[3]y + m[5]. Here d is the negated determinant,
// hence the signs below. For {2, 0, 0, 2, 10, 20} d is -4 and the result scales by 0.5 and shifts
// by (-5, -10). A zero or non-finite d leaves inverse untouched.
uint32_t invert(const float m[6], float inverse[6])
{
    const float d = m[1] * m[2] - m[0] * m[3];
    if (d == 0.0f || !std::isfinite(d))
        return DFR_ERR_IMG_SINGULAR;
    const float out[6] = {
        -m[3] / d, m[1] / d, m[2] / d, -m[0] / d, (m[4] * m[3] - m[5] * m[1]) / d, (m[0] * m[5] - m[4] * m[2]) / d};
    std::memcpy(inverse, out, sizeof out);
    return DFR_OK;
}

void mapPoints(const float m[6], uint32_t n, const float (*in)[2], float (*out)[2])
{
    for (uint32_t k = 0; k < n; ++k) {
        // Both coordinates are read before either is written, so in and out may be the same array.
        const float x = in[k][0], y = in[k][1];
        out[k][0] = m[0] * x + m[1] * y + m[4];
        out[k][1] = m[2] * x + m[3] * y + m[5];
    }
}

// Saturates at UINT64_MAX instead of wrapping, so an oversized shape fails the later comparison
// with a 32-bit capacity rather than passing as a small number.
uint64_t product(uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    uint64_t v = 1;
    for (const uint64_t f : {a, b, c, d})
        if (__builtin_mul_overflow(v, f, &v))
            return UINT64_MAX;
    return v;
}

uint32_t fits(uint64_t bytes, uint32_t capacity)
{
    return bytes <= capacity ? DFR_OK : DFR_ERR_MEMORY;
}

// Adds up what prepare and the locator carve for a batch, so a change to either must be made here
// too. The result leaves out the runner area, though the limit at the end allows for it. 0 means
// the size does not fit in 32 bits.
uint32_t locatorBufferBytes(const DFR_LANDMARK_HANDLE& h, uint32_t batch)
{
    const DFR_LANDMARK_PRIVATE& p = h.privateRecord;
    const uint64_t n = batch;
    const uint64_t tensor = product(p.channels, n, p.squareSide, p.squareSide);
    if (tensor > UINT32_MAX)
        return 0;
    uint64_t bytes = kLandmarkPointerTable + round128(tensor);
    if (std::strcmp(h.algorithm, "HS") == 0) {
        bytes += n * kLandmarkFacePoints + round128(n * 1600);
    } else if (std::strcmp(h.algorithm, "CTFP") == 0) {
        bytes += n * (kLandmarkFacePoints + kLandmarkCtfpAligned) + round128(n * 1600);
    } else {
        // This branch also reserves the second input tensor, which the locator carves after
        // prepare has taken the other buffers.
        const DFR_NET_CONFIG& net1 = h.cnnModule->config[1];
        const uint64_t second = product(net1.shape[0][1], net1.shape[0][2], net1.shape[0][3], n);
        if (second > UINT32_MAX)
            return 0;
        bytes += n * 2 * kLandmarkFacePoints + round128(n * 800) + round128(second);
    }
    return bytes + kLandmarkRunnerBytes <= UINT32_MAX - 4 * DFR_MEM_ALIGN ? static_cast<uint32_t>(bytes) : 0;
}

// Takes further memory behind the buffers prepare carved. A null result is an error only when
// bytes were asked for.
uint32_t carveTensor(LocatorCall& call, uint64_t bytes, uint8_t*& tensor)
{
    tensor = bytes <= UINT32_MAX
                 ? static_cast<uint8_t*>(DFR_alloc_buffer(&call.cursor, static_cast<uint32_t>(bytes), 0))
                 : nullptr;
    return tensor == nullptr && bytes != 0 ? DFR_ERR_MEMORY : DFR_OK;
}

namespace {

void* carve(LocatorCall& call, uint64_t bytes)
{
    // Refused before the cast, which would otherwise cut the size down and hand out too small a
    // buffer.
    if (bytes > UINT32_MAX)
        return nullptr;
    return DFR_alloc_buffer(&call.cursor, static_cast<uint32_t>(bytes), 0);
}

// Aligns each face's two points onto the two reference points into `tensor` (side x side per
// face, one plane) and keeps the inverse transforms.
uint32_t align(LocatorCall& call, const DFR_POINTS* points, const DFR_POINTS& ref, uint32_t side, uint8_t* tensor,
               uint32_t capacity)
{
    const uint64_t bytes = product(call.n, side, side, 1);
    if (const uint32_t rc = fits(bytes, capacity); rc != DFR_OK)
        return rc;
    DFR_NET_INPUT out{0, side, side, side, call.n, static_cast<uint32_t>(bytes), tensor};
    // The transforms land where their inverses are kept and are inverted in place.
    const uint32_t rc =
        VEZFR_Image_Affine(nullptr, call.images, points, ref, 0, 0, static_cast<int>(call.n), call.inverse, &out);
    if (rc != DFR_OK)
        return rc;
    for (uint32_t i = 0; i < call.n; ++i) {
        float transform[6];
        std::memcpy(transform, call.inverse[i], sizeof transform);
        // From here on call.inverse leads from the aligned face back to the picture. The next
        // alignment replaces it, so points of this frame must be mapped first.
        if (const uint32_t inv = invert(transform, call.inverse[i]); inv != DFR_OK)
            return inv;
    }
    return DFR_OK;
}

} // namespace

// Carves the buffers of one call and makes the first alignment. On success call.tensor holds the
// aligned face squares and call.inverse their way back. An alignedStride of 0 means the locator
// has no separate aligned points and both frames are the same memory.
uint32_t prepare(LocatorCall& call, uint32_t alignedStride, uint32_t outputBytes)
{
    const DFR_LANDMARK_HANDLE& h = *call.h;
    DFR_LANDMARK_WORKSPACE& ws = *call.ws;
    const uint32_t n = call.n;
    // The batch is bound by what the workspace's networks were set up for and by the fixed arrays
    // of kLandmarkMaxBatch entries used here and in the locators.
    if (n == 0 || n > ws.cnnNet->param[0] || n > kLandmarkMaxBatch)
        return DFR_LMK_ERR_COUNT;
    if (ws.bufferSize < kLandmarkRunnerBytes)
        return DFR_ERR_MEMORY;
    // The cursor starts behind the runner area because runLocate and runBatch keep their picture,
    // face and landmark copies at the start of the same buffer. Those copies must fit in
    // kLandmarkRunnerBytes, or the buffers carved here would overwrite them.
    DFR_set_mem_buf(&call.cursor, ws.buffer, ws.buffer + ws.bufferSize, ws.buffer + kLandmarkRunnerBytes);
    call.table = static_cast<uint32_t*>(carve(call, kLandmarkPointerTable));
    call.pictureFrame = static_cast<uint8_t*>(carve(call, uint64_t{n} * kLandmarkFacePoints));
    call.alignedStride = alignedStride;
    call.alignedFrame =
        alignedStride != 0 ? static_cast<uint8_t*>(carve(call, uint64_t{n} * alignedStride)) : call.pictureFrame;
    call.outputBytes = outputBytes;
    call.outputs = static_cast<float*>(carve(call, outputBytes));
    const DFR_LANDMARK_PRIVATE& p = h.privateRecord;
    const uint64_t tensorBytes = round128(product(p.channels, n, p.squareSide, p.squareSide));
    call.tensor = static_cast<uint8_t*>(carve(call, tensorBytes));
    if (call.table == nullptr || call.pictureFrame == nullptr || call.alignedFrame == nullptr ||
        call.outputs == nullptr || call.tensor == nullptr)
        return DFR_ERR_MEMORY;
    call.tensorBytes = static_cast<uint32_t>(tensorBytes);
    // Unread points stay at 0 rather than at what an earlier call left.
    std::memset(call.pictureFrame, 0, uint64_t{n} * kLandmarkFacePoints);
    if (alignedStride != 0)
        std::memset(call.alignedFrame, 0, uint64_t{n} * alignedStride);
    // The entries are byte offsets, not pointers: the size of the table plus i point records.
    for (uint32_t i = 0; i < n; ++i)
        call.table[i] = kLandmarkPointerTable + i * kLandmarkFacePoints;

    const DFR_NET_CONFIG& net0 = netConfig(call, 0);
    const uint32_t side = net0.shape[0][2];
    // The tensor was sized from the private record while the input shape comes from network 0's
    // configuration, so nothing else ties the two together.
    if (const uint32_t rc = fits(product(n, std::max(net0.shape[0][1], 1u), side, side), call.tensorBytes);
        rc != DFR_OK)
        return rc;
    DFR_POINTS points[kLandmarkMaxBatch];
    for (uint32_t i = 0; i < n; ++i) {
        int32_t left = 0, top = 0, big = 0;
        if (const uint32_t rc = faceSquare(call.faces[i], call.images[i].width, call.images[i].height, left, top, big);
            rc != DFR_OK)
            return rc;
        const float l = static_cast<float>(left), t = static_cast<float>(top);
        // The far corner is added in 64 bits, since left + big can pass the 32-bit range.
        const float r = static_cast<float>(int64_t{left} + big), b = static_cast<float>(int64_t{top} + big);
        points[i] = {2, {{l, t}, {r, b}, {0.0f, 0.0f}}};
    }
    // The far corner goes to the last pixel, not to the side itself. With a side of 112, the
    // square from (100, 60) to (460, 420) lands on (0, 0) to (111, 111).
    const float last = static_cast<float>(side) - 1.0f;
    const DFR_POINTS ref{2, {{0.0f, 0.0f}, {last, last}, {0.0f, 0.0f}}};
    return align(call, points, ref, side, call.tensor, call.tensorBytes);
}

// The two void pointers are cast unchecked beyond null, so they must be a handle and workspace of
// this library.
uint32_t beginCall(LocatorCall& call, void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images,
                   const DFR_FACE* faces, DFR_LANDMARK* out, uint32_t alignedStride, uint32_t outputBytes)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || faces == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    call.h = static_cast<const DFR_LANDMARK_HANDLE*>(handle);
    call.ws = static_cast<DFR_LANDMARK_WORKSPACE*>(workspace);
    call.n = n;
    call.images = images;
    call.faces = faces;
    call.out = out;
    return prepare(call, alignedStride, outputBytes);
}

// Takes eye and mouth centres in picture pixels and warps the original pictures again, so the
// first alignment's resampling is not compounded. The inverses of that first alignment are lost.
uint32_t alignSecond(LocatorCall& call, const float (*eye)[2], const float (*mouth)[2], const float ref[4],
                     uint32_t side, uint8_t* tensor, uint32_t tensorBytes)
{
    DFR_POINTS points[kLandmarkMaxBatch];
    for (uint32_t i = 0; i < call.n; ++i)
        points[i] = {2, {{eye[i][0], eye[i][1]}, {mouth[i][0], mouth[i][1]}, {0.0f, 0.0f}}};
    // The reference points are given for a 112-pixel face. With a side of 224 the scale is 2 and
    // (56, 72) becomes (112, 144).
    const float scale = static_cast<float>(side) / 112.0f;
    const DFR_POINTS r{2, {{ref[0] * scale, ref[1] * scale}, {ref[2] * scale, ref[3] * scale}, {0.0f, 0.0f}}};
    return align(call, points, r, side, tensor, tensorBytes);
}

// Runs network k on n inputs of c x h x w. The results stay in memory that out points to, so a
// locator copies them before it runs the next network.
uint32_t runNet(const LocatorCall& call, uint32_t k, InputStyle style, uint32_t c, uint32_t h, uint32_t w, void* data,
                VZANN_PROC_OUTPUT& out)
{
    VZANN_PROC_INPUT in;
    DFR_Cnn_FillProcInput(&in, &netConfig(call, k), call.n, c, h, w, data);
    if (style != InputStyle::Plain) {
        VZANN_BLOB& b = in.inputs[0].blob;
        b.reserved76 = 18;
        b.dataType = 1;
        b.layout = 0;
        // The Ctf style passes network 0's side as the last two strides for whichever network
        // runs, while Ctfp passes 0. Plain keeps what DFR_Cnn_FillProcInput set.
        const uint32_t s0 = style == InputStyle::Ctf ? netConfig(call, 0).shape[0][2] : 0;
        b.strideDims[2] = b.strideDims[3] = s0;
    }
    // Cleared first, so that an output the engine does not fill reads as absent in copyOutput.
    std::memset(&out, 0, sizeof out);
    const int32_t rc = VZANN_Process(call.ws->cnnNet->net[k], VZANN_PROC_NORMAL, &in, sizeof in, &out, sizeof out);
    return rc == VZANN_OK ? DFR_OK : static_cast<uint32_t>(rc);
}

// Checks the source only. The caller must make sure dst has room for count floats, which the
// locators do through the point limits of the private record and their fixed copy size per face.
uint32_t copyOutput(const VZANN_PROC_OUTPUT& out, uint32_t m, uint64_t count, float* dst)
{
    // A group without values is accepted before the blob is looked at, so the network need not
    // have that output.
    if (count == 0)
        return DFR_OK;
    // Only float values are read, and only as many as the blob's shape holds.
    if (m >= out.outputCount || m >= VZANN_MAX_OUTPUTS || out.outputs[m].data == nullptr ||
        out.outputs[m].dataType != VZANN_DT_F32)
        return DFR_LMK_ERR_NET;
    uint64_t values = 1;
    for (int k = 0; k < 4; ++k) {
        values *= out.outputs[m].shape[k];
        // Capping after each factor keeps the product from wrapping over four large dimensions. A
        // zero dimension still gives 0 and fails the test below.
        if (values > UINT32_MAX)
            values = UINT32_MAX;
    }
    if (values < count)
        return DFR_LMK_ERR_NET;
    std::memcpy(dst, out.outputs[m].data, count * sizeof(float));
    return DFR_OK;
}

// Maps the points of face i into the picture and stores them from slot 5 on, leaving slots 0 to 4
// for the key-point rule that must follow. count excludes those five until the rule adds them, so
// at most 95 points fit in a record.
void storePoints(LocatorCall& call, uint32_t i, const float (*points)[2], uint32_t count)
{
    float(*picture)[2] = call.picturePoints(i);
    mapPoints(call.inverse[i], count, points, picture);
    DFR_LANDMARK& l = call.out[i];
    const float W = static_cast<float>(call.images[i].width), H = static_cast<float>(call.images[i].height);
    for (uint32_t k = 0; k < count; ++k) {
        // A point outside the picture is moved to its edge: x = 1300 in a picture 1280 wide gives
        // about 1.016 and is stored as 1.
        l.point[5 + k][0] = clamp01(picture[k][0] / W);
        l.point[5 + k][1] = clamp01(picture[k][1] / H);
    }
    l.count = count;
}

namespace {

// The mean of located points [from, to] into key point `key`.
void meanOf(DFR_LANDMARK& l, uint32_t key, uint32_t from, uint32_t to)
{
    float x = 0.0f, y = 0.0f;
    for (uint32_t k = from; k <= to; ++k) {
        x += l.point[5 + k][0];
        y += l.point[5 + k][1];
    }
    // The range includes both ends, so 0 to 5 averages six points.
    const float count = static_cast<float>(to - from + 1);
    l.point[key][0] = x / count;
    l.point[key][1] = y / count;
}

void copyPoint(DFR_LANDMARK& l, uint32_t key, uint32_t located)
{
    l.point[key][0] = l.point[5 + located][0];
    l.point[key][1] = l.point[5 + located][1];
}

} // namespace

// Reads slots 5 and up and writes slots 0 to 4, so the located points stay as they are. In the
// mean shape the first eye averages to about (40.5, 39.2). Afterwards count is 25.
void keyPoints20(DFR_LANDMARK& l)
{
    meanOf(l, 0, 0, 5);
    meanOf(l, 1, 6, 11);
    copyPoint(l, 2, 12);
    copyPoint(l, 3, 16);
    copyPoint(l, 4, 18);
    l.count += 5;
}

// The same five key points as in the 20-point set under other indices: located point 30 is (56,
// 56) in this mean shape, as is point 12 there.
void keyPoints68(DFR_LANDMARK& l)
{
    meanOf(l, 0, 36, 41);
    meanOf(l, 1, 42, 47);
    copyPoint(l, 2, 30);
    copyPoint(l, 3, 48);
    copyPoint(l, 4, 54);
    l.count += 5;
}

// Without a rule for the point count the key points are zero, yet count still grows by 5, so
// located points begin at slot 5 in every record.
void keyPointsNone(DFR_LANDMARK& l)
{
    std::memset(l.point, 0, 5 * sizeof l.point[0]);
    l.count += 5;
}

// Locators expect one picture per face, so the single picture's record is repeated for each.
// faces->count must not exceed kLandmarkMaxBatch, the number of records reserved.
uint32_t runLocate(Locator locator, void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE_LIST* faces,
                   DFR_LANDMARK_LIST* out)
{
    auto& ws = *static_cast<DFR_LANDMARK_WORKSPACE*>(workspace);
    DFR_MEM_BUF cursor;
    DFR_set_mem_buf(&cursor, ws.buffer, ws.buffer + ws.bufferSize, ws.buffer);
    auto* pictures = static_cast<DFR_IMAGE*>(DFR_alloc_buffer(&cursor, kLandmarkMaxBatch * sizeof(DFR_IMAGE), 1));
    if (pictures == nullptr)
        return DFR_ERR_MEMORY;
    const uint32_t count = faces->count;
    for (uint32_t i = 0; i < count; ++i)
        pictures[i] = *image;
    const uint32_t rc = locator(handle, workspace, count, pictures, faces->face, out->landmark);
    // The count is set even when the locator failed, so the list is meaningful only if the return
    // code is DFR_OK.
    out->count = count;
    return rc;
}

// Packs the faces that have an id into a dense batch and spreads the results back. With ids 5, -1,
// 7 the locator sees two faces, index is {0, 2}, and out[1] stays cleared. Entries past
// kLandmarkMaxBatch are not processed and stay cleared too.
uint32_t runBatch(Locator locator, void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                  const DFR_FACE* faces, DFR_LANDMARK* out)
{
    auto& ws = *static_cast<DFR_LANDMARK_WORKSPACE*>(workspace);
    uint32_t index[kLandmarkMaxBatch] = {};
    // Cleared before anything can fail, so after an error the caller finds zeroed records and not
    // those of an earlier call.
    std::memset(out, 0, uint64_t{count} * sizeof *out);
    DFR_MEM_BUF cursor;
    DFR_set_mem_buf(&cursor, ws.buffer, ws.buffer + ws.bufferSize, ws.buffer);
    auto* f = static_cast<DFR_FACE*>(DFR_alloc_buffer(&cursor, kLandmarkMaxBatch * sizeof(DFR_FACE), 1));
    auto* l = static_cast<DFR_LANDMARK*>(DFR_alloc_buffer(&cursor, kLandmarkMaxBatch * sizeof(DFR_LANDMARK), 1));
    auto* p = static_cast<DFR_IMAGE*>(DFR_alloc_buffer(&cursor, kLandmarkMaxBatch * sizeof(DFR_IMAGE), 1));
    if (f == nullptr || l == nullptr || p == nullptr)
        return DFR_ERR_MEMORY;
    uint32_t k = 0;
    for (uint32_t i = 0; i < count && i < kLandmarkMaxBatch; ++i) {
        if (faces[i].id == -1)
            continue;
        f[k] = faces[i];
        p[k] = images[i];
        index[k++] = i;
    }
    // An all-empty batch is reported as an error of its own and does not reach the locator.
    if (k == 0)
        return DFR_LMK_ERR_LIST;
    if (const uint32_t rc = locator(handle, workspace, k, p, f, l); rc != DFR_OK)
        return rc;
    for (uint32_t j = 0; j < k; ++j)
        out[index[j]] = l[j];
    return DFR_OK;
}

} // namespace dfr

// The steps every locator shares, under each locator's names.
#define DFR_LANDMARK_SHARED_STEPS(X)                                                                                   \
    extern "C" uint32_t FRLandmark_##X##_relocate_rect(const DFR_FACE* face, uint32_t width, uint32_t height,          \
                                                       int32_t* left, int32_t* top, int32_t* side)                     \
    {                                                                                                                  \
        if (face == nullptr || left == nullptr || top == nullptr || side == nullptr)                                   \
            return DFR_ERR_NULL;                                                                                       \
        return dfr::faceSquare(*face, width, height, *left, *top, *side);                                              \
    }                                                                                                                  \
    extern "C" uint32_t FRLandmark_##X##_InverseParam(const float m[6], float inverse[6])                              \
    {                                                                                                                  \
        if (m == nullptr || inverse == nullptr)                                                                        \
            return DFR_ERR_NULL;                                                                                       \
        return dfr::invert(m, inverse);                                                                                \
    }                                                                                                                  \
    extern "C" void FRLandmark_##X##_affine_trans_points(const float m[6], uint32_t n, const float(*in)[2],            \
                                                         float(*out)[2])                                               \
    {                                                                                                                  \
        if (m != nullptr && in != nullptr && out != nullptr)                                                           \
            dfr::mapPoints(m, n, in, out);                                                                             \
    }                                                                                                                  \
    extern "C" uint32_t FRLandmark_##X##_Locate_v4(void* handle, void* workspace, const DFR_IMAGE* image,              \
                                                   const DFR_FACE_LIST* faces, DFR_LANDMARK_LIST* out)                 \
    {                                                                                                                  \
        return dfr::runLocate(FRLandmark_##X##_Process_v4, handle, workspace, image, faces, out);                      \
    }                                                                                                                  \
    extern "C" uint32_t FRLandmark_##X##_BatchLocate_v4(void* handle, void* workspace, uint32_t count,                 \
                                                        const DFR_IMAGE* images, const DFR_FACE* faces,                \
                                                        DFR_LANDMARK* out)                                             \
    {                                                                                                                  \
        return dfr::runBatch(FRLandmark_##X##_Process_v4, handle, workspace, count, images, faces, out);               \
    }

// Each expansion defines five functions that differ only in name and in the Process_v4 they pass
// on, which has to be declared before this point.
DFR_LANDMARK_SHARED_STEPS(HS)
DFR_LANDMARK_SHARED_STEPS(CTF)
DFR_LANDMARK_SHARED_STEPS(CTFP)

// Mean shapes in the 112 x 112 face frame.
#define DFR_MEAN_20                                                                                                    \
    34, 39, 38, 37, 43, 37, 47, 40, 43, 41, 38, 41, 65, 40, 69, 37, 74, 37, 78, 39, 74, 41, 70, 41, 56, 56, 49, 61,    \
        56, 63, 63, 61, 42, 72, 56, 70, 70, 72, 56, 80

extern "C" {

// Values alternate x and y. The networks' outputs are offsets from such a shape, so its point
// order must match the order the network was trained for and the indices in the key-point rules.
const float first_stage_landmarks_20_mean[40] = {DFR_MEAN_20};
const float ctf_first_stage_landmarks_mean[40] = {DFR_MEAN_20};
const float ctf_second_stage_landmarks_mean[40] = {DFR_MEAN_20};
const float ctfp_frontal_second_stage_landmarks_mean[40] = {DFR_MEAN_20};

const float first_stage_landmarks_68_mean[136] = {
    21, 40, 21, 49, 22, 59, 24, 68, 27, 76, 33, 84, 40, 90, 48, 95, 56, 96, 65, 95, 72, 90, 79, 84, 85, 76, 89, 68,
    91, 59, 92, 49, 92, 40, 27, 33, 32, 29, 38, 27, 44, 28, 50, 31, 62, 31, 68, 28, 74, 27, 81, 29, 85, 33, 56, 38,
    56, 44, 56, 50, 56, 56, 49, 61, 52, 62, 56, 63, 60, 62, 63, 61, 34, 39, 38, 37, 43, 37, 47, 40, 43, 41, 38, 41,
    65, 40, 69, 37, 74, 37, 78, 39, 74, 41, 70, 41, 42, 72, 47, 70, 52, 69, 56, 70, 60, 69, 65, 70, 70, 72, 65, 77,
    60, 79, 56, 80, 52, 79, 47, 77, 44, 72, 52, 72, 56, 72, 60, 72, 68, 72, 60, 75, 56, 75, 52, 75};

// Two eyes and the mouth centre. The eyes average to (56, 40), the first reference point of the
// second alignment.
const float ctfp_first_stage_landmarks_mean[6] = {40, 40, 72, 40, 56, 72};
// The 17 profile points have an order of their own: point 0 is an eye at (72, 39) and point 5 the
// other at (41, 39), so the 20-point indices do not apply.
const float ctfp_extreme_second_stage_landmarks_mean[34] = {72, 39, 47, 40, 41, 37, 34, 39, 41, 41, 41, 39,
                                                            56, 38, 56, 44, 56, 50, 56, 56, 56, 63, 49, 61,
                                                            56, 70, 47, 70, 42, 72, 47, 77, 56, 80};
// Eye centre and mouth centre of the second alignment, scaled by S1 / 112.
const float ctf_align_affine_ref_points[4] = {56, 40, 56, 72};
const float ctfp_align_affine_ref_points[4] = {56, 40, 56, 72};

} // extern "C"
