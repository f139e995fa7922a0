// Test support of the rule engine: an engine made as the tracking module makes it (192x112
// image, pitches 256, analysis 960x544, rate 12), frames with their luma and foreground, rule
// builders, and the classification answers the plugin would give.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ravuro.h"

namespace pedtest {

// Builds a rule engine in caller-owned memory and feeds it one synthetic frame at a time. The
// helpers fill creation parameters and rules, and the Engine class obtains the engine's memory,
// keeps the frame buffers and passes targets in and results out. A test checks create_rc(), sets
// rules, then for each frame clears and adds targets, draws into the buffers and calls process().
// The output stays readable until the next process() overwrites it.
struct AlignedBlock {
    std::vector<uint8_t> storage;
    void* base = nullptr;
    explicit AlignedBlock(size_t size) : storage(size + 128)
    {
        // Rounds up to the next multiple of 128, which the 128 spare bytes leave room for: an
        // address of 4097 becomes 33 * 128 = 4224.
        uintptr_t p = reinterpret_cast<uintptr_t>(storage.data());
        base = reinterpret_cast<void*>((p + 127) / 128 * 128);
    }
};

inline PED_CREATE_PARAM plugin_create_param(uint16_t width = 192, uint16_t height = 112, uint32_t features = 0)
{
    PED_CREATE_PARAM p{};
    p.image.kind = 12;
    p.image.width = width;
    p.image.height = height;
    p.image.lumaPitch = p.image.chromaPitch = width > 256 ? width : 256;
    p.image.format = VCA_IMAGE_FORMAT_NV12;
    p.analysis_width = 960;
    p.analysis_height = 544;
    p.feature_length = features;
    return p;
}

inline PED_RULE polygon_rule(uint8_t id, uint32_t event, std::vector<PED_POINT_F> pts)
{
    PED_RULE r{};
    r.ID = id;
    r.enable = 1;
    // Two points make a line, rule type 0; any other count gives type 1.
    r.rule_type = pts.size() == 2 ? 0 : 1;
    r.event_type = event;
    r.update_rule = 1;
    r.sensitivity = 50;
    r.polygon.vertex_num = uint32_t(pts.size());
    for (size_t i = 0; i < pts.size() && i < PED_MAX_VERTICES; ++i)
        r.polygon.point[i] = pts[i];
    return r;
}

inline std::vector<PED_POINT_F> box_points(float x0, float y0, float x1, float y1)
{
    // The corners run round the box, so consecutive points form its edges and no edges cross.
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// One engine with its block, its frame buffers and its last output.
class Engine {
public:
    explicit Engine(PED_CREATE_PARAM param = plugin_create_param()) : param_(param)
    {
        MEM_TAB tab[3] = {};
        // The first call reports the sizes, and the second builds the engine in the block handed
        // over in tab[0]. If the first fails, handle, input and output stay null, so create_rc()
        // must be checked before any other use.
        rc_ = RAVURO_GetMemSize(&param_, tab);
        if (rc_ != PED_OK)
            return;
        block_ = std::make_unique<AlignedBlock>(tab[0].size);
        tab[0].base = block_->base;
        rc_ = RAVURO_Create(&param_, tab, &handle_);
        set_frame_size(param.image.width, param.image.height);
        out_ = std::make_unique<PED_PROC_OUTPUT>();
        in_ = std::make_unique<PED_PROC_INPUT>();
    }
    int create_rc() const { return rc_; }
    void* handle() const { return handle_; }

    void set_frame_size(uint16_t width, uint16_t height)
    {
        width_ = width;
        height_ = height;
        // NV12 needs half as much chroma as luma: 192x112 gives 21504 + 10752 = 32256 bytes, while
        // the mask has one byte per pixel. Pointers taken from luma() or foreground() before this
        // call may no longer be valid.
        luma_.assign(size_t(width) * height * 3 / 2, 100);
        fg_.assign(size_t(width) * height, 0);
    }
    uint8_t* luma() { return luma_.data(); }
    uint8_t* foreground() { return fg_.data(); }
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }

    int set_rules(std::vector<PED_RULE> rules, int count = -1)
    {
        auto list = std::make_unique<PED_RULE_LIST_EX>();
        std::memset(list.get(), 0, sizeof(*list));
        for (size_t i = 0; i < rules.size(); ++i)
            list->rule[i] = rules[i];
        // A count of zero or more replaces the real list size, so a test can announce a different
        // number of rules than it supplies.
        list->count = count < 0 ? uint32_t(rules.size()) : uint32_t(count);
        return RAVURO_SetConfig(handle_, PED_SET_RULES_EX, list.get(), sizeof(*list));
    }

    // Targets of the frame: the confirmed flag, id, type code, rectangle and confidence.
    void clear_targets() { std::memset(in_.get(), 0, sizeof(PED_PROC_INPUT)); }
    // The returned reference points into the input itself, so a caller can still change fields
    // before process(). Targets pile up over frames unless clear_targets() runs in between.
    PED_TARGET& add_target(int32_t id, PED_RECT_F rect, uint32_t type = 64, int32_t confidence = 900)
    {
        PED_TARGET& t = in_->targets.target[in_->targets.count++];
        t = {};
        t.confirmed = 1;
        t.ID = id;
        t.type = type;
        t.rect = rect;
        t.confidence = confidence;
        return t;
    }
    PED_PROC_INPUT& input() { return *in_; }
    PED_PROC_OUTPUT& output() { return *out_; }
    // When false, process() passes a null mask but still gives its width and height.
    bool with_foreground = true;

    int process()
    {
        ++frame_;
        // The image is rebuilt on each call, so changes made through image() beforehand are lost.
        image_ = {};
        image_.kind = 12;
        image_.frameNum = frame_;
        // Time advances by 83 per frame: frame 1 gets 1083, frame 2 gets 1166.
        image_.timeStamp = 1000 + frame_ * 83;
        image_.width = width_;
        image_.height = height_;
        image_.lumaPitch = image_.chromaPitch = width_;
        image_.format = VCA_IMAGE_FORMAT_NV12;
        image_.luma = luma_.data();
        image_.chroma = image_.third = luma_.data() + size_t(width_) * height_;
        source_ = image_;
        source_ptr_ = &source_;
        // clear_targets() zeroes the whole input, these pointers included, so they are set again
        // for each frame. The engine gets a pointer to a pointer, hence the member source_ptr_.
        in_->src_image = &source_ptr_;
        in_->fg_mask = with_foreground ? fg_.data() : nullptr;
        in_->fg_width = width_;
        in_->fg_height = height_;
        return RAVURO_Process(handle_, &image_, in_.get(), sizeof(PED_PROC_INPUT), out_.get(), sizeof(PED_PROC_OUTPUT));
    }
    VCA_IMAGE& image() { return image_; }
    uint32_t frame() const { return frame_; }

    // The plugin's answer to a classification request: raw class and confidence.
    int answer(int32_t object_id, int32_t raw_class, float confidence = 0.9f)
    {
        auto r = std::make_unique<PED_CLS_RESULT>();
        std::memset(r.get(), 0, sizeof(*r));
        r->count = 1;
        r->target_ID = object_id;
        r->entries = 8;
        r->confidence[0] = confidence;
        r->cls[0] = raw_class;
        return RAVURO_SubFunction(handle_, PED_SUB_CLS_RESULT, r.get(), 0, sizeof(*r), 0);
    }

private:
    PED_CREATE_PARAM param_;
    int rc_ = 0;
    void* handle_ = nullptr;
    // Holds the memory that handle_ lives in, so it must last as long as the handle is used.
    std::unique_ptr<AlignedBlock> block_;
    std::unique_ptr<PED_PROC_OUTPUT> out_;
    std::unique_ptr<PED_PROC_INPUT> in_;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> fg_;
    uint16_t width_ = 0, height_ = 0;
    uint32_t frame_ = 0;
    VCA_IMAGE image_{};
    VCA_IMAGE source_{};
    VCA_IMAGE* source_ptr_ = nullptr;
};

} // namespace pedtest
