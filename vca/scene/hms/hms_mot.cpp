// The tracker wrapper: target list -> tracker detections (pixels, thresholds as a sign on the
// confidence, part boxes as sub-detections) -> VCA_MOT -> normalised targets with their part
// records restored and the conversions by which a part seen alone stands for a whole person.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hms_cfg.h"
#include "hms_mot.h"
#include "hms_mot_internal.h"
#include "hms_mot_ops.h"

namespace {

// Bytes. The sub-detection buffer of 336 rounded up to a multiple of 128 is 384, the amount
// VEZHMS_MOT_GetMemSize adds for each target.
constexpr int32_t kPerTarget = 384;
constexpr int32_t kSubDetBuffer = 336;
constexpr int32_t kWrapperReserve = 256;
// These two words replace a converted target's subType: the first when a body box takes the target
// over, the second when a lone part stands for the person.
constexpr uint32_t kHumanClassWord = 0x51000000u;
constexpr uint32_t kPartClassWord = 0x31000000u;

// Class codes as the tracker sees them. They are a different numbering from the HMS_TYPE values,
// so translate with class_of_type and type_of_class and never compare the two directly.
constexpr int32_t kClassPed = 64, kClassVehicle = 32, kClassBlob = 2, kClassFace = 128, kClassFive = 129,
                  kClassHeadShoulder = 130, kClassPlate = 3, kClassTwo = 96, kClassThree = 112;

int64_t align128(int64_t v)
{
    // Adding 127 and clearing the low seven bits rounds up: 1 gives 128, 128 stays 128, 129 gives
    // 256 and 0 stays 0.
    return (v + 127) & ~int64_t{127};
}

int32_t class_of_type(uint32_t type)
{
    // Indexed by target type. Types 1 and 7 share the pedestrian class, so the class alone cannot
    // give the type back; the tagged copy keeps it. Type 0 and types above 10 give class 0.
    static constexpr int32_t kTable[] = {0,           kClassPed,  kClassVehicle,      kClassBlob,
                                         kClassFace,  kClassFive, kClassHeadShoulder, kClassPed,
                                         kClassPlate, kClassTwo,  kClassThree};
    return type <= 10 ? kTable[type] : 0;
}

// New-target threshold key of a type; 0: none.
uint32_t threshold_key(uint32_t type)
{
    // Indexed by target type, in step with the class table above. Type 7 reads key 5, for example,
    // while type 1 has no key, so its confidence never gets the negative sign.
    static constexpr uint32_t kTable[] = {0, 0, 6, 0, 9, 0, 10, 5, 0, 7, 8};
    return type <= 10 ? kTable[type] : 0;
}

uint32_t type_of_class(int32_t cls)
{
    // Not the inverse of class_of_type: faces and head-shoulders come back as pedestrians. It
    // serves tracks whose tagged copy is not restored, where the class is the sole hint left.
    switch (cls) {
    case kClassBlob:
        return HMS_TYPE_BLOB;
    case kClassPlate:
        return HMS_TYPE_PLATE;
    case kClassVehicle:
        return HMS_TYPE_VEHICLE;
    case kClassPed:
    case kClassFace:
    case kClassHeadShoulder:
        return HMS_TYPE_PEDESTRIAN;
    case kClassTwo:
        return HMS_TYPE_TWO_WHEELER;
    case kClassThree:
        return HMS_TYPE_THREE_WHEELER;
    case kClassFive:
        return HMS_TYPE_CLASS5;
    default:
        return 0;
    }
}

VCA_MOT_PARAM tracker_param(const HMS_MOT_CREATE_PARAM* p)
{
    VCA_MOT_PARAM t{};
    // Modes 1 and 2 have their own scene types, 8 and 9; any other mode gets 12. Memory sizing and
    // creation both go through this function, so the sizes asked for match the tracker that is
    // built.
    t.sceneType = p->mode == 1 ? 8 : p->mode == 2 ? 9 : 12;
    t.maxTargets = p->maxTargets;
    t.width = p->width;
    t.height = p->height;
    t.rate = static_cast<uint32_t>(p->rate);
    t.pairRule = static_cast<int8_t>(p->flag);
    t.mode = p->mode;
    return t;
}

int32_t check_param(const HMS_MOT_CREATE_PARAM* p)
{
    if (p->width <= 0 || p->height <= 0) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    // Modes 1 and 3 work only with flag 1. Mode 2 accepts other values, because build_detections
    // and admit_body read the flag there to decide what is let in.
    if ((p->mode == 1 || p->mode == 3) && p->flag != 1) {
        return HMS_ERR_VALUE;
    }
    return HMS_OK;
}

// The tagged part copy crosses the tracker in a 32-bit caller word: its address on the device,
// its index + 1 where addresses are wider.
int32_t copy_to_word(const HMS_MOT_HANDLE& h, int32_t index)
{
#if UINTPTR_MAX == 0xFFFFFFFF
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(&h.copies[index]));
#else
    (void)h;
    // The offset of one keeps 0 free to mean "no copy": index 0 crosses as 1, index 4 as 5.
    return index + 1;
#endif
}

HMS_MOT_TAGGED_PARTS* copy_from_word(const HMS_MOT_HANDLE& h, int32_t word)
{
    if (word == 0) {
        return nullptr;
    }
#if UINTPTR_MAX == 0xFFFFFFFF
    const uintptr_t at = static_cast<uintptr_t>(static_cast<uint32_t>(word));
    const uintptr_t first = reinterpret_cast<uintptr_t>(h.copies);
    const uintptr_t offset = at - first;
    // The word is followed only if it lies at or after the first copy, on an element boundary and
    // inside maxTargets elements. The subtraction is unsigned and wraps for a lower address, so
    // the explicit comparison with first is needed too.
    if (at < first || offset % sizeof(HMS_MOT_TAGGED_PARTS) != 0 ||
        offset / sizeof(HMS_MOT_TAGGED_PARTS) >= h.maxTargets) {
        return nullptr; // not one of this wrapper's copies
    }
    return reinterpret_cast<HMS_MOT_TAGGED_PARTS*>(at);
#else
    // Accepts 1 to maxTargets and undoes the offset of copy_to_word. A negative or larger word
    // yields null, which build_targets treats as having no copy.
    return word > 0 && word <= h.maxTargets ? &h.copies[word - 1] : nullptr;
#endif
}

// Descriptor pointer and length of the feature record a sub-target record names.
void descriptor_of(const void* record, float** desc, int32_t* length)
{
    *desc = nullptr;
    *length = 0;
    // Any link of the chain may be null: the set, its attribute record or the values. The outputs
    // then stay at null and length 0, so the detection simply carries no descriptor.
    const auto* set = static_cast<const VCA_TARGET_ATTR_SET*>(record);
    if (set == nullptr || set->attrs == nullptr || set->attrs->values == nullptr) {
        return;
    }
    *desc = set->attrs->values;
    *length = static_cast<int32_t>(set->attrs->count);
}

// A part box's reference word names its feature record.
void descriptor_of_reference(uint32_t reference, float** desc, int32_t* length)
{
#if UINTPTR_MAX == 0xFFFFFFFF
    // The 32-bit reference can hold an address only where pointers are that narrow. On wider
    // builds part boxes always go to the tracker without a descriptor.
    const auto* attr = reinterpret_cast<const VCA_TARGET_ATTR*>(static_cast<uintptr_t>(reference));
    if (attr != nullptr && attr->values != nullptr) {
        *desc = attr->values;
        *length = static_cast<int32_t>(attr->count);
        return;
    }
#else
    (void)reference;
#endif
    *desc = nullptr;
    *length = 0;
}

int32_t param_of(const uint32_t* params, uint32_t key)
{
    // The return code can be ignored here because VEZHMS_MOT_Process has already read keys 5 to 13
    // successfully, and the keys passed in this file lie between 5 and 10.
    int32_t v = 0;
    HMS_CFG_get_param(params, key, &v);
    return v;
}

// The tracker refuses a detection box outside the frame or without area; such a target takes no slot.
bool pixel_box_fits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height)
{
    // The sums are made in 64 bits so that a huge position plus size cannot overflow and pass. In
    // a frame 1920 wide, x 1900 with width 20 fits and width 21 does not.
    return x >= 0 && y >= 0 && w >= 1 && h >= 1 && int64_t{x} + w <= width && int64_t{y} + h <= height;
}

// Top-left corner and size in whole pixels, the form the tracker's detections use; targets
// themselves use fractions of the frame.
struct PixelBox {
    int32_t x, y, w, h;
};

PixelBox to_pixels(float x, float y, float w, float h, int32_t W, int32_t H)
{
    // The casts cut off the fraction instead of rounding. At a width of 1920, 0.5 becomes 960,
    // while a box 0.0004 wide becomes 0 pixels and is then refused by pixel_box_fits.
    return {static_cast<int32_t>(static_cast<float>(W) * x), static_cast<int32_t>(static_cast<float>(H) * y),
            static_cast<int32_t>(static_cast<float>(W) * w), static_cast<int32_t>(static_cast<float>(H) * h)};
}

float signed_confidence(int32_t thousandths, uint32_t key, const uint32_t* params)
{
    // The sign of the input is dropped first, since in the result a minus means "below the
    // new-target threshold". With a threshold of 500, an input of 400 gives -0.4 and 500 gives
    // 0.5. HMS_check_frame_copy reads the incoming sign separately.
    const int32_t c = std::abs(thousandths);
    float v = static_cast<float>(c) / 1000.0f;
    if (key != 0 && param_of(params, key) > c) {
        v = -v;
    }
    return v;
}

bool counts_equal(const HMS_TARGET_PARTS& p)
{
    // The five box groups must have the same count, so that index k can be used across them.
    // Plates have a count of their own and are not compared.
    return p.face.count == p.class5.count && p.face.count == p.headShoulder.count && p.face.count == p.body.count &&
           p.face.count == p.twoWheeler.count;
}

// What the part helpers need for one frame. It holds a reference and a borrowed pointer, so it
// must not outlive the build_detections call that makes it.
struct PartContext {
    const HMS_MOT_HANDLE& h;
    const uint32_t* params;
    int32_t descriptorType;
};

void add_part(const PartContext& c, VCA_MOT_DET& d, int32_t kind, uint32_t key, const HMS_PART_BOX& b, int32_t k)
{
    // Parts beyond the buffer are dropped without an error, so the order in which build_detections
    // adds its groups decides which ones survive.
    if (d.partCount >= VCA_MOT_MAX_PARTS) {
        return;
    }
    VCA_MOT_DET_PART& p = d.parts[d.partCount++];
    // The slot still holds a part from an earlier frame, and the fields not set below must read as
    // zero.
    std::memset(&p, 0, sizeof(p));
    p.classCode = kind;
    p.confidence = signed_confidence(b.confidence, key, c.params);
    const PixelBox px = to_pixels(b.x, b.y, b.w, b.h, c.h.width, c.h.height);
    p.x = px.x, p.y = px.y, p.width = px.w, p.height = px.h;
    p.index = k;
    descriptor_of_reference(b.reference, &p.descriptor, &p.descriptorLength);
    p.descriptorType = c.descriptorType;
}

void add_group(const PartContext& c, VCA_MOT_DET& d, int32_t kind, uint32_t key, const HMS_PART_GROUP& g, bool setIndex,
               bool (*admit)(const PartContext&, const HMS_PART_BOX&, const VCA_TARGET&), const VCA_TARGET& t)
{
    for (int32_t k = 0; k < g.count && k < HMS_PART_GROUP_BOXES; ++k) {
        const HMS_PART_BOX& b = g.box[k];
        // A null admit lets in each valid box. A box turned away uses no sub-detection slot, which
        // is why the original index k is passed along separately.
        if (b.valid != 1 || (admit != nullptr && !admit(c, b, t))) {
            continue;
        }
        add_part(c, d, kind, key, b, setIndex ? k : 0);
    }
}

// In wrapper mode 2 a body box joins a head-shoulder target only with the flag, enough confidence
// and near the top of the frame.
bool admit_body(const PartContext& c, const HMS_PART_BOX& b, const VCA_TARGET& t)
{
    // The limits apply in mode 2 alone; elsewhere each valid body box joins. The box confidence is
    // compared in raw thousandths, before signed_confidence changes its form.
    if (c.h.mode != 2) {
        return true;
    }
    return c.h.flag == 1 && b.confidence >= param_of(c.params, 5) && b.y <= 0.1f && t.type == HMS_TYPE_HEAD_SHOULDER;
}

// Step 4: one detection per admitted target. Returns the count or an error code below 0.
int32_t build_detections(HMS_MOT_HANDLE& h, const uint32_t* params, const VCA_TARGET_LIST* in, int32_t descType)
{
    const PartContext c{h, params, descType};
    // Detections and copies have maxTargets slots each, so surplus input targets are ignored. A
    // null list or a null target array counts as an empty frame.
    const int32_t n =
        in == nullptr || in->targets == nullptr ? 0 : static_cast<int32_t>(std::min<uint32_t>(in->count, h.maxTargets));
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const VCA_TARGET& t = in->targets[i];
        // In mode 2 a human target is kept only with flag 1 and its top edge in the upper
        // twentieth of the frame: y 0.04 passes, y 0.06 is skipped.
        if (h.mode == 2 && t.type == HMS_TYPE_HUMAN && !(h.flag == 1 && t.y <= 0.05f)) {
            continue;
        }
        const auto* parts = static_cast<const HMS_TARGET_PARTS*>(t.part);
        if (parts == nullptr) {
            continue;
        }
        const PixelBox px = to_pixels(t.x, t.y, t.w, t.h, h.width, h.height);
        // A skipped target does not advance count, so from here on detection index and input index
        // can differ. Use sourceRef to get from a detection back to its target.
        if (!pixel_box_fits(px.x, px.y, px.w, px.h, h.width, h.height)) {
            continue;
        }
        // Inconsistent part counts reject the whole frame, not just this target, because the later
        // part conversions rely on equal counts.
        if (!counts_equal(*parts) || parts->face.count > 3) {
            return HMS_ERR_VALUE;
        }
        VCA_MOT_DET& d = h.dets[count];
        // The memset below would wipe the pointer to the sub-detection buffer that
        // VEZHMS_MOT_Create assigned once for this slot, so it is saved first and put back
        // afterwards.
        VCA_MOT_DET_PART* buffer = d.parts;
        std::memset(&d, 0, sizeof(d));
        d.parts = buffer;
        d.x = px.x, d.y = px.y, d.width = px.w, d.height = px.h;
        // The tracker's id field is borrowed to carry subType; build_targets reads it back from
        // the track's detId.
        d.id = static_cast<int32_t>(t.subType);
        d.sourceRef = i;
        d.classCode = class_of_type(t.type);
        d.confidence = signed_confidence(t.confidence, threshold_key(t.type), params);
        descriptor_of(t.attrSet, &d.descriptor, &d.descriptorLength);
        d.descriptorType = descType;
        // Groups are added by priority, since add_part stops at the limit. The class5 boxes are
        // not sent as sub-detections; they travel in the tagged copy only.
        add_group(c, d, kClassFace, 9, parts->face, true, nullptr, t);
        add_group(c, d, kClassHeadShoulder, 10, parts->headShoulder, true, nullptr, t);
        add_group(c, d, kClassPed, 5, parts->body, true, admit_body, t);
        add_group(c, d, kClassTwo, 7, parts->twoWheeler, false, nullptr, t);
        // Plates have no valid mark and no threshold key, so the entries go in up to the limits
        // and keep the sign of their confidence. Their descriptor pointer stays null.
        for (int32_t k = 0; k < parts->plates.count && k < HMS_PLATE_ENTRIES && d.partCount < VCA_MOT_MAX_PARTS; ++k) {
            const HMS_PLATE_ENTRY& e = parts->plates.entry[k];
            VCA_MOT_DET_PART& p = d.parts[d.partCount++];
            std::memset(&p, 0, sizeof(p));
            p.classCode = kClassPlate;
            p.confidence = static_cast<float>(e.confidence) / 1000.0f;
            const PixelBox pp = to_pixels(e.x, e.y, e.w, e.h, h.width, h.height);
            p.x = pp.x, p.y = pp.y, p.width = pp.w, p.height = pp.h;
            p.descriptorType = descType;
        }
        // Stored by input index i, not by detection index, and by value, so the conversions later
        // work on the wrapper's own records and leave the caller's parts unchanged.
        h.copies[i].type = t.type;
        h.copies[i].parts = *parts;
        d.user[0] = copy_to_word(h, i);
        ++count;
    }
    return count;
}

void set_box(VCA_TARGET& t, float x, float y, float w, float hh)
{
    t.x = x, t.y = y, t.w = w, t.h = hh;
}

void box_from(HMS_PART_BOX& b, float x, float y, float w, float hh, int32_t confidence)
{
    b.x = x, b.y = y, b.w = w, b.h = hh;
    // Callers pass confidence in thousandths, the same scale as the targets, not the tracker's 0
    // to 1 float.
    b.confidence = static_cast<int16_t>(confidence);
    b.valid = 1;
}

void takeover_body(VCA_TARGET& t, HMS_TARGET_PARTS& p)
{
    // The body box must be copied out before the group is cleared below. Callers must also have
    // saved the target's present box as a part, because set_box overwrites it here.
    const HMS_PART_BOX body = p.body.box[0];
    t.type = HMS_TYPE_HUMAN;
    t.reserved0[0] = 1;
    set_box(t, body.x, body.y, body.w, body.h);
    t.subType = kHumanClassWord;
    t.confidence = body.confidence;
    // The count stays 1 although the boxes are zeroed, which keeps the five group counts equal;
    // the cleared valid mark is what says the body box is gone.
    p.body.count = 1;
    std::memset(p.body.box, 0, sizeof(p.body.box));
    // Exclusive-or switches the body flag off when it is set but would switch it on when clear.
    // Callers come here only after finding body box 0 valid.
    p.flags ^= HMS_PART_BODY;
}

void mark_part(VCA_TARGET& t, uint32_t outputFlag)
{
    // Clears the confidence, so a caller that wants the target's confidence in a part box must
    // call box_from first.
    t.type = HMS_TYPE_HUMAN;
    t.confidence = 0;
    t.subType = kPartClassWord;
    t.reserved0[0] = outputFlag;
}

float clamp_unit(float v)
{
    // The upper limit stays just under 1 so that the space left to the frame edge, 1 - y, remains
    // above zero.
    return std::clamp(v, 0.0f, 0.9999f);
}

// Conversions of a restored part copy: a face or head-shoulder seen alone stands for a person.
int32_t convert_parts(const HMS_MOT_HANDLE& h, VCA_TARGET& t, HMS_TARGET_PARTS& p, int32_t cls, const VCA_TARGET& m)
{
    // Taken before the branches, because takeover_body and mark_part overwrite t.type. In this
    // function t holds the tracked box and m the input target it was matched to.
    const uint32_t type = t.type;
    if (type == HMS_TYPE_HEAD_SHOULDER || type == HMS_TYPE_FACE) {
        // One face and equal counts mean that each group holds exactly one box, so the code below
        // may use box 0 throughout.
        if (p.face.count != 1 || !counts_equal(p)) {
            return HMS_ERR_VALUE;
        }
    }
    const bool body = p.body.box[0].valid == 1;
    const uint32_t mode2Flag = h.mode == 2 ? 1u : 0u;
    if (type == HMS_TYPE_HEAD_SHOULDER) {
        HMS_PART_BOX& hs = p.headShoulder.box[0];
        // The track follows the head-shoulder itself, so the tracked box becomes the part box. It
        // has to be stored before takeover_body replaces it with the body box.
        if (body && cls == kClassHeadShoulder) {
            p.headShoulder.count = 1;
            box_from(hs, t.x, t.y, t.w, t.h, t.confidence);
            p.flags |= HMS_PART_HEAD_SHOULDER;
            takeover_body(t, p);
        } else if (body) {
            p.headShoulder.count = 1;
            // The track follows another class here, so its box does not describe the
            // head-shoulder; the part box comes from the input target instead.
            box_from(hs, m.x, m.y, m.w, m.h, m.confidence);
            p.flags |= HMS_PART_HEAD_SHOULDER;
            takeover_body(t, p);
        } else if (cls == kClassPed) {
            // The tracked box already covers the whole person and is kept as the target box. Only
            // the part box is filled, from the input target.
            mark_part(t, mode2Flag);
            p.headShoulder.count = 1;
            box_from(hs, m.x, m.y, m.w, m.h, m.confidence);
            p.flags |= HMS_PART_HEAD_SHOULDER;
        } else if (cls == kClassHeadShoulder) {
            p.headShoulder.count = 1;
            box_from(hs, t.x, t.y, t.w, t.h, t.confidence);
            p.flags |= HMS_PART_HEAD_SHOULDER;
            mark_part(t, mode2Flag);
            // Stretches the target to a whole person after the true part box has been saved. With
            // y 0.2 and height 0.1 the height becomes 0.35; with y 0.6 and height 0.2 it is cut
            // from 0.7 to 0.4 at the frame's bottom.
            t.h = std::min(3.5f * t.h, 1.0f - t.y);
        }
        return HMS_OK;
    }
    if (type == HMS_TYPE_FACE) {
        HMS_PART_BOX& face = p.face.box[0];
        HMS_PART_BOX& hs = p.headShoulder.box[0];
        if (body && cls == kClassFace) {
            p.face.count = 1;
            box_from(face, t.x, t.y, t.w, t.h, t.confidence);
            p.flags |= HMS_PART_FACE;
            takeover_body(t, p);
        } else if (body) {
            if (cls == kClassHeadShoulder) {
                // Only the position is refreshed from the track; the confidence and valid mark of
                // the head-shoulder box stay as they came in the copy.
                hs.x = t.x, hs.y = t.y, hs.w = t.w, hs.h = t.h;
            }
            p.face.count = 1;
            box_from(face, m.x, m.y, m.w, m.h, m.confidence);
            p.flags |= HMS_PART_FACE;
            takeover_body(t, p);
        } else if (cls == kClassFace) {
            p.face.count = 1;
            box_from(face, t.x, t.y, t.w, t.h, t.confidence);
            p.flags |= HMS_PART_FACE;
            mark_part(t, mode2Flag);
            // Widens a lone face about its centre to four widths by three heights, then extends
            // that height 3.5 times downwards. A face at 0.48, 0.20 sized 0.04 by 0.06 gives a box
            // at 0.42, 0.14 sized 0.16 by 0.63.
            const float cx = t.x + t.w / 2, cy = t.y + t.h / 2;
            const float x = clamp_unit(cx - 2 * t.w), y = clamp_unit(cy - 1.5f * t.h);
            // Near an edge both sides can clamp to the same value; the floor of 0.001 keeps the
            // box from losing its area.
            const float w = std::max(clamp_unit(cx + 2 * t.w) - x, 0.001f);
            const float h1 = std::max(clamp_unit(cy + 1.5f * t.h) - y, 0.001f);
            set_box(t, x, y, w, std::min(3.5f * h1, 1.0f - y));
        } else if (cls == kClassHeadShoulder || cls == kClassPed) {
            if (cls == kClassHeadShoulder) {
                hs.x = t.x, hs.y = t.y, hs.w = t.w, hs.h = t.h;
            }
            // The tracked box stays as the target box. The output flag is 0 in each mode here,
            // unlike the lone-face case above, which passes mode2Flag.
            mark_part(t, 0);
            p.flags |= HMS_PART_FACE;
            p.face.count = 1;
            box_from(face, m.x, m.y, m.w, m.h, m.confidence);
        }
        return HMS_OK;
    }
    // The track's class disagrees with the matched target about it being a two-wheeler, a
    // three-wheeler or a person. The target keeps its type and takes the input box of this frame
    // instead of the tracked one.
    const bool wheelerSwap =
        (type == HMS_TYPE_TWO_WHEELER && cls == kClassThree) || (type == HMS_TYPE_THREE_WHEELER && cls == kClassTwo) ||
        ((type == HMS_TYPE_PEDESTRIAN || type == HMS_TYPE_HUMAN) && (cls == kClassTwo || cls == kClassThree));
    if (wheelerSwap) {
        set_box(t, m.x, m.y, m.w, m.h);
    }
    return HMS_OK;
}

void zero_counts(HMS_TARGET_PARTS& p)
{
    // Zero counts are enough for loops bounded by them to skip boxes left in this slot by an
    // earlier frame.
    p.face.count = p.class5.count = p.headShoulder.count = p.body.count = p.twoWheeler.count = 0;
    p.plates.count = 0;
}

// Whether the detection made from input target m this frame carried a threshold's sign: the
// target's own confidence stays positive below its threshold.
bool below_threshold(const HMS_MOT_HANDLE& h, int32_t m)
{
    // Searches by sourceRef because skipped targets shift the detection indices. Each input target
    // makes at most one detection, so the first hit decides; no hit means not below. h.detCount
    // must already belong to this frame.
    for (int32_t k = 0; k < h.detCount; ++k) {
        if (h.dets[k].sourceRef == m) {
            return h.dets[k].confidence < 0;
        }
    }
    return false;
}

// Steps 6 and 7: tracks back into targets.
int32_t build_targets(HMS_MOT_HANDLE& h, const VCA_TARGET_LIST* in, int32_t trackCount)
{
    const float W = static_cast<float>(h.width), H = static_cast<float>(h.height);
    const int32_t inCount = in == nullptr || in->targets == nullptr ? 0 : static_cast<int32_t>(in->count);
    for (int32_t j = 0; j < trackCount && j < h.maxTargets; ++j) {
        const VCA_MOT_TRACK& tr = h.tracks[j];
        VCA_TARGET& t = h.out->targets[j];
        std::memset(&t, 0, sizeof(t));
        const int32_t m = tr.detSourceRef;
        // A negative or out-of-range reference means the track has no detection this frame. It is
        // still output, with valid 0, confidence 0 and a type taken from its class.
        const bool matched = m >= 0 && m < inCount;
        t.valid = matched ? 1 : 0;
        t.id = tr.trackId;
        t.reserved0[0] = static_cast<uint32_t>(tr.moved);
        t.reserved0[1] = 1;
        t.subType = static_cast<uint32_t>(tr.detId);
        t.reserved2 = static_cast<uint8_t>(tr.state);
        t.confidence = matched ? in->targets[m].confidence : 0;
        // Clearing reserved0[0] also steers the target past the copy restoration below, so a
        // detection under its threshold is output without parts. The named scene code is exempt.
        if (h.sceneCode != HMS_SCENE_14030000 && matched && below_threshold(h, m)) {
            t.reserved0[0] = 0;
        }
        // The tracker's box may reach outside the frame. Clamping the corner first and limiting
        // the size to what is left keeps the box inside: at 1920 wide, x 1800 with width 200 gives
        // 0.9375 and 0.0625.
        const float x = std::clamp(static_cast<float>(tr.x) / W, 0.0f, 1.0f);
        const float y = std::clamp(static_cast<float>(tr.y) / H, 0.0f, 1.0f);
        set_box(t, x, y, std::max(std::min(static_cast<float>(tr.width) / W, 1.0f - x), 0.0f),
                std::max(std::min(static_cast<float>(tr.height) / H, 1.0f - y), 0.0f));
        HMS_TARGET_PARTS& parts = h.parts[j];
        t.part = &parts;
        const HMS_MOT_TAGGED_PARTS* copy = matched ? copy_from_word(h, tr.detUser[0]) : nullptr;
        // The original type and parts come back only for a matched track with a nonzero
        // reserved0[0] and a valid copy word. The conversions may then change reserved0[0] again.
        if (t.reserved0[0] != 0 && copy != nullptr) {
            t.type = copy->type;
            parts = copy->parts;
            if (!counts_equal(parts)) {
                return HMS_ERR_VALUE;
            }
            const int32_t rc = convert_parts(h, t, parts, tr.classCode, in->targets[m]);
            if (rc != HMS_OK) {
                return rc;
            }
        } else {
            t.type = type_of_class(tr.classCode);
            zero_counts(parts);
        }
        // This comes last because convert_parts compares the types as the input gave them.
        t.type = HMS_TRK_main_type_cvt(t.type);
    }
    return HMS_OK;
}

} // namespace

extern "C" {

int32_t VEZHMS_MOT_GetMemSize(const HMS_MOT_CREATE_PARAM* param, MEM_TAB* tab)
{
    if (param == nullptr || tab == nullptr) {
        return HMS_ERR_NULL;
    }
    int32_t rc = check_param(param);
    if (rc != HMS_OK) {
        return rc;
    }
    const VCA_MOT_PARAM tp = tracker_param(param);
    VCA_MOT_MEM_TAB mt{};
    if ((rc = VCA_MOT_GetMemSize(&tp, &mt)) != VCA_MOT_OK) {
        return rc;
    }
    const int64_t M = param->maxTargets;
    // Must stay in step with the allocations in VEZHMS_MOT_Create: a block added there needs a
    // term here. The handle and the output list header have no term of their own, so they depend
    // on the reserve.
    int64_t size = kPerTarget * M + align128(mt.entry[0].size) + align128(mt.entry[1].size) +
                   align128(int64_t{sizeof(VCA_TARGET)} * M) + align128(int64_t{sizeof(HMS_TARGET_PARTS)} * M) +
                   align128(int64_t{sizeof(VCA_MOT_DET)} * M) + align128(int64_t{sizeof(HMS_MOT_TAGGED_PARTS)} * M) +
                   align128(int64_t{sizeof(VCA_MOT_TRACK)} * M) + kWrapperReserve;
#if UINTPTR_MAX != 0xFFFFFFFF
    size += 4096 + 128 * M; // wider pointers: larger sub-detections and records
#endif
    tab->size = static_cast<uint32_t>(size);
    tab->alignment = 128;
    tab->base = nullptr;
    return HMS_OK;
}

int32_t VEZHMS_MOT_Create(const HMS_MOT_CREATE_PARAM* param, MEM_TAB* tab, HMS_MOT_HANDLE** handle)
{
    if (param == nullptr || tab == nullptr || handle == nullptr || tab->base == nullptr) {
        return HMS_ERR_NULL;
    }
    int32_t rc = check_param(param);
    if (rc != HMS_OK) {
        return rc;
    }
    // Checks the alignment that VEZHMS_MOT_GetMemSize reported, so the same table should be passed
    // on with its base filled in.
    if (tab->alignment != 128) {
        return HMS_ERR_SIZE;
    }
    // Only creation refuses a zero rate; the size query accepts it.
    if (param->rate == 0) {
        return HMS_ERR_VALUE;
    }
    const int32_t M = param->maxTargets;
    TRK_COM_BUF buf;
    // The handle, its arrays and the tracker's memory are all carved from the caller's block, so
    // that block must stay in place for as long as the handle is used.
    HMS_COM_buffer_init(&buf, tab->base, tab->size);
    auto* h = static_cast<HMS_MOT_HANDLE*>(HMS_COM_alloc_buffer(&buf, sizeof(HMS_MOT_HANDLE)));
    if (h == nullptr) {
        return HMS_ERR_SIZE;
    }
    h->sceneCode = param->sceneCode;
    h->width = param->width;
    h->height = param->height;
    h->maxTargets = param->maxTargets;
    h->mode = param->mode;
    h->flag = param->flag;
    h->out = static_cast<VCA_TARGET_LIST*>(HMS_COM_alloc_buffer(&buf, sizeof(VCA_TARGET_LIST)));
    auto* targets = static_cast<VCA_TARGET*>(HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(sizeof(VCA_TARGET)) * M));
    h->parts =
        static_cast<HMS_TARGET_PARTS*>(HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(sizeof(HMS_TARGET_PARTS)) * M));
    h->dets = static_cast<VCA_MOT_DET*>(HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(sizeof(VCA_MOT_DET)) * M));
    if (h->out == nullptr || targets == nullptr || h->parts == nullptr || h->dets == nullptr) {
        return HMS_ERR_SIZE;
    }
    h->out->targets = targets;
    static_assert(sizeof(VCA_MOT_DET_PART) * VCA_MOT_MAX_PARTS <= kSubDetBuffer || UINTPTR_MAX != 0xFFFFFFFF,
                  "sub-detections fit their buffer");
    for (int32_t i = 0; i < M; ++i) {
        // Assigned once for the life of the handle. Anything that clears a detection must preserve
        // this pointer, as build_detections does.
        h->dets[i].parts = static_cast<VCA_MOT_DET_PART*>(
            HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(sizeof(VCA_MOT_DET_PART)) * VCA_MOT_MAX_PARTS));
        if (h->dets[i].parts == nullptr) {
            return HMS_ERR_SIZE;
        }
    }
    h->copies = static_cast<HMS_MOT_TAGGED_PARTS*>(
        HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(sizeof(HMS_MOT_TAGGED_PARTS)) * M));
    h->tracks =
        static_cast<VCA_MOT_TRACK*>(HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(sizeof(VCA_MOT_TRACK)) * M));
    if (h->copies == nullptr || h->tracks == nullptr) {
        return HMS_ERR_SIZE;
    }
    const VCA_MOT_PARAM tp = tracker_param(param);
    VCA_MOT_MEM_TAB mt{};
    if ((rc = VCA_MOT_GetMemSize(&tp, &mt)) != VCA_MOT_OK) {
        return rc;
    }
    for (int e = 0; e < 2; ++e) {
        // An empty entry gets no block, so that it cannot be mistaken for a buffer that has run
        // out.
        if (mt.entry[e].size == 0) {
            continue;
        }
        mt.entry[e].base = HMS_COM_alloc_buffer(&buf, static_cast<int32_t>(mt.entry[e].size));
        if (mt.entry[e].base == nullptr) {
            return HMS_ERR_SIZE;
        }
    }
    if ((rc = VCA_MOT_Create(&tp, &mt, &h->tracker)) != VCA_MOT_OK) {
        return rc;
    }
    VCA_MOT_LABEL_CFG labels{};
    static constexpr int32_t kClasses[] = {kClassVehicle, kClassPed,          kClassTwo, kClassThree,
                                           kClassFace,    kClassHeadShoulder, kClassBlob};
    // Runs parallel to kClasses: vehicles are group 0, people, their parts and wheelers group 1,
    // blobs group 2. Keep both tables in the same order.
    static constexpr uint8_t kGroups[] = {0, 1, 1, 1, 1, 1, 2};
    // Blob stands last in the table so that modes other than 3 can leave it out, and its group
    // with it, by using the first six entries.
    const int32_t classes = param->mode == 3 ? 7 : 6;
    for (int32_t k = 0; k < classes; ++k) {
        labels.classCode[k] = kClasses[k];
        labels.group[k] = kGroups[k];
    }
    labels.classCount = classes;
    labels.groupCount = param->mode == 3 ? 3 : 2;
    labels.groupsGiven = 1;
    int32_t flowRuns = 256, keep = 0;
    // The caller's handle is written only after these settings succeed; on an error it keeps its
    // old value.
    if ((rc = VCA_MOT_SetConfig(h->tracker, VCA_MOT_CFG_LABELS, &labels, sizeof(labels))) != VCA_MOT_OK ||
        (rc = VCA_MOT_SetConfig(h->tracker, VCA_MOT_CFG_FLOW_RUNS, &flowRuns, 4)) != VCA_MOT_OK ||
        (rc = VCA_MOT_SetConfig(h->tracker, VCA_MOT_CFG_KEEP, &keep, 4)) != VCA_MOT_OK) {
        return rc;
    }
    *handle = h;
    return HMS_OK;
}

int32_t HMS_check_frame_copy(const VCA_TARGET_LIST* list, VCA_MOT_IMAGE* image)
{
    uint8_t copy = 0;
    // Looks at the raw input list, before build_detections filters it, so a target that is later
    // skipped can still set the mark.
    const int32_t n = list == nullptr || list->targets == nullptr ? 0 : static_cast<int32_t>(list->count);
    for (int32_t i = 0; i < n && copy == 0; ++i) {
        const VCA_TARGET& t = list->targets[i];
        // One negative confidence on a target or on a valid part box is enough. This is the sign
        // as received, not the threshold sign that signed_confidence adds.
        if (t.confidence < 0) {
            copy = 1;
            break;
        }
        const auto* p = static_cast<const HMS_TARGET_PARTS*>(t.part);
        if (p == nullptr) {
            continue;
        }
        for (const HMS_PART_GROUP* g : {&p->face, &p->class5, &p->headShoulder, &p->body, &p->twoWheeler}) {
            for (int32_t k = 0; k < g->count && k < HMS_PART_GROUP_BOXES; ++k) {
                if (g->box[k].valid == 1 && g->box[k].confidence < 0) {
                    copy = 1;
                }
            }
        }
    }
    image->frameCopy = copy;
    return copy;
}

int32_t VEZHMS_MOT_Process(HMS_MOT_HANDLE* h, const uint32_t* params, const VCA_IMAGE* image, HMS_MOT_PROC_PARAM* proc,
                           int32_t /*procSize*/, VCA_TARGET_LIST* out, int32_t /*outSize*/)
{
    if (h == nullptr || image == nullptr || proc == nullptr || out == nullptr || params == nullptr) {
        return HMS_ERR_NULL;
    }
    int32_t v = 0;
    // Reading the whole key range up front turns a bad parameter set into an error before the
    // tracker is touched, and lets param_of ignore return codes later.
    for (uint32_t key = 5; key <= 13; ++key) {
        const int32_t rc = HMS_CFG_get_param(params, key, &v);
        if (rc != HMS_OK) {
            return rc;
        }
    }
    int32_t descType = 0;
    int32_t rc = HMS_CFG_get_param(params, HMS_KEY_TRACKER_MODE, &descType);
    if (rc != HMS_OK) {
        return rc;
    }
    // The tracker takes its settings through a pointer to four bytes, hence the local 32-bit
    // copies. They are applied on each call, so a change in proc takes effect with this frame.
    int32_t outputValue = static_cast<int32_t>(proc->outputValue);
    int32_t sensitivity = static_cast<int32_t>(proc->sensitivityValue);
    if ((rc = VCA_MOT_SetConfig(h->tracker, VCA_MOT_CFG_OUTPUT, &outputValue, 4)) != VCA_MOT_OK ||
        (rc = VCA_MOT_SetConfig(h->tracker, VCA_MOT_CFG_SENSITIVITY, &sensitivity, 4)) != VCA_MOT_OK ||
        (rc = VCA_MOT_SetConfig(h->tracker, VCA_MOT_CFG_DESCRIPTORS, &descType, 4)) != VCA_MOT_OK) {
        return rc;
    }
    VCA_MOT_IMAGE img{};
    img.width = image->width;
    img.height = image->height;
    img.plane[0] = image->luma;
    img.plane[1] = image->chroma;
    img.plane[2] = image->third;
    img.kind = 2;
    img.rateHint = static_cast<int32_t>(image->kind);
    img.frameCount = image->frameNum;
    img.timeMs = image->timeStamp;
    // The frame number fills both frameCount and frameNo.
    img.frameNo = static_cast<int32_t>(image->frameNum);
    HMS_check_frame_copy(proc->list, &img);
    const int32_t count = build_detections(*h, params, proc->list, descType);
    if (count < 0) {
        return count;
    }
    VCA_MOT_DET_LIST dets{};
    dets.stamp = 1;
    dets.det = h->dets;
    dets.count = count;
    // Must be set before build_targets runs, since below_threshold searches only this many
    // detections. A count of 0 is still passed on, so the tracker also receives frames without
    // detections.
    h->detCount = count;
    VCA_MOT_OUTPUT mo{};
    mo.track = h->tracks;
    if ((rc = VCA_MOT_Process(h->tracker, &img, &dets, sizeof(dets), &mo, sizeof(mo))) != VCA_MOT_OK) {
        return rc;
    }
    // The output arrays hold maxTargets entries, so the reported count is limited before it is
    // used as a loop bound and handed to the caller.
    const int32_t tracks = std::clamp(mo.count, 0, static_cast<int32_t>(h->maxTargets));
    if ((rc = build_targets(*h, proc->list, tracks)) != HMS_OK) {
        return rc;
    }
    h->out->count = static_cast<uint32_t>(tracks);
    out->count = h->out->count;
    // The caller gets a pointer to the handle's own array, whose part pointers also lead into the
    // handle. The next call overwrites both, so copy whatever must last longer.
    out->targets = h->out->targets;
    return rc;
}

int32_t VEZHMS_MOT_SetConfig(HMS_MOT_HANDLE* handle, int32_t type)
{
    if (handle == nullptr) {
        return HMS_ERR_NULL;
    }
    if (type != HMS_MOT_SETCFG_RESTART) {
        return HMS_ERR_VALUE;
    }
    // Clears the output part records as well, so targets from an earlier result lose their parts
    // at once. Detections and copies are left alone, because the next frame rewrites the slots it
    // uses.
    std::memset(handle->parts, 0, sizeof(HMS_TARGET_PARTS) * handle->maxTargets);
    return VCA_MOT_SubFunction(handle->tracker, VCA_MOT_SUB_RESET, nullptr, 0, nullptr, 0);
}

int32_t VEZHMS_MOT_GetConfig(void)
{
    return 1;
}

VCA_MOT_HANDLE* HMS_MOT_tracker(HMS_MOT_HANDLE* handle)
{
    // The pointer is borrowed: the tracker lives in memory carved from the wrapper's block and
    // must not be used after that block is gone.
    return handle == nullptr ? nullptr : handle->tracker;
}

} // extern "C"
