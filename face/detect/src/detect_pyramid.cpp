// The multi-scale runner: the work region over an image pyramid whose first level brings the
// smallest wanted face to the network's smallest face, the levels' rows merged by confidence
// and overlap suppression.
#include <algorithm>
#include <cstring>

#include "detect_internal.h"
#include "float_to_int.h"

namespace {

// Face size range in picture pixels.
void faceRange(const DFR_DETECT_CONFIG& c, uint32_t W, float& minFace, float& maxFace)
{
    // The eye distance limits become face widths through eyeRatio. In mode 2 they are fractions of
    // the picture width: with W 1000, a minimum of 0.05 and a ratio of 0.5, the smallest face is
    // 100 pixels.
    if (c.sizeMode == 1 || c.sizeMode == 2) {
        const float scale = c.sizeMode == 2 ? static_cast<float>(W) : 1.0f;
        minFace = scale * c.minEyeDistance / c.eyeRatio;
        maxFace = scale * c.maxEyeDistance / c.eyeRatio;
        // A zero minimum would make the enlargement factor in DFR_Detect_YOLO_Resize_WH infinite.
        // With minNetFace instead, that factor is 1 and the region is not enlarged.
        if (minFace == 0.0f)
            minFace = c.minNetFace;
    } else {
        minFace = c.minNetFace;
        maxFace = c.maxFace;
    }
}

} // namespace

// sw and sh carry the region size in and the first level's size out. They are already overwritten
// when the size error is returned.
extern "C" uint32_t DFR_Detect_YOLO_Resize_WH(const DFR_DETECT_CONFIG* config, float minFace, uint32_t netW,
                                              uint32_t netH, uint32_t* sw, uint32_t* sh, float* f)
{
    const float w = static_cast<float>(*sw), h = static_cast<float>(*sh);
    // The tighter side decides. A 1280 x 720 region on a 640 x 640 network gives r = 2, so f = 0.5
    // and the level is 640 x 360; the smallest wanted face has no say once the region must shrink.
    const float r = std::max(w / static_cast<float>(netW), h / static_cast<float>(netH));
    bool stays = false;
    if (r > 1.0f) {
        *f = 1.0f / r;
    } else {
        // Enlargement that lifts the smallest wanted face to minNetFace, capped where the region
        // fills the network. For a 320 x 240 region on 640 x 640 and minNetFace 24, a minFace of
        // 16 gives f = 1.5 and 480 x 360, while a minFace of 8 asks for 3 but gets 2.
        const float t = config->minNetFace / minFace;
        if (t <= 1.0f) {
            *f = 1.0f;
            stays = true;
        } else {
            *f = r * t >= 1.0f ? 1.0f / r : t;
        }
    }
    if (!stays) {
        *sw = static_cast<uint32_t>(std::max(0, vez::truncToInt(*f * w)));
        *sh = static_cast<uint32_t>(std::max(0, vez::truncToInt(*f * h)));
    }
    // A level narrower or lower than the network's smallest face could not contain one.
    if (config->minNetFace > static_cast<float>(*sw) || config->minNetFace > static_cast<float>(*sh))
        return DFR_DET_ERR_SIZE;
    return DFR_OK;
}

extern "C" uint32_t DFR_Detect_YOLO_Faces_Accuracy_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                                      DFR_FACE_LIST* list)
{
    if (handle == nullptr || workspace == nullptr || image == nullptr || list == nullptr)
        return DFR_ERR_NULL;
    const auto& h = *static_cast<const DFR_DETECT_HANDLE*>(handle);
    auto& ws = *static_cast<DFR_DETECT_WORKSPACE*>(workspace);
    const DFR_DETECT_CONFIG& c = h.config;
    // Rows gather here level by level, so the list must start empty. After an error its content is
    // no result.
    std::memset(list, 0, sizeof *list);
    DFR_FACE_LIST merged;
    std::memset(&merged, 0, sizeof merged);
    const uint32_t channels = dfr::netChannels(ws);
    if (const uint32_t rc = dfr::checkPicture(*image, channels); rc != DFR_OK)
        return rc;
    const uint32_t W = image->width, H = image->height;
    const int32_t rw = vez::truncToInt(static_cast<float>(W) * c.roi[2]);
    const int32_t rh = vez::truncToInt(static_cast<float>(H) * c.roi[3]);
    uint32_t sw = static_cast<uint32_t>(std::max(0, vez::truncToInt(static_cast<float>(rw) * c.scale)));
    uint32_t sh = static_cast<uint32_t>(std::max(0, vez::truncToInt(c.scale * static_cast<float>(rh))));
#if DFR_DETECT_CAPTURE
    const uint32_t netW = ws.cnnNet->param[2], netH = ws.cnnNet->param[3];
#else
    const uint32_t netW = ws.config[0].shape[0][3], netH = ws.config[0].shape[0][2];
#endif
    float minFace = 0, maxFace = 0;
    faceRange(c, W, minFace, maxFace);

    DFR_MEM_BUF cursor;
    // The cursor starts afresh in each call, behind the area kept for batch face lists.
    DFR_set_mem_buf(&cursor, ws.inputBuffer, ws.inputBuffer + ws.inputSize, ws.inputBuffer + kDetectListsBytes);
    auto* rect = static_cast<float(*)[4]>(DFR_alloc_buffer(&cursor, 16, 1));
    if (rect == nullptr)
        return DFR_ERR_MEMORY;
    std::memcpy(rect[0], c.roi, sizeof c.roi);
    float f = 1.0f;
    if (const uint32_t rc = DFR_Detect_YOLO_Resize_WH(&c, minFace, netW, netH, &sw, &sh, &f); rc != DFR_OK)
        return rc;
    // Both buffers get the first level's size, which is the largest. That level fits the network
    // input, and inputBufferBytes reserved room for two of those.
    const uint64_t levelBytes = uint64_t{sw} * sh * channels;
    uint8_t* levels[2] = {};
    for (uint8_t*& level : levels)
        if (levelBytes > UINT32_MAX ||
            (level = static_cast<uint8_t*>(DFR_alloc_buffer(&cursor, static_cast<uint32_t>(levelBytes), 0))) == nullptr)
            return DFR_ERR_MEMORY;

    const float x0 = static_cast<float>(vez::truncToInt(c.roi[0] * static_cast<float>(W)));
    const float y0 = static_cast<float>(vez::truncToInt(c.roi[1] * static_cast<float>(H)));
    // minNetFace / f is the smallest face a level can show, in region pixels, and the loop stops
    // once it reaches maxFace. With minNetFace 24, maxFace 100, f = 1 and ratio 0.5 the levels
    // stand for 24, 48 and 96; 192 ends the loop.
    uint32_t current = 0, prevW = 0, prevH = 0;
    // A level of no pixels ends the pyramid whatever the configuration says.
    for (bool first = true; sw > 0 && sh > 0 && c.minNetFace < static_cast<float>(sh) &&
                            c.minNetFace < static_cast<float>(sw) && c.minNetFace / f < maxFace;
         first = false) {
        uint8_t* level = levels[current];
        if (first) {
            // Only this level is cut from the picture itself, so the region rectangle is applied
            // once.
            DFR_NET_INPUT out{0, sw, sh, sw, 1, static_cast<uint32_t>(uint64_t{sw} * sh * channels), level};
            const uint32_t rc = VEZFR_Image_CropResize(nullptr, image, rect, channels == 1 ? 0 : 1, 1, &out);
            if (rc != DFR_OK)
                return rc;
        } else {
            // Later levels are shrunk from the one before, held in the other buffer, so source and
            // target do not overlap. Planes lie one after another without padding, which is why
            // plane p starts at p times the plane size.
            const uint8_t* previous = levels[1 - current];
            for (uint32_t p = 0; p < channels; ++p)
                VEZFR_Image_Resize_Bilinear(static_cast<int>(prevW), static_cast<int>(prevH), static_cast<int>(prevW),
                                            previous + uint64_t{p} * prevW * prevH, static_cast<int>(sw),
                                            static_cast<int>(sh), static_cast<int>(sw), level + uint64_t{p} * sw * sh);
        }
        VZANN_PROC_OUTPUT out;
        if (const uint32_t rc = dfr::runNet(ws, 1, channels, sh, sw, level, out); rc != DFR_OK)
            return rc;
        // The factors come from the truncated level size, not from f, so they also undo the
        // configured scale. A 640 pixel wide region on a 320 pixel level gives 2, and column 100
        // maps to x0 + 200.
        const dfr::RowMap map{x0,
                              y0,
                              static_cast<float>(rw) / static_cast<float>(sw),
                              static_cast<float>(rh) / static_cast<float>(sh),
                              W,
                              H,
                              W,
                              false};
        // The list is shared by all levels and has a fixed capacity. When it is full, rows of
        // later, coarser levels are dropped.
        if (const uint32_t rc = dfr::appendRows(c, out, 1, map, list); rc != DFR_OK)
            return rc;
        // The old size must be saved before it shrinks, as the next resize reads its source with
        // it.
        prevW = sw;
        prevH = sh;
        sw = static_cast<uint32_t>(std::max(0, vez::truncToInt(c.pyramidRatio * static_cast<float>(sw))));
        sh = static_cast<uint32_t>(std::max(0, vez::truncToInt(c.pyramidRatio * static_cast<float>(sh))));
        f *= c.pyramidRatio;
        current = 1 - current;
    }

    const uint32_t n = std::min(list->count, DFR_MAX_FACES);
    // Suppression goes through the list in order, so the most confident faces must come first.
    // Stable sorting keeps faces of equal confidence in level order.
    std::stable_sort(list->face, list->face + n,
                     [](const DFR_FACE& a, const DFR_FACE& b) { return DFR_Detect_compare_nms(&a, &b) < 0; });
    DFR_Detect_NMS(list, &merged, c.nmsThreshold);
    list->count = merged.count;
    // Only the kept faces are copied back; slots past count still hold older rows, so readers must
    // go by count.
    std::memcpy(list->face, merged.face, sizeof(DFR_FACE) * merged.count);
#if !DFR_DETECT_CAPTURE
    // An empty list leaves before a selection rule is asked, and type 3 keeps all merged faces.
    if (list->count == 0 || c.selectType == 3)
        return DFR_OK;
    const DFR_FACE* chosen = nullptr;
    if (const uint32_t rc = dfr::selectRule(c.selectType)(W, H, list, &chosen); rc != DFR_OK)
        return rc;
    list->face[0] = *chosen;
    list->count = 1;
#endif
    return DFR_OK;
}

extern "C" uint32_t DFR_Detect_YOLO_SingleFace_Accuracy_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                                           DFR_FACE* face)
{
    if (face == nullptr)
        return DFR_ERR_NULL;
    DFR_FACE_LIST list;
    const uint32_t rc = DFR_Detect_YOLO_Faces_Accuracy_v4(handle, workspace, image, &list);
    if (rc != DFR_OK)
        return rc;
    if (list.count > 0) {
        *face = list.face[0];
    } else {
        // Faces from the pyramid have id 0, so -1 tells the caller that none was found.
        std::memset(face, 0, sizeof *face);
        face->id = -1;
    }
    return DFR_OK;
}
