/* Alarm pictures of the tracking module: pre-alert pictures, the scene JPEG with its drawing,
 * the object JPEG with its tag, and the alarm block of the result. */
#include "ai_ped_pic.h"

#include <cstring>
#include <initializer_list>

#include "address_word.h"
#include "ai_ped_cfg.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_geometry.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_snapshot.h"
#include "vezlog.h"

namespace {

// Makes the JPEGs and the alarm block that go out with a tracking alarm. For an object that the
// rule engine picks for classification, AiPedPicFrame keeps a copy of the frame in one of a few
// pre-alert records; when an alarm for that object comes, the pictures are made from that copy, or
// from the current frame if there is none. The scene JPEG goes to the start of the output area,
// and the object JPEG and its tag go behind it. A small ring of record indexes decides which
// pre-alert record is reused next. AiPedPicOpen must succeed before frames are handled, and
// AiPedPicClose frees everything.
const char kSource[] = "ai_ped";

constexpr uint32_t kScaleW = 960, kScaleH = 544;
constexpr uint32_t kSaveW = 800, kSaveH = 480;
constexpr uint32_t kSceneQuality = 50, kSubQuality = 90;
constexpr uint32_t kLineWidth = 2;
constexpr uint32_t kBoxColour = 1;
constexpr uint32_t kRuleColour = 0x6bf01d;
constexpr uint32_t kJpgFormat = AI_VCA_RGB_PLANAR_888;
constexpr uint32_t kMaxRuleType = 3;
// The one encoder result that encodeScene logs separately, and only for a scaled picture; it is
// handled like other failures.
constexpr int32_t kEncodeTimeout = -15;
constexpr uint32_t kPicFields = 32; /* picture width, height, length, pointer and reserved words */
constexpr uint32_t kErrParam = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_INVALID_PARAM);
constexpr uint32_t kErrMem = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_MEM_ALLOC_FAILED);

uint32_t roundUp4(uint32_t v)
{
    return (v + 3u) & ~3u;
}

uint32_t down16(uint32_t v)
{
    return v & ~15u;
}

/* Gives a picture buffer a semi-planar 4:2:0 picture of w x h with rows of stride bytes: the
 * chroma right after the luma, as the encoder and the image services read it. False when it
 * does not fit. */
bool shape(AiVcaPicture& pic, uint32_t w, uint32_t h, uint32_t stride)
{
    // Computed in 64 bits so that a large stride and height cannot wrap and pass the size check.
    // Nothing in the record changes when the check fails.
    const uint64_t luma = uint64_t{stride} * h;
    if (w == 0 || h == 0 || stride < w || luma * 3 / 2 > pic.size)
        return false;
    DSP_VCA_PROC_BUF& f = pic.frame;
    auto* vir = static_cast<uint8_t*>(pic.pVir);
    auto* phy = static_cast<uint8_t*>(pic.pPhy);
    f.pDataVir[0] = vir;
    f.pDataVir[1] = vir + luma;
    f.pDataVir[2] = vir + luma + 1;
    f.pDataPhy[0] = phy;
    f.pDataPhy[1] = phy + luma;
    f.pDataPhy[2] = phy + luma + 1;
    f.width = w;
    f.height = h;
    f.stride = stride;
    f.videoRect = DSP_VCA_RECT_U{0, 0, w, h};
    f.pixelFormat = AI_VCA_YUV_PLANAR_420;
    f.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    return true;
}

/* The DMA copy of a frame's w x h picture (its rows kept) into a buffer shaped for it: the luma
 * plane, then the chroma plane. The frame's chroma need not follow its luma. */
bool copyFrame(const DSP_VCA_PROC_BUF& f, uint32_t w, uint32_t h, AiVcaPicture& dst)
{
    // A stride of 0 means that rows are as long as the picture is wide. The copy keeps the
    // source's stride, so whether it fits depends on stride times height, not on w: a narrow
    // picture with long rows can still be refused.
    const uint32_t stride = f.stride != 0 ? f.stride : f.width;
    if (f.pDataPhy[0] == nullptr || !shape(dst, w, h, stride))
        return false;
    const uint32_t ddr = ai_util_getMemDdrId();
    // Without a chroma pointer of its own, the chroma is taken to start after all the luma rows.
    // This uses the frame's full height and not h, because h may be rounded down by the caller.
    const uint8_t* chroma = f.pDataPhy[1] != nullptr ? static_cast<const uint8_t*>(f.pDataPhy[1])
                                                     : static_cast<const uint8_t*>(f.pDataPhy[0]) + stride * f.height;
    DSP_VCA_PROC_BUF& d = dst.frame;
    if (ai_util_dataCopy(vez::addressWord(f.pDataPhy[0]), stride, h, stride, f.ddrId, vez::addressWord(d.pDataPhy[0]),
                         stride, ddr, 0) != 0 ||
        ai_util_dataCopy(vez::addressWord(chroma), stride, h / 2, stride, f.ddrId, vez::addressWord(d.pDataPhy[1]),
                         stride, ddr, 0) != 0)
        return false;
    d.timeStamp = f.timeStamp;
    d.frameNum = f.frameNum;
    d.dateTime = f.dateTime;
    // Replaces the format that shape has set, so the copy carries the source's format.
    d.pixelFormat = f.pixelFormat;
    d.ddrId = ddr;
    return true;
}

/* ---------------------------------------------------------------- the pre-alert ring */

uint32_t popHead(AiPedPicState& s)
{
    const uint32_t head = s.ring[0];
    for (uint32_t i = 1; i < s.ringCount; ++i)
        s.ring[i - 1] = s.ring[i];
    --s.ringCount;
    return head;
}

void pushTail(AiPedPicState& s, uint32_t k)
{
    s.ring[s.ringCount++] = k;
}

void pushHead(AiPedPicState& s, uint32_t k)
{
    for (uint32_t i = s.ringCount; i > 0; --i)
        s.ring[i] = s.ring[i - 1];
    s.ring[0] = k;
    ++s.ringCount;
}

/* The record of an object, taken out of the ring (the others go round to its tail); -1 when
 * none of the three holds it. */
int32_t takePreAlert(AiPedPicState& s, int32_t objectId)
{
    // One full round of misses leaves the ring in its old order. On a hit the order turns: with
    // [0, 1, 2] and the object in record 1, 0 goes to the tail, 1 is taken out and [2, 0] remains.
    // The caller then owns index 1 until it pushes it back.
    for (uint32_t n = 0; n < AI_PED_PRE_ALERTS && s.ringCount != 0; ++n) {
        const uint32_t k = popHead(s);
        // An objectId of 0 marks a record that belongs to no object, so it must not match even
        // when 0 is asked for.
        if (s.preAlert[k].objectId == objectId && objectId != 0)
            return static_cast<int32_t>(k);
        pushTail(s, k);
    }
    return -1;
}

/* The frame into a pre-alert record with the object's box. */
void fillPreAlert(AiPedPicState& s, uint32_t k, const DSP_VCA_PROC_BUF& f, const AI_INPUT_DATA_PARAM& inputParam,
                  const PED_OUT_TARGET& t)
{
    AI_PED_PRE_ALERT_PIC& p = s.preAlert[k];
    // Clears from inputParam to the end of the record; the fields before it keep their values.
    std::memset(reinterpret_cast<uint8_t*>(&p) + offsetof(AI_PED_PRE_ALERT_PIC, inputParam), 0,
                sizeof p - offsetof(AI_PED_PRE_ALERT_PIC, inputParam));
    // The copy takes the frame's full size. When it fails the function leaves before the object's
    // ID is written, so the record is not tied to a picture that was not taken.
    if (!copyFrame(f, f.width, f.height, s.preAlertPics[k])) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "preAlert copy %dx%d error", static_cast<int>(f.width),
               static_cast<int>(f.height));
        return;
    }
    p.picture = s.preAlertPics[k].frame;
    p.inputParam = inputParam;
    p.x = t.rect.x;
    p.y = t.rect.y;
    p.width = t.rect.width;
    p.height = t.rect.height;
    p.objectId = t.ID;
}

/* The pre-alert picture of the object the rule engine chose for classification this frame. */
void keepPreAlert(uint32_t chan, AiPedPicState& s, const PED_PROC_OUTPUT& out, const DSP_VCA_PROC_BUF& f,
                  const AI_INPUT_DATA_PARAM& inputParam)
{
    if (out.request.flag == 0)
        return;
    const int32_t id = out.request.object_ID;
    // The count is clamped so that the search stays inside the target array.
    const uint32_t count = out.targets.count < PED_MAX_OBJECTS ? out.targets.count : PED_MAX_OBJECTS;
    uint32_t index = 0;
    while (index < count && out.targets.target[index].ID != id)
        ++index;
    if (index == count) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d id %d", static_cast<int>(chan), static_cast<int>(id));
        return;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaHmsPedChan %d objIndex %d ID %d", static_cast<int>(chan),
           static_cast<int>(index), static_cast<int>(id));
    int32_t k = takePreAlert(s, id);
    if (k >= 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "old preAlert PIC id %d", static_cast<int>(id));
    } else {
        // A failed search has put every index back, so the ring is not empty here and its head is
        // the record to give up.
        k = static_cast<int32_t>(popHead(s));
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "id %d frame_num %d stamp %d", static_cast<int>(id),
               static_cast<int>(f.frameNum), static_cast<int>(f.timeStamp));
    }
    // The tail is the last place to be reused, so the newest picture outlives the others. An
    // object that is chosen again keeps its record and moves back to the tail, which stops one
    // object from filling several records.
    pushTail(s, static_cast<uint32_t>(k));
    fillPreAlert(s, static_cast<uint32_t>(k), f, inputParam, out.targets.target[index]);
}

/* ---------------------------------------------------------------- encoding */

/* The configured picture size into w and h when it is set and smaller than the frame's area
 * (rounded down to even sides for the 4:2:0 copy); false to encode at the frame's own size. */
bool configuredSize(const AI_VCA_PED_ALG_PARAM& alg, const DSP_VCA_PROC_BUF& pic, uint32_t& w, uint32_t& h)
{
    const uint32_t cw = alg.alarmPicWidth & ~1u;
    const uint32_t ch = alg.alarmPicHeight & ~1u;
    // Areas are compared, not sides, and an equal area counts as not smaller. For a 1280x720
    // frame, a setting of 641x361 becomes 640x360 and is used, while 1280x720 gives false.
    if (cw == 0 || ch == 0 || uint64_t{cw} * ch >= uint64_t{pic.width} * pic.height)
        return false;
    w = cw;
    h = ch;
    return true;
}

/* The scene JPEG of a picture. At the frame's size the box and polygon are drawn into the
 * picture itself, which keeps them; at a smaller configured size they are drawn into the scaled
 * copy only. */
int32_t encodeScene(uint32_t chan, AiPedPicState& s, DSP_VCA_PROC_BUF& pic, const float box[4],
                    const PED_POLYGON_F& polygon, AI_PED_PIC_DESC& d)
{
    const bool drawBox = s.alg->bDrawTarget != 0;
    const bool drawRule = s.alg->bDrawRule != 0;
    // Clears the whole picture area, so pBuf must have AI_PED_PIC_AREA_BYTES of room however small
    // the JPEG turns out.
    std::memset(d.pBuf, 0, AI_PED_PIC_AREA_BYTES);
    uint32_t w = pic.width, h = pic.height;
    const bool scaled = configuredSize(*s.alg, pic, w, h);
    bool ready = true;
    DSP_VCA_PROC_BUF* canvas = &pic;
    if (scaled) {
        // The smaller size is scaled first and drawn on afterwards, which leaves pic untouched.
        // The other path works the other way round: it draws into pic and copies the result into
        // s.scale further down. Either way the encoder reads from s.scale, with rows exactly w
        // long.
        ready = shape(s.scale, w, h, w) && AiVcaScaleInto(pic, s.scale) == 0;
        canvas = &s.scale.frame;
    }
    if (ready && drawBox) {
        // A local copy goes to the drawing call, so the caller's box, which alarm later writes
        // into the alert, keeps its values.
        float rect[4] = {box[0], box[1], box[2], box[3]};
        ai_util_drawRect(canvas->pDataVir, w, h, rect, kLineWidth, kBoxColour);
    }
    if (ready && drawRule) {
        DSP_VCA_POLYGON_F rule{};
        // Limits the corners to PED_MAX_VERTICES, whatever count the polygon states.
        rule.pointNum = polygon.vertex_num < PED_MAX_VERTICES ? polygon.vertex_num : PED_MAX_VERTICES;
        for (uint32_t i = 0; i < rule.pointNum; ++i)
            rule.point[i] = DSP_VCA_POINT_F{polygon.point[i].x, polygon.point[i].y};
        ai_util_drawRule(canvas->pDataVir, &rule, w, h, canvas->stride, kRuleColour, kLineWidth);
    }
    if (ready && !scaled)
        ready = shape(s.scale, w, h, w) && AiVcaScaleInto(pic, s.scale) == 0;
    uint32_t len = 0;
    // Stays -1 when shaping or scaling failed, so those cases take the same error path as a failed
    // encoding.
    int32_t rc = -1;
    if (ready)
        rc = ai_util_encodeJpgOfLevels(s.jpgScene, s.scale.frame.pDataVir, w, h, d.pBuf, AI_PED_PIC_AREA_BYTES, &len,
                                       kSceneQuality, ai_util_getMemDdrId(), pic.bVideoRange);
    if (rc != 0) {
        if (scaled && rc == kEncodeTimeout)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_encodeJpg TIMEOUT !");
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ret 0x%x fd Jpeg compress error!", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        return -1;
    }
    d.width = w;
    d.height = h;
    // Rounded up so that whatever follows starts on a multiple of 4: a JPEG of 1001 bytes counts
    // as 1004, the extra bytes coming from the cleared area.
    d.length = roundUp4(len);
    return 0;
}

/* The object JPEG of the box behind the current picture data, into the room left but the tag's;
 * its length, 0 when it failed. */
uint32_t encodeObject(uint32_t chan, AiPedPicState& s, DSP_VCA_PROC_BUF* pic, const float box[4], uint8_t* out,
                      uint32_t room)
{
    // A null picture stands for a copy that could not be taken. It gives length 0 like any other
    // failure here, so the caller needs no case of its own.
    if (pic == nullptr || room <= AI_PED_PIC_TAG_BYTES)
        return 0;
    DSP_VCA_PROC_BUF& crop = s.crop.frame;
    crop.timeStamp = pic->timeStamp;
    crop.frameNum = pic->frameNum;
    crop.dateTime = pic->dateTime;
    crop.pixelFormat = AI_VCA_YUV_PLANAR_420;
    float rect[4] = {box[0], box[1], box[2], box[3]};
    DSP_VCA_PROC_BUF& jpg = s.jpgScale.frame;
    uint32_t len = 0;
    // Three steps, each run only if the one before succeeded: cut the box into s.crop, turn that
    // square into planar RGB in s.jpgScale, and encode it. Source and target of the scaling call
    // have the same side, so that call changes the format and not the size.
    int32_t rc = ai_util_getSubPic(pic, rect, &crop);
    if (rc == 0)
        rc = ai_util_scale(vez::addressWord(crop.pDataPhy[0]), AI_PED_PIC_SUB_SIDE, AI_PED_PIC_SUB_SIDE,
                           AI_PED_PIC_SUB_SIDE, AI_VCA_YUV_PLANAR_420, crop.pDataVir[0],
                           vez::addressWord(jpg.pDataPhy[0]), AI_PED_PIC_SUB_SIDE, AI_PED_PIC_SUB_SIDE,
                           AI_PED_PIC_SUB_SIDE, kJpgFormat, jpg.pDataVir[0]);
    if (rc == 0)
        rc = ai_util_encodeJpgOfLevels(s.jpgSub, jpg.pDataVir, AI_PED_PIC_SUB_SIDE, AI_PED_PIC_SUB_SIDE, out,
                                       room - AI_PED_PIC_TAG_BYTES, &len, kSubQuality, ai_util_getMemDdrId(),
                                       pic->bVideoRange);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d fd Jpeg compress error!", static_cast<int>(chan));
        return 0;
    }
    len = roundUp4(len);
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "alert Pic  W H %d %d dataLenth %d", static_cast<int>(AI_PED_PIC_SUB_SIDE),
           static_cast<int>(AI_PED_PIC_SUB_SIDE), static_cast<int>(len));
    return len;
}

void appendObject(uint32_t chan, AiPedPicState& s, DSP_VCA_PROC_BUF* pic, const float box[4])
{
    AI_VCA_PED_OUT_INFO& r = *s.result;
    // The object JPEG goes where the result's picLen ends, so the scene JPEG must already be in
    // the area with its length set.
    const uint32_t previous = r.picLen;
    // Also keeps the room computed below from wrapping under zero, and leaves at least enough for
    // the tag.
    if (previous > AI_PED_PIC_AREA_BYTES - AI_PED_PIC_TAG_BYTES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d pic %d no room for sub picture", static_cast<int>(chan),
               static_cast<int>(previous));
        return;
    }
    uint8_t* out = s.area + previous;
    const uint32_t room = AI_PED_PIC_AREA_BYTES - previous;
    std::memset(out, 0, room);
    const uint32_t length = encodeObject(chan, s, pic, box, out, room);
    // The tag is written even when the object JPEG failed, with length 0. With a scene of 1000
    // bytes and an object JPEG of 500, it lies at offset 1500 and holds 1000 and 500, so a reader
    // can find both parts from the end of the data.
    const uint32_t tag[3] = {AI_PED_PIC_TAG, previous, length};
    std::memcpy(out + length, tag, sizeof tag);
    r.picLen = previous + length + AI_PED_PIC_TAG_BYTES;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "alert Pic  W H %d %d dataLenth %d", static_cast<int>(r.picWidth),
           static_cast<int>(r.picHeight), static_cast<int>(r.picLen));
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pic %d sub %d size=%d len=%d", static_cast<int>(previous),
           static_cast<int>(length), static_cast<int>(AI_PED_PIC_TAG_BYTES), static_cast<int>(r.picLen));
}

/* The alarm block of the result from the frame's alert. */
void fillAlarm(AI_VCA_PED_OUT_INFO& r, const PED_ALERT& a)
{
    r.ruleId = a.rule_ID;
    // A rule type above kMaxRuleType is logged and reported as 0; the rest of the block is still
    // filled.
    r.ruleType = 0;
    if (a.rule_type <= kMaxRuleType)
        r.ruleType = a.rule_type;
    else
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error ruleType type:%d", static_cast<int>(a.rule_type));
    if (!AiPedEventCodeOfBit(a.event_type, r.eventType))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "error target type:%d", static_cast<int>(a.event_type));
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "eventType:%x", r.eventType);
    static_assert(sizeof r.rule == sizeof a.polygon, "the rule polygon is copied whole");
    std::memcpy(&r.rule, &a.polygon, sizeof r.rule);
    r.alarmId = a.object_ID;
    r.alarmClass = a.object_class;
    r.alertMarker = a.object_mark;
    r.alarmRect[0] = a.object_rect.x;
    r.alarmRect[1] = a.object_rect.y;
    r.alarmRect[2] = a.object_rect.width;
    r.alarmRect[3] = a.object_rect.height;
    r.bAlarm = a.present;
    r.alarmLevel = a.level;
    r.alertByte1 = a.reserved0;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ruleType:%d", static_cast<int>(r.ruleType));
}

/* The pictures of the frame's alarm and the result's alarm block. */
void alarm(uint32_t chan, AiPedPicState& s, PED_PROC_OUTPUT& out, DSP_VCA_PROC_BUF& frame)
{
    PED_ALERT& a = out.alert;
    AI_VCA_PED_OUT_INFO& r = *s.result;
    // From here until pushHead below, the record is out of the ring and owned by this call.
    const int32_t k = takePreAlert(s, a.object_ID);
    DSP_VCA_PROC_BUF* source = &frame;
    float box[4] = {a.object_rect.x, a.object_rect.y, a.object_rect.width, a.object_rect.height};
    if (k >= 0) {
        const AI_PED_PRE_ALERT_PIC& p = s.preAlert[k];
        // The box must come from the same record as the picture, because the object may have moved
        // since that frame.
        source = &s.preAlert[k].picture;
        box[0] = p.x;
        box[1] = p.y;
        box[2] = p.width;
        box[3] = p.height;
    } else {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ID %d vertex_num %d", static_cast<int>(a.object_ID),
               static_cast<int>(a.polygon.vertex_num));
    }
    /* The object picture is cut from a copy taken before anything is drawn. A frame without a
     * picture (an end notice) gives the alarm block without pictures. */
    const bool pictured = source->pDataVir[0] != nullptr;
    const bool withObject = pictured && a.object_class < 2;
    bool saved = false;
    if (withObject)
        saved = copyFrame(*source, down16(source->width), down16(source->height), s.save);
    AI_PED_PIC_DESC d{0, 0, 0, s.area};
    const int32_t rc = pictured ? encodeScene(chan, s, *source, box, a.polygon, d) : -1;
    if (rc == 0) {
        r.picWidth = d.width;
        r.picHeight = d.height;
        r.picLen = d.length;
        r.pPicData = s.area;
        // The alert takes over the box that the pictures show, so the rectangle that fillAlarm
        // reports matches them. Without pictures the alert keeps its own rectangle.
        a.object_rect = PED_RECT_F{box[0], box[1], box[2], box[3]};
        if (withObject)
            appendObject(chan, s, saved ? &s.save.frame : nullptr, box);
    } else {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d AiVcaPedAlertPicEncode failed:0x%x",
               static_cast<int>(chan), static_cast<unsigned>(rc));
        // Wipes the picture fields in one go, so no size, length or pointer of an earlier alarm
        // stays in the result.
        std::memset(&r.picWidth, 0, kPicFields);
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "alert Pic  W H %d %d dataLenth %d", static_cast<int>(r.picWidth),
           static_cast<int>(r.picHeight), static_cast<int>(r.picLen));
    // Done on success and on failure alike, since the ring would otherwise lose a record. With its
    // ID cleared, the record goes to the head and is the first to be reused; a later alarm for the
    // same object uses its own frame unless a new request has stored a picture.
    if (k >= 0) {
        s.preAlert[k].objectId = 0;
        pushHead(s, static_cast<uint32_t>(k));
    }
    // Has to come last, because it reads object_rect after the picture step may have replaced it.
    fillAlarm(r, a);
}

} // namespace

// Expects a zeroed state, as AiPedPicClose leaves it. A failure returns at once and frees nothing:
// buffers already allocated stay in the state for AiPedPicClose, and open is not set, so a zeroed
// state makes AiPedPicFrame do nothing.
int32_t AiPedPicOpen(uint32_t chan, AiPedPicState& s, const AI_VCA_PED_ALG_PARAM* alg, AI_VCA_PED_OUT_INFO* result,
                     uint8_t* area)
{
    s.alg = alg;
    s.result = result;
    s.area = area;
    if (AiVcaPictureAlloc(s.scale, kScaleW, kScaleH, "pedScaleBufMem") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem pedScaleBufMem failed");
        return static_cast<int32_t>(kErrMem);
    }
    for (uint32_t k = 0; k < AI_PED_PRE_ALERTS; ++k) {
        if (AiVcaPictureAlloc(s.preAlertPics[k], kScaleW, kScaleH, "pedPreAlertBufMem") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem frcnnBufMem failed");
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d AiVcaIedAllocCropMem error",
                   static_cast<int>(chan));
            return static_cast<int32_t>(kErrMem);
        }
        // Records start with objectId 0, which no search matches, and the ring starts as the
        // indexes in rising order, so the first requests use the records in turn.
        std::memset(&s.preAlert[k], 0, sizeof s.preAlert[k]);
        s.preAlert[k].picture = s.preAlertPics[k].frame;
        s.ring[k] = k;
    }
    s.ringCount = AI_PED_PRE_ALERTS;
    if (AiVcaPictureAlloc(s.crop, AI_PED_PIC_SUB_SIDE, AI_PED_PIC_SUB_SIDE, "pedPreAlertBufMem") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem frcnnBufMem failed");
        return static_cast<int32_t>(kErrMem);
    }
    if (AiVcaPictureAlloc(s.jpgScale, AI_PED_PIC_SUB_SIDE, AI_PED_PIC_SUB_SIDE, "PEDjpgScaleBufMem") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem ofgScaleBufMem failed");
        return static_cast<int32_t>(kErrMem);
    }
    if (AiVcaPictureAlloc(s.save, kSaveW, kSaveH, "pedSAVEBufMem") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem frcnnBufMem failed");
        return static_cast<int32_t>(kErrMem);
    }
    for (void** handle : {&s.jpgScene, &s.jpgSub}) {
        if (const int32_t rc = ai_util_initJpgSnap(handle); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaInitJpgSnap failed");
            *handle = nullptr;
            return rc;
        }
    }
    // Set only after every buffer and both encoder handles exist, since AiPedPicFrame checks
    // nothing else.
    s.open = true;
    return 0;
}

void AiPedPicClose(AiPedPicState& s)
{
    for (void** handle : {&s.jpgScene, &s.jpgSub})
        if (*handle != nullptr)
            ai_util_deInitJpgSnap(handle);
    for (AiVcaPicture* pic : {&s.scale, &s.crop, &s.jpgScale, &s.save})
        AiVcaPictureFree(*pic);
    for (AiVcaPicture& pic : s.preAlertPics)
        AiVcaPictureFree(pic);
    // Clears open, the handles and the ring together, so later frames are ignored and a second
    // close finds no handle to release.
    std::memset(&s, 0, sizeof s);
}

void AiPedPicFrame(uint32_t chan, AiPedPicState& s, PED_PROC_OUTPUT& out, DSP_VCA_PROC_BUF& frame,
                   const AI_INPUT_DATA_PARAM& inputParam)
{
    if (!s.open)
        return;
    // The alarm goes first, so it uses the picture kept at an earlier frame. In the other order, a
    // request for the same object in this frame would overwrite that picture before the alarm
    // could use it. A record that the alarm gives back is at the head of the ring by the time
    // keepPreAlert looks for one.
    if (out.alert.present != 0)
        alarm(chan, s, out, frame);
    keepPreAlert(chan, s, out, frame, inputParam);
}

// Encodes a scene picture for a caller outside the frame path, with the channel's own settings and
// scaling buffer. pBox must point to four floats and pBuf to AI_PED_PIC_AREA_BYTES, all of which
// is cleared. At the picture's own size, the box and rule stay drawn in pPicture.
extern "C" int AiVcaPedAlertPicEncode(uint32_t chan, DSP_VCA_PROC_BUF* pPicture, float* pBox, PED_POLYGON_F* pPolygon,
                                      AI_PED_PIC_DESC* pDesc)
{
    AiPedPicState* s = AiVcaHmsPedPicOf(chan);
    if (s == nullptr || pPicture == nullptr || pBox == nullptr || pPolygon == nullptr || pDesc == nullptr ||
        pDesc->pBuf == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d AiVcaPedAlertPicEncode param error",
               static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    return encodeScene(chan, *s, *pPicture, pBox, *pPolygon, *pDesc);
}

// Appends to the channel's own output area behind the picLen bytes already there, not to a buffer
// of the caller. A return of 0 says only that the arguments were accepted: a failed encoding shows
// as length 0 in the tag, and a full area leaves picLen unchanged.
extern "C" int AiVcaPedSubPicEncode(uint32_t chan, DSP_VCA_PROC_BUF* pPicture, float* pBox)
{
    AiPedPicState* s = AiVcaHmsPedPicOf(chan);
    if (s == nullptr || pPicture == nullptr || pBox == nullptr)
        return static_cast<int>(kErrParam);
    appendObject(chan, *s, pPicture, pBox);
    return 0;
}
