// The face tracker core's outside records, as the capture plugin passes them on: a face rule
// list, a shield list, a configuration type with its value, a label configuration, or a frame
// of pixel detections (several frames per input), on a core of 320 x 240. The first byte picks
// the record; the rest fills it (missing bytes are zero).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fd_mot.h"
#include "fd_rule.h"
#include "fuzz_input.h"

namespace {

struct Tracker {
    std::vector<uint8_t> storage;
    FD_MOT_HANDLE* h = nullptr;

    Tracker()
    {
        const FD_MOT_PARAM p{9, 120, 320, 240, 0};
        VEZ_TRACK_MEM_TAB tab;
        if (VCA_MOT_GetMemSize(&p, &tab) != 1)
            std::abort();
        storage.resize(tab.entry[0].size + 128);
        const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
        tab.entry[0].base = reinterpret_cast<void*>((at + 127) / 128 * 128);
        if (VCA_MOT_Create(&p, &tab, &h) != 1)
            std::abort();
        const float thresholds[5] = {0.8f, 0.72f, 0.64f, 0.56f, 0.48f};
        h->f.paramCount = 5;
        std::memcpy(h->f.modelParam, thresholds, sizeof thresholds);
        if (FD_MOT_SetConfig(h, FD_MOT_CFG_FACE_DEFAULTS, nullptr, 0) != 1)
            std::abort();
    }
};

template <typename T>
std::unique_ptr<T> recordFrom(std::span<const uint8_t> bytes)
{
    auto record = std::make_unique<T>();
    std::memset(record.get(), 0, sizeof(T));
    std::memcpy(record.get(), bytes.data(), std::min(bytes.size(), sizeof(T)));
    return record;
}

// Frames of detections: per frame a count byte, then per detection x, y, w, h (two bytes
// each, signed), a class byte (0: the face class) and a confidence byte (/ 255).
void frames(FD_MOT_HANDLE* h, fuzzinput::Input& in)
{
    FD_MOT_TRACK tracks[FD_MOT_MAX_OBJECTS];
    while (!in.rest().empty()) {
        const int count = static_cast<int>(in.take8() % (FD_MOT_MAX_DETS + 1));
        FD_MOT_DET dets[FD_MOT_MAX_DETS] = {};
        for (int i = 0; i < count; ++i) {
            dets[i].x = static_cast<int16_t>(in.take16());
            dets[i].y = static_cast<int16_t>(in.take16());
            dets[i].w = static_cast<int16_t>(in.take16());
            dets[i].h = static_cast<int16_t>(in.take16());
            const uint32_t cls = in.take8();
            dets[i].cls = cls == 0 ? FD_MOT_CLASS_FACE : static_cast<int32_t>(cls);
            dets[i].index = i;
            dets[i].confidence = static_cast<float>(in.take8()) / 255.0f;
        }
        const uint32_t size = in.take8();
        FD_MOT_FRAME frame{};
        frame.width = size & 1 ? 320 : 160 + static_cast<int32_t>(size);
        frame.height = size & 2 ? 240 : 100 + static_cast<int32_t>(size);
        frame.kind = 2;
        FD_MOT_DET_LIST list{};
        list.det = dets;
        list.count = count;
        FD_MOT_OUTPUT out{};
        out.track = tracks;
        VCA_MOT_Process(h, &frame, &list, sizeof list, &out, sizeof out);
        if (out.count < 0 || out.count > h->f.trackNum)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tracker tracker;
    fuzzinput::Input in(data, size);
    const uint32_t kind = in.take8() % 6;
    switch (kind) {
    case 0:
        FD_MOT_SetConfig(tracker.h, FD_MOT_CFG_RULES, recordFrom<FD_RULE_LIST>(in.rest()).get(), sizeof(FD_RULE_LIST));
        break;
    case 1:
        FD_MOT_SetConfig(tracker.h, FD_MOT_CFG_SHIELDS, recordFrom<VCA_SHIELD_LIST_4>(in.rest()).get(),
                         sizeof(VCA_SHIELD_LIST_4));
        break;
    case 2: {
        const uint32_t type = in.take8();
        const auto value = recordFrom<int32_t>(in.rest());
        FD_MOT_SetConfig(tracker.h, type, value.get(), 4);
        break;
    }
    case 3:
        FD_MOT_SetConfig(tracker.h, FD_MOT_CFG_LABELS, recordFrom<FD_MOT_LABEL_CFG>(in.rest()).get(),
                         sizeof(FD_MOT_LABEL_CFG));
        break;
    case 4:
        VCA_MOT_SubFunction(tracker.h, FD_MOT_SUB_CLEAR);
        FD_MOT_SetConfig(tracker.h, FD_MOT_CFG_FACE_DEFAULTS, nullptr, 0);
        break;
    default:
        frames(tracker.h, in);
        break;
    }
    return 0;
}
