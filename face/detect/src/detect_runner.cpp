// Single-scale runners: fit the work region into the network input, prepare the input
// tensor (or hand a one-channel picture over as it is), run the network, map its rows back to
// the pictures and, in the recognition build, keep one face per picture by the select rule.
#include <algorithm>
#include <cstring>

#include "detect_internal.h"
#include "float_to_int.h"

namespace dfr {

// The order is channels, height, width, so callers that think in width first must swap. An engine
// error is passed on as its own code, cast to unsigned, and not translated into a detector code.
uint32_t runNet(DFR_DETECT_WORKSPACE& ws, uint32_t pictures, uint32_t c, uint32_t h, uint32_t w, void* data,
                VZANN_PROC_OUTPUT& out)
{
    VZANN_PROC_INPUT in;
    DFR_Cnn_FillProcInput(&in, &ws.config[0], pictures, c, h, w, data);
    // A cleared record has outputCount 0, which wholeRows refuses, so an output that was not
    // filled in is not read as rows.
    std::memset(&out, 0, sizeof out);
    const int32_t rc = VZANN_Process(ws.cnnNet->net[0], VZANN_PROC_NORMAL, &in, sizeof in, &out, sizeof out);
    return rc == VZANN_OK ? DFR_OK : static_cast<uint32_t>(rc);
}

namespace {

// appendRows reads a row as label, confidence, left, top, right, bottom and picture index.
constexpr uint64_t kRowFloats = 7;

// Output 0 holds its shape[0] rows of 7 floats: float data, a data pointer unless it is empty,
// and a shape whose values cover the rows.
bool wholeRows(const VZANN_PROC_OUTPUT& out)
{
    if (out.outputCount == 0)
        return false;
    const VZANN_BLOB& blob = out.outputs[0];
    // Zero rows is a good result meaning no faces, and no data pointer is asked for.
    if (blob.shape[0] == 0)
        return true;
    if (blob.data == nullptr || blob.dataType != VZANN_DT_F32)
        return false;
    // Saturates at what the largest row count needs, so the product cannot wrap.
    constexpr uint64_t kCap = uint64_t{UINT32_MAX} * kRowFloats;
    uint64_t values = 1;
    for (int k = 0; k < 4; ++k) { // n, c, h, w
        const uint64_t dim = blob.shape[k];
        // A shape of 5, 1, 1, 7 gives 35 values and covers 5 rows; 5, 1, 1, 6 gives 30 and fails.
        // A zero dimension makes the product 0, which fails too.
        values = (dim != 0 && values > kCap / dim) ? kCap : values * dim;
    }
    return values >= kRowFloats * blob.shape[0];
}

} // namespace

// Continues from the count already in each list, so callers must clear the lists first. The
// pyramid runner relies on this to collect several levels in one list.
uint32_t appendRows(const DFR_DETECT_CONFIG& config, const VZANN_PROC_OUTPUT& out, uint32_t pictures, const RowMap& map,
                    DFR_FACE_LIST* lists)
{
    if (!wholeRows(out))
        return DFR_DET_ERR_NET;
    const auto* rows = static_cast<const float*>(out.outputs[0].data);
    const float W = static_cast<float>(map.W), H = static_cast<float>(map.H);
    for (uint32_t r = 0; r < out.outputs[0].shape[0]; ++r) {
        const float* row = rows + kRowFloats * r;
        const float confidence = row[1];
        const int32_t label = vez::truncToInt(row[0]), picture = vez::truncToInt(row[6]);
        // The negated comparison drops a NaN confidence. The picture index comes from the
        // network's output, so it is bounded before it is used to pick a list.
        if (!(confidence >= config.minThreshold) || label < 0 || picture < 0 ||
            static_cast<uint32_t>(picture) >= pictures)
            continue;
        DFR_FACE_LIST& list = lists[picture];
        // A full list skips the row instead of ending the loop, since later rows may belong to
        // other pictures.
        if (list.count >= DFR_MAX_FACES)
            continue;
        // Network pixels are scaled to picture pixels and then moved by the region's corner: x0 =
        // 100 and fx = 2 turn column 50 into 200.
        float x1 = map.x0 + map.fx * row[2], x2 = map.x0 + map.fx * row[4];
        float y1 = map.y0 + map.fy * row[3], y2 = map.y0 + map.fy * row[5];
        if (x1 <= 0.0f)
            x1 = 0.0f;
        if (y1 <= 0.0f)
            y1 = 0.0f;
        // The last pixel column is the limit. In a 640 wide picture a box from 600 to 700 is cut
        // at 639, leaving 39 pixels, stored as x = 0.9375 and w = 39 / 640.
        if (x2 > W - 1)
            x2 = W - 1;
        if (y2 > H - 1)
            y2 = H - 1;
        const float bw = x2 - x1, bh = y2 - y1;
        // A box that vanished at the picture's edge is no face.
        if (!(bw > 0.0f) || !(bh > 0.0f))
            continue;
        // The eye distance is estimated from the box width after clipping, so a face cut by the
        // edge counts as smaller. A 100 pixel box with ratio 0.4 gives 40 pixels, or 0.0625 of a
        // 640 wide picture in mode 2.
        const float eye = bw * config.eyeRatio;
        if (config.sizeMode == 1 && !(config.minEyeDistance <= eye && eye <= config.maxEyeDistance))
            continue;
        if (config.sizeMode == 2) {
            const float relative = eye / static_cast<float>(map.filterW);
            if (!(config.minEyeDistance <= relative && relative <= config.maxEyeDistance))
                continue;
        }
        // The slot is claimed only after the last filter, so rejected rows leave no gap.
        DFR_FACE& f = list.face[list.count++];
        std::memset(&f, 0, sizeof f);
        f.id = map.labelAsId ? label : 0;
        f.x = x1 / W;
        f.y = y1 / H;
        f.w = bw / W;
        f.h = bh / H;
        f.confidence = confidence;
    }
    return DFR_OK;
}

} // namespace dfr

// Gives the region's size in the network input and the factors that lead back to picture pixels.
// The outputs are set only on success.
extern "C" uint32_t DFR_Detect_Resize_WH(const DFR_DETECT_CONFIG* config, uint32_t W, uint32_t H, uint32_t netW,
                                         uint32_t netH, uint32_t* sw, uint32_t* sh, float* fx, float* fy)
{
    const DFR_DETECT_CONFIG& c = *config;
    const int32_t rw = vez::truncToInt(static_cast<float>(W) * c.roi[2]);
    const int32_t rh = vez::truncToInt(static_cast<float>(H) * c.roi[3]);
    int32_t w = vez::truncToInt(static_cast<float>(rw) * c.scale),
            h = vez::truncToInt(c.scale * static_cast<float>(rh));
#if DFR_DETECT_CAPTURE
    // The capture build does not shrink to fit: a region larger than the network input is an
    // error, and the way back is simply 1 / scale.
    if (w > static_cast<int32_t>(netW) || h > static_cast<int32_t>(netH) || w < 32 || h < 32)
        return DFR_DET_ERR_SIZE;
    *fx = *fy = 1.0f / c.scale;
#else
    // One ratio for both sides keeps the proportions. A 1280 x 720 region at scale 1 on a 640 x
    // 640 network gives r = 2, size 640 x 360 and factors of 2. A smaller region is not enlarged.
    const float r =
        std::max(static_cast<float>(w) / static_cast<float>(netW), static_cast<float>(h) / static_cast<float>(netH));
    if (r > 1.0f) {
        w = vez::truncToInt(static_cast<float>(w) * (1.0f / r));
        h = vez::truncToInt(static_cast<float>(h) * (1.0f / r));
    }
    if (w < 32 || h < 32)
        return DFR_DET_ERR_SIZE;
    *fx = static_cast<float>(rw) / static_cast<float>(w);
    *fy = static_cast<float>(rh) / static_cast<float>(h);
#endif
    *sw = static_cast<uint32_t>(w);
    *sh = static_cast<uint32_t>(h);
    return DFR_OK;
}

extern "C" uint32_t DFR_Detect_YOLO_BatchFaces_v4(void* handle, void* workspace, uint32_t n, const DFR_IMAGE* images,
                                                  DFR_FACE_LIST* lists)
{
    if (handle == nullptr || workspace == nullptr || images == nullptr || lists == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_DETECT_HANDLE*>(handle);
    auto& ws = *static_cast<DFR_DETECT_WORKSPACE*>(workspace);
    const DFR_DETECT_CONFIG& c = h.config;
    // param[0] of the workspace's network bounds the batch. Zero must be refused before images[0]
    // is read.
    if (n == 0 || n > ws.cnnNet->param[0])
        return DFR_DET_ERR_COUNT;
    const uint32_t W = images[0].width, H = images[0].height, channels = dfr::netChannels(ws);
    // One region, one input size and one pair of factors serve the whole batch, so the pictures
    // must have equal dimensions.
    for (uint32_t i = 1; i < n; ++i)
        if (images[i].width != W || images[i].height != H)
            return DFR_DET_ERR_IMAGE;
    for (uint32_t i = 0; i < n; ++i)
        if (const uint32_t rc = dfr::checkPicture(images[i], channels); rc != DFR_OK)
            return rc;

    const uint32_t netW = ws.config[0].shape[0][3], netH = ws.config[0].shape[0][2];
    // These defaults mean the whole picture at its own size, and they stay in force with a fixed
    // size, where region and scale are not applied.
    uint32_t sw = W, sh = H, x0 = 0, y0 = 0, rw = W, rh = H;
    float fx = 1.0f, fy = 1.0f;
    if (c.fixedSize != 0) {
        if (W != c.fixedWidth || H != c.fixedHeight)
            return DFR_DET_ERR_SIZE;
    } else {
        if (const uint32_t rc = DFR_Detect_Resize_WH(&c, W, H, netW, netH, &sw, &sh, &fx, &fy); rc != DFR_OK)
            return rc;
        // Same truncation as in DFR_Detect_Resize_WH, so the region tested below is the one the
        // factors were made for.
        rw = static_cast<uint32_t>(vez::truncToInt(static_cast<float>(W) * c.roi[2]));
        rh = static_cast<uint32_t>(vez::truncToInt(static_cast<float>(H) * c.roi[3]));
        x0 = static_cast<uint32_t>(vez::truncToInt(c.roi[0] * static_cast<float>(W)));
        y0 = static_cast<uint32_t>(vez::truncToInt(c.roi[1] * static_cast<float>(H)));
    }

    void* data = nullptr;
    // A single one-channel picture used whole and unscaled needs no copy: the network reads the
    // caller's plane, which works because pitch equals width. A larger batch must lie in one
    // continuous tensor and takes the other path.
    if (channels == 1 && n == 1 && x0 == 0 && y0 == 0 && rw == W && rh == H && fx == 1.0f && fy == 1.0f) {
        data = images[0].plane[3];
    } else {
        DFR_MEM_BUF cursor;
        // Carving starts behind the list area because DFR_Detect_YOLO_BatchSingleFaces_v4 keeps
        // its lists at the start of this same buffer; starting at 0 would overwrite them.
        DFR_set_mem_buf(&cursor, ws.inputBuffer, ws.inputBuffer + ws.inputSize, ws.inputBuffer + kDetectListsBytes);
        auto* rects = static_cast<float(*)[4]>(DFR_alloc_buffer(&cursor, 16 * n, 1));
        const uint64_t tensorBytes = uint64_t{n} * channels * sh * sw;
        // The size is computed in 64 bits and tested before the cast, so a product that is too
        // large fails instead of wrapping to a small allocation.
        data = tensorBytes <= UINT32_MAX ? DFR_alloc_buffer(&cursor, static_cast<uint32_t>(tensorBytes), 1) : nullptr;
        if (rects == nullptr || data == nullptr)
            return DFR_ERR_MEMORY;
        for (uint32_t i = 0; i < n; ++i) {
            const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
            std::memcpy(rects[i], c.fixedSize != 0 ? whole : c.roi, sizeof whole);
        }
        DFR_NET_INPUT out{0, sw, sh, sw, n, static_cast<uint32_t>(tensorBytes), static_cast<uint8_t*>(data)};
        const uint32_t rc =
            VEZFR_Image_CropResize(nullptr, images, rects, channels == 1 ? 0 : 1, static_cast<int>(n), &out);
        if (rc != DFR_OK)
            return rc;
    }

    VZANN_PROC_OUTPUT out;
    if (const uint32_t rc = dfr::runNet(ws, n, channels, sh, sw, data, out); rc != DFR_OK)
        return rc;
    // Clearing waits until the network has run, so earlier errors leave the caller's lists as they
    // were.
    for (uint32_t i = 0; i < n; ++i)
        std::memset(&lists[i], 0, sizeof lists[i]);
    const dfr::RowMap map{static_cast<float>(x0), static_cast<float>(y0), fx, fy, W, H, W, true};
    if (const uint32_t rc = dfr::appendRows(c, out, n, map, lists); rc != DFR_OK)
        return rc;
#if !DFR_DETECT_CAPTURE
    // Type 3 keeps all faces and needs no rule, so it must leave before selectRule is asked.
    if (c.selectType == 3)
        return DFR_OK;
    const DFR_DETECT_SELECT_FN rule = dfr::selectRule(c.selectType);
    for (uint32_t i = 0; i < n; ++i) {
        if (lists[i].count == 0)
            continue;
        const DFR_FACE* chosen = nullptr;
        if (const uint32_t rc = rule(W, H, &lists[i], &chosen); rc != DFR_OK)
            return rc;
        lists[i].face[0] = *chosen;
        lists[i].count = 1;
    }
#endif
    return DFR_OK;
}

extern "C" uint32_t DFR_Detect_YOLO_Faces_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE_LIST* list)
{
    if (image == nullptr || list == nullptr)
        return DFR_ERR_NULL;
    // The batch runner works on a copy of the picture record and a local list, and the caller's
    // list is written only on success. Null handles and workspaces are caught by the batch runner.
    const DFR_IMAGE picture = *image;
    DFR_FACE_LIST local;
    const uint32_t rc = DFR_Detect_YOLO_BatchFaces_v4(handle, workspace, 1, &picture, &local);
    if (rc == DFR_OK)
        *list = local;
    return rc;
}

namespace {

// face[0] of a list, or the cleared face with id -1.
void firstFace(const DFR_FACE_LIST& list, DFR_FACE& face)
{
    if (list.count > 0) {
        face = list.face[0];
        return;
    }
    std::memset(&face, 0, sizeof face);
    // appendRows drops negative labels, so -1 cannot be mistaken for a found face.
    face.id = -1;
}

} // namespace

extern "C" uint32_t DFR_Detect_YOLO_SingleFace_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE* face)
{
    if (face == nullptr)
        return DFR_ERR_NULL;
    DFR_FACE_LIST list;
    const uint32_t rc = DFR_Detect_YOLO_Faces_v4(handle, workspace, image, &list);
    // On an error the caller's face keeps its old content; the cleared face stands only for a
    // successful run without a find.
    if (rc == DFR_OK)
        firstFace(list, *face);
    return rc;
}

extern "C" uint32_t DFR_Detect_YOLO_BatchSingleFaces_v4(void* handle, void* workspace, uint32_t count,
                                                        const DFR_IMAGE* images, DFR_FACE* faces)
{
    if (workspace == nullptr || faces == nullptr)
        return DFR_ERR_NULL;
    auto& ws = *static_cast<DFR_DETECT_WORKSPACE*>(workspace);
    // The batch runner's own count check, before the lists are carved for more pictures than
    // the workspace takes.
    if (count == 0 || count > ws.cnnNet->param[0])
        return DFR_DET_ERR_COUNT;
    DFR_MEM_BUF cursor;
    // The lists take the start of the input buffer instead of the stack; at 3,348 bytes each, 256
    // of them fill the reserved area exactly.
    DFR_set_mem_buf(&cursor, ws.inputBuffer, ws.inputBuffer + ws.inputSize, ws.inputBuffer);
    const uint64_t bytes = uint64_t{count} * sizeof(DFR_FACE_LIST);
    // A 257th list would reach into the rectangles and the tensor, so the call ends with a memory
    // error instead.
    auto* lists = static_cast<DFR_FACE_LIST*>(
        bytes <= kDetectListsBytes ? DFR_alloc_buffer(&cursor, static_cast<uint32_t>(bytes), 1) : nullptr);
    if (lists == nullptr)
        return DFR_ERR_MEMORY;
    const uint32_t rc = DFR_Detect_YOLO_BatchFaces_v4(handle, workspace, count, images, lists);
    if (rc != DFR_OK)
        return rc;
    // Faces are written only after the whole batch succeeded. With selectType 3 no rule has run,
    // so each result is the first usable row of its picture.
    for (uint32_t i = 0; i < count; ++i)
        firstFace(lists[i], faces[i]);
    return DFR_OK;
}
