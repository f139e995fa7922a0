// The scene renderer and mode-1 run shared by scene_replay and the tests. The renderer must
// draw exactly what vca/scene/testdata/make_scenes.py draws: integer arithmetic only, one
// xorshift32 generator for background and noise, one per rectangle for its texture.
#include "scene_replay_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hms_testing.h"

namespace scene {

namespace {

// Side of the square background tiles in pixels. Changing it changes the number of generator draws
// and with it every rendered pixel.
constexpr int kBlock = 8;

// Pixel span [a, b) of a normalised interval on n pixels.
void span(double pos, double len, int n, int& a, int& b)
{
    // Both ends are truncated separately, so the width isn't simply len * n: on 10 pixels,
    // position 0.05 and length 0.06 give [0, 1), although 0.06 * 10 truncates to 0. The ends may
    // lie outside the image; callers clip.
    a = static_cast<int>(pos * n);
    b = static_cast<int>((pos + len) * n);
    (void)n;
}

} // namespace

// Advances the caller's state and returns it, so the order of calls is part of the rendered
// result. A state of 0 would stay 0 forever, which is why load refuses zero seeds.
uint32_t xorshift32(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The common reflected CRC-32, one bit at a time and without a table. Empty input gives 0.
uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial
            // is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Reads a scene line by line, the first word choosing the kind of line. Lines with an unknown
// first word are ignored, while a known one with bad values ends the load with the path and line
// number in error. Frames are appended to out, so pass a fresh Scene; after a failure it holds
// whatever was read before.
bool load(const std::string& path, Scene& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open scene " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream ls(line);
        std::string word;
        if (!(ls >> word) || word[0] == '#') {
            continue;
        }
        bool ok = true;
        if (word == "size") {
            ok = static_cast<bool>(ls >> out.width >> out.height) && out.width > 2 && out.height > 2 &&
                 out.width <= 4096 && out.height <= 4096;
        } else if (word == "seed") {
            ok = static_cast<bool>(ls >> out.seed) && out.seed != 0;
        } else if (word == "f") {
            int index = 0;
            int count = 0;
            // The index must equal the number of frames read so far, so frames are listed from 0
            // without gaps or repeats.
            ok = static_cast<bool>(ls >> index >> count) && index == static_cast<int>(out.frames.size()) &&
                 count >= 0 && count <= 16;
            std::vector<Rect> rects;
            // Testing ok in the loop condition stops at the first bad rectangle. The partly filled
            // frame is still appended below, but the load then fails.
            for (int k = 0; ok && k < count; ++k) {
                Rect r{};
                ok = static_cast<bool>(ls >> r.x >> r.y >> r.w >> r.h >> r.grey >> r.texSeed) && r.texSeed != 0;
                rects.push_back(r);
            }
            out.frames.push_back(rects);
            // Adds an empty detection list for each frame, so detections[i] always belongs to
            // frames[i] and the "d" lines that follow go to the latest frame.
            out.detections.emplace_back();
        } else if (word == "d") {
            Detection d{};
            // A "d" line before the first "f" line has no frame to belong to and is refused.
            ok = !out.detections.empty() &&
                 static_cast<bool>(ls >> d.type >> d.x >> d.y >> d.w >> d.h >> d.confidence >> d.tag);
            if (ok) {
                out.detections.back().push_back(d);
            }
        }
        if (!ok) {
            error = path + ":" + std::to_string(lineNo) + ": malformed line";
            return false;
        }
    }
    if (out.width == 0 || out.frames.empty()) {
        error = path + ": no size or no frames";
        return false;
    }
    return true;
}

// Reads "crc FRAME HEX" and "mog2 FRAME IOU" entries. CRC values keep their file order as pairs,
// while IoU values are stored by frame number.
bool load_expect(const std::string& path, Expect& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string word;
    while (in >> word) {
        int frame = 0;
        if (word == "crc") {
            std::string hex;
            in >> frame >> hex;
            out.crc.emplace_back(frame, static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16)));
        } else if (word == "mog2") {
            double iou = 0;
            in >> frame >> iou;
            // Bounds the frame number before it sizes the vector; entries outside the range are
            // dropped without an error.
            if (frame >= 0 && frame < 100000) {
                if (static_cast<int>(out.mog2Iou.size()) <= frame) {
                    // Frames without an entry hold -1, which no real IoU can be, so they can be
                    // told apart from a true 0.
                    out.mog2Iou.resize(frame + 1, -1.0);
                }
                out.mog2Iou[frame] = iou;
            }
        } else {
            // Drops the rest of an unknown line. word serves only as scratch space, since the loop
            // reads the next one into it.
            std::getline(in, word);
        }
    }
    return true;
}

// Draws one value per tile and then one per pixel, row by row. state_ isn't reset afterwards: the
// noise in next goes on from here, so an extra or missing draw would change all frames.
Renderer::Renderer(const Scene& s) : scene_(s), state_(s.seed)
{
    // Rounds up so that a cut-off tile at the right or bottom edge has a level too: a width of 100
    // needs 13 tiles.
    const int bw = (s.width + kBlock - 1) / kBlock;
    const int bh = (s.height + kBlock - 1) / kBlock;
    std::vector<int> level(static_cast<size_t>(bw) * bh);
    for (int& l : level) {
        l = 50 + static_cast<int>(xorshift32(state_) % 100);
    }
    background_.resize(static_cast<size_t>(s.width) * s.height);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            // The tile level is 50 to 149 and the offset -8 to 7, so v stays within 42 to 156 and
            // fits a byte without clamping.
            const int v = level[(y / kBlock) * bw + x / kBlock] + static_cast<int>((xorshift32(state_) >> 3) & 15) - 8;
            background_[y * s.width + x] = static_cast<uint8_t>(v);
        }
    }
}

// Renders the next frame as NV12: background, then the rectangles in list order with later ones on
// top, then noise over everything. Frames must be taken in sequence because the noise state
// carries over. Past the last scripted frame it still renders, with background and noise only.
void Renderer::next(std::vector<uint8_t>& nv12)
{
    const int W = scene_.width;
    const int H = scene_.height;
    std::vector<int> y(background_.begin(), background_.end());
    if (frame_ < static_cast<int>(scene_.frames.size())) {
        for (const Rect& r : scene_.frames[frame_]) {
            int x0, x1, y0, y1;
            span(r.x, r.w, W, x0, x1);
            span(r.y, r.h, H, y0, y1);
            // Restarting from the rectangle's own seed in each frame gives the same texture again,
            // so the pattern moves with the rectangle as long as its pixel size stays the same.
            uint32_t tex = r.texSeed;
            for (int py = y0; py < y1; ++py) {
                for (int px = x0; px < x1; ++px) {
                    // The draw comes before the clipping test on purpose: pixels outside the image
                    // use up a value too, so the visible part keeps its texture when a rectangle
                    // is partly out of view.
                    const int v = r.grey + static_cast<int>((xorshift32(tex) >> 8) & 31) - 16;
                    if (px >= 0 && px < W && py >= 0 && py < H) {
                        y[py * W + px] = v;
                    }
                }
            }
        }
    }
    // Fills the luma and chroma planes with 128. The loop below overwrites only the luma, which
    // leaves the chroma neutral grey.
    nv12.assign(static_cast<size_t>(W) * H * 3 / 2, 128);
    for (int i = 0; i < W * H; ++i) {
        const uint32_t r = xorshift32(state_);
        const int sum = static_cast<int>((r & 255) + ((r >> 8) & 255) + ((r >> 16) & 255) + (r >> 24));
        // The sum of four random bytes runs from 0 to 1020 around 510, giving roughly bell-shaped
        // noise from -11 to 10. The shift rounds down and not towards zero: a sum of 509 gives -83
        // >> 12 = -1, while 511 gives 0.
        const int noise = ((sum - 510) * 83) >> 12;
        nv12[i] = static_cast<uint8_t>(std::min(255, std::max(0, y[i] + noise)));
    }
    ++frame_;
}

// Marks the pixels that next draws rectangles on, using the same span so that both agree to the
// pixel. It can clip in the loop bounds because no random draws depend on the skipped pixels. A
// frame number out of range gives an empty mask.
std::vector<uint8_t> rect_mask(const Scene& s, int frame)
{
    std::vector<uint8_t> m(static_cast<size_t>(s.width) * s.height, 0);
    if (frame < 0 || frame >= static_cast<int>(s.frames.size())) {
        return m;
    }
    for (const Rect& r : s.frames[frame]) {
        int x0, x1, y0, y1;
        span(r.x, r.w, s.width, x0, x1);
        span(r.y, r.h, s.height, y0, y1);
        for (int py = std::max(y0, 0); py < std::min(y1, s.height); ++py) {
            for (int px = std::max(x0, 0); px < std::min(x1, s.width); ++px) {
                m[py * s.width + px] = 1;
            }
        }
    }
    return m;
}

// Pixels set in both masks divided by pixels set in either: 3 shared out of 6 gives 0.5. Two empty
// masks count as full agreement, which also avoids dividing by zero. mask must hold at least
// truth.size() bytes.
double mask_iou(const uint8_t* mask, const std::vector<uint8_t>& truth)
{
    size_t inter = 0;
    size_t uni = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        const bool a = mask[i] != 0;
        const bool b = truth[i] != 0;
        inter += a && b;
        uni += a || b;
    }
    return uni == 0 ? 1.0 : static_cast<double>(inter) / static_cast<double>(uni);
}

Block::Block(uint32_t n) : size(n)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so 1000 bytes become 1024.
    // The size member keeps the number that was asked for.
    data = std::aligned_alloc(128, (n + 127u) & ~127u);
}

Block::~Block()
{
    std::free(data);
}

// Asks for the memory size first and then creates the instance inside a block that this object
// owns. A failure leaves its code in createCode_, and callers must check that before relying on
// the run.
BgsRun::BgsRun(const Scene& s, uint32_t sceneCode, uint16_t maxTargets) : scene_(s), renderer_(s)
{
    VEZHMS_CREATE_PARAM p{};
    p.mode = HMS_MODE_BGS;
    p.sceneCode = sceneCode;
    p.width = s.width;
    p.height = s.height;
    p.format = 5;
    p.rate = 12;
    p.maxTargets = maxTargets;
    p.fusionMode = 3;
    MEM_TAB tab[3] = {};
    createCode_ = VEZHMS_GetMemSize(&p, tab);
    if (createCode_ != HMS_OK) {
        return;
    }
    block_ = new Block(tab[0].size);
    tab[0].base = block_->data;
    createCode_ = VEZHMS_Create(&p, tab, &handle_);
}

BgsRun::~BgsRun()
{
    // The instance lives in this block, so handle_ is unusable from here on. The block may be null
    // when the size query failed.
    delete block_;
}

// Renders and processes one frame. False means no instance or no frames left. A frame that fails
// in processing still returns true, with its code in rc and no blobs or mask, so the caller's loop
// goes on.
bool BgsRun::step(FrameResult& out)
{
    if (handle_ == nullptr || renderer_.frameIndex() >= static_cast<int>(scene_.frames.size())) {
        return false;
    }
    out = FrameResult{};
    out.frame = renderer_.frameIndex();
    renderer_.next(frame_);
    const int W = scene_.width;
    const int H = scene_.height;
    VCA_IMAGE image{};
    image.kind = 12;
    image.frameNum = static_cast<uint32_t>(out.frame);
    image.timeStamp = static_cast<uint32_t>(out.frame * 40);
    image.width = static_cast<uint16_t>(W);
    image.height = static_cast<uint16_t>(H);
    image.lumaPitch = static_cast<uint32_t>(W);
    image.chromaPitch = static_cast<uint32_t>(W);
    image.format = 5;
    image.luma = frame_.data();
    image.chroma = frame_.data() + W * H;
    image.third = image.chroma;
    HMS_PROC_PARAM param{};
    param.mode = HMS_MODE_BGS;
    HMS_PROC_OUTPUT output{};
    out.state = hms_testing_bgs_state(handle_); // the state this frame runs in
    out.rc = VEZHMS_Process(handle_, &image, &param, sizeof(param), &output, sizeof(output));
    if (out.rc != HMS_OK) {
        return true;
    }
    for (int k = 0; k < static_cast<int32_t>(output.blobTargets.count); ++k) {
        out.blobs.push_back(output.blobTargets.targets[k]);
    }
    // Blobs and mask are copied out, so the result doesn't depend on the buffers behind output
    // once the next frame is processed.
    out.mask.assign(output.fgMask, output.fgMask + static_cast<size_t>(output.maskWidth) * output.maskHeight);
    // The two masks can only be compared at the same size; otherwise iou keeps its initial value.
    if (output.maskWidth == W && output.maskHeight == H) {
        out.iou = mask_iou(out.mask.data(), rect_mask(scene_, out.frame));
    }
    return true;
}

std::string to_json(const FrameResult& r)
{
    std::string s = "{\"frame\":" + std::to_string(r.frame) + ",\"rc\":" + std::to_string(r.rc) +
                    ",\"state\":" + std::to_string(r.state) + ",\"blobs\":[";
    char buf[160];
    for (size_t k = 0; k < r.blobs.size(); ++k) {
        const VCA_TARGET& t = r.blobs[k];
        std::snprintf(buf, sizeof(buf), "%s{\"id\":%d,\"type\":%d,\"x\":%.4f,\"y\":%.4f,\"w\":%.4f,\"h\":%.4f}",
                      k ? "," : "", t.id, t.type, t.x, t.y, t.w, t.h);
        s += buf;
    }
    std::snprintf(buf, sizeof(buf), "],\"iou\":%.4f}", r.iou);
    return s + buf;
}

namespace {

// The detections of one frame as per-class lists, in order of first appearance.
struct ClassLists {
    // Owns the targets that headers points into, so this object must stay alive and unchanged
    // until the call that uses the lists has returned.
    std::vector<std::vector<VCA_TARGET>> arrays;
    std::vector<VCA_TARGET_LIST> headers;

    // Groups detections by type and appends the blobs as the last list, even if there are none.
    // Types 1, 3, 1 give a list of two, a list of one and then the blobs.
    void build(const std::vector<Detection>& dets, const std::vector<VCA_TARGET>& blobs)
    {
        std::vector<int32_t> types;
        arrays.clear();
        for (const Detection& d : dets) {
            size_t k = 0;
            while (k < types.size() && types[k] != d.type) {
                ++k;
            }
            if (k == types.size()) {
                types.push_back(d.type);
                arrays.emplace_back();
            }
            VCA_TARGET t{};
            t.type = d.type;
            t.confidence = d.confidence;
            t.x = static_cast<float>(d.x);
            t.y = static_cast<float>(d.y);
            t.w = static_cast<float>(d.w);
            t.h = static_cast<float>(d.h);
            arrays[k].push_back(t);
        }
        arrays.push_back(blobs);
        headers.clear();
        for (auto& a : arrays) {
            // Must come before a.data() is taken, since reserve may move the elements and leave
            // the header with a dangling pointer. It gives the storage room for at least 128
            // targets, while the header's count covers only the used ones.
            a.reserve(128);
            headers.push_back(VCA_TARGET_LIST{static_cast<uint32_t>(a.size()), 0, a.data(), 0, 0, {}});
        }
    }
};

} // namespace

// Sets up the background run, a fusion instance and a combine-mode instance, so that step can put
// the same input through both fusion paths. Setup stops at the first failure and createCode_ keeps
// that code.
FusionRun::FusionRun(const Scene& s) : scene_(s), bgs_(s, HMS_SCENE_14030000)
{
    createCode_ = bgs_.createCode();
    if (createCode_ != HMS_OK) {
        return;
    }
    HMS_COMBINE_PARAM p{};
    p.sceneCode = HMS_SCENE_14030000;
    p.width = 960;
    p.height = 544;
    p.format = 5;
    p.rate = 12;
    p.maxTargets = 24;
    p.fusionMode = 3;
    p.addUnmatched = 1;
    MEM_TAB mem{};
    createCode_ = VEZHMS_COMBINE_GetMemSize(&p, &mem);
    if (createCode_ != HMS_OK) {
        return;
    }
    fusionBlock_ = new Block(mem.size);
    mem.base = fusionBlock_->data;
    createCode_ = VEZHMS_COMBINE_Create(&p, &mem, &fusion_);
    if (createCode_ != HMS_OK) {
        return;
    }
    VEZHMS_CREATE_PARAM b{};
    b.mode = HMS_MODE_COMBINE;
    b.sceneCode = HMS_SCENE_14030000;
    b.width = 960;
    b.height = 544;
    b.format = 5;
    b.rate = 12;
    b.maxTargets = 24;
    b.fusionMode = 3;
    MEM_TAB tab[3] = {};
    createCode_ = VEZHMS_GetMemSize(&b, tab);
    if (createCode_ != HMS_OK) {
        return;
    }
    modeTwoBlock_ = new Block(tab[0].size);
    tab[0].base = modeTwoBlock_->data;
    createCode_ = VEZHMS_Create(&b, tab, &modeTwo_);
    HMS_CFG_PARAM sizeFilter = {0x20003, 1};
    if (createCode_ == HMS_OK) {
        createCode_ = VEZHMS_SetConfig(modeTwo_, 2, &sizeFilter, sizeof(sizeFilter));
    }
    // A flat grey picture of the fixed 960 by 544 size. The detections come from the scene script,
    // so no rendered content is passed on here.
    bigFrame_.assign(960 * 544 * 3 / 2, 128);
}

FusionRun::~FusionRun()
{
    delete fusionBlock_;
    delete modeTwoBlock_;
}

// Runs the background step first, then gives its blobs and the scripted detections to both fusion
// paths. It returns true even if one of them fails, so check bgsCode, fusionCode and mode2Code
// before using the results.
bool FusionRun::step(FusionFrame& out)
{
    FrameResult a;
    if (createCode_ != HMS_OK || !bgs_.step(a)) {
        return false;
    }
    out = FusionFrame{};
    out.frame = a.frame;
    out.bgsCode = a.rc;
    out.blobs = a.blobs;
    const std::vector<Detection> none;
    const auto& dets = a.frame < static_cast<int>(scene_.detections.size()) ? scene_.detections[a.frame] : none;

    ClassLists lists;
    lists.build(dets, out.blobs);
    HMS_COMBINE_INPUT in{};
    // Stops at the size of the input's list array; entries that aren't filled stay null.
    for (size_t k = 0; k < lists.headers.size() && k < HMS_MAX_CLASS_LISTS; ++k) {
        in.lists[k] = &lists.headers[k];
    }
    in.sizeFilter = 1;
    in.blobSwitch = 1;
    VCA_IMAGE image{};
    image.kind = 12;
    image.frameNum = static_cast<uint32_t>(a.frame);
    image.width = 960;
    image.height = 544;
    image.lumaPitch = 960;
    image.chromaPitch = 960;
    image.format = 5;
    image.luma = bigFrame_.data();
    image.chroma = bigFrame_.data() + 960 * 544;
    image.third = image.chroma;
    VCA_TARGET_LIST fused{};
    out.fusionCode = VEZHMS_COMBINE_Process(fusion_, 0, &image, &in, sizeof(in), &fused, sizeof(fused));
    for (int32_t k = 0; out.fusionCode == HMS_OK && k < static_cast<int32_t>(fused.count); ++k) {
        FusedTarget f{};
        f.target = fused.targets[k];
        // Copies the parts themselves. f.target.part is still the raw pointer from the output, so
        // read f.part once step has returned.
        std::memcpy(&f.part, fused.targets[k].part, sizeof(HMS_TARGET_PARTS));
        out.fused.push_back(f);
    }

    // Built again from the source data because the headers hand out writable pointers: whatever
    // the fusion call may change in its lists can't reach the second path.
    ClassLists again;
    again.build(dets, out.blobs);
    HMS_PROC_PARAM param{};
    param.mode = HMS_MODE_COMBINE;
    param.fusionWord = 1;
    for (size_t k = 0; k < again.headers.size() && k < HMS_MAX_CLASS_LISTS; ++k) {
        param.lists[k] = &again.headers[k];
    }
    HMS_PROC_OUTPUT output{};
    out.mode2Code = VEZHMS_Process(modeTwo_, &image, &param, sizeof(param), &output, sizeof(output));
    for (int32_t k = 0; out.mode2Code == HMS_OK && k < static_cast<int32_t>(output.targets.count); ++k) {
        out.mode2Types.push_back(output.targets.targets[k].type);
    }
    return true;
}

std::string to_json(const FusionFrame& r)
{
    char buf[256];
    std::snprintf(buf, sizeof(buf), "{\"frame\":%d,\"rc\":[%d,%d,%d],\"blobs\":%zu,\"fused\":[", r.frame, r.bgsCode,
                  r.fusionCode, r.mode2Code, r.blobs.size());
    std::string s = buf;
    for (size_t k = 0; k < r.fused.size(); ++k) {
        const VCA_TARGET& t = r.fused[k].target;
        const HMS_TARGET_PARTS& p = r.fused[k].part;
        std::snprintf(buf, sizeof(buf),
                      "%s{\"type\":%d,\"box\":[%.4f,%.4f,%.4f,%.4f],\"flags\":%u,\"groups\":[%d,%d,%d,%d,%d],"
                      "\"plates\":%d}",
                      k ? "," : "", t.type, t.x, t.y, t.w, t.h, p.flags, p.face.count, p.class5.count,
                      p.headShoulder.count, p.body.count, p.twoWheeler.count, p.plates.count);
        s += buf;
    }
    s += "],\"mode2\":[";
    for (size_t k = 0; k < r.mode2Types.size(); ++k) {
        s += (k ? "," : "") + std::to_string(r.mode2Types[k]);
    }
    return s + "]}";
}

// Uses one instance for combining and tracking, fed by a background run of its own. The settings
// are applied in array order after creation, and the first one refused ends the setup with its
// code in createCode_.
TrackRun::TrackRun(const Scene& s) : scene_(s), bgs_(s, HMS_SCENE_14030000)
{
    createCode_ = bgs_.createCode();
    if (createCode_ != HMS_OK) {
        return;
    }
    VEZHMS_CREATE_PARAM b{};
    b.mode = HMS_MODE_COMBINE | HMS_MODE_TRACK;
    b.sceneCode = HMS_SCENE_14030000;
    b.width = 960;
    b.height = 544;
    b.format = 5;
    b.rate = 12;
    b.maxTargets = 24;
    b.fusionMode = 3;
    MEM_TAB tab[3] = {};
    if ((createCode_ = VEZHMS_GetMemSize(&b, tab)) != HMS_OK) {
        return;
    }
    block_ = new Block(tab[0].size);
    tab[0].base = block_->data;
    if ((createCode_ = VEZHMS_Create(&b, tab, &handle_)) != HMS_OK) {
        return;
    }
    const HMS_CFG_PARAM params[] = {{3, 0},       {0x20005, 2}, {0x20001, 0}, {0x20003, 1},
                                    {0x20002, 1}, {0x20004, 1}, {0x20007, 0}};
    for (HMS_CFG_PARAM p : params) {
        if ((createCode_ = VEZHMS_SetConfig(handle_, 2, &p, sizeof(p))) != HMS_OK) {
            return;
        }
    }
    bigFrame_.assign(960 * 544 * 3 / 2, 128);
}

TrackRun::~TrackRun()
{
    delete block_;
}

namespace {

// Capture time of a frame: 2024-02-29 23:59:58.500 plus frame x 1000 / 12 ms.
DSP_VCA_DATE_TIME capture_time(int frame, uint32_t* ms)
{
    const int64_t start = 1709251198500LL; // 2024-02-29 23:59:58.500 UTC in ms
    // Multiplies before dividing and starts from the frame number each time, so rounding doesn't
    // add up: frames 1, 2 and 12 lie 83, 166 and 1000 ms after the start. Frame 18 falls exactly
    // on midnight.
    const int64_t at = start + static_cast<int64_t>(frame) * 1000 / 12;
    *ms = static_cast<uint32_t>(at - start);
    int64_t secs = at / 1000;
    DSP_VCA_DATE_TIME d{};
    d.milliSecond = static_cast<int16_t>(at % 1000);
    d.second = static_cast<int16_t>(secs % 60);
    d.minute = static_cast<int16_t>(secs / 60 % 60);
    d.hour = static_cast<int16_t>(secs / 3600 % 24);
    // The replay crosses one midnight: 2024-02-29 then 2024-03-01.
    const bool nextDay = secs >= 1709251200LL;
    d.year = 2024;
    d.month = static_cast<int16_t>(nextDay ? 3 : 2);
    d.day = static_cast<int16_t>(nextDay ? 1 : 29);
    return d;
}

} // namespace

// Must be called frame after frame, since the tracker carries state from one to the next. As in
// the other runs, true only means that a frame was consumed; targets and record are filled when
// code is HMS_OK.
bool TrackRun::step(TrackFrame& out)
{
    FrameResult a;
    if (createCode_ != HMS_OK || !bgs_.step(a)) {
        return false;
    }
    out = TrackFrame{};
    out.frame = a.frame;
    out.bgsCode = a.rc;
    const std::vector<Detection> none;
    const auto& dets = a.frame < static_cast<int>(scene_.detections.size()) ? scene_.detections[a.frame] : none;
    ClassLists lists;
    lists.build(dets, a.blobs);
    VCA_IMAGE image{};
    image.kind = 12;
    // The instance sees frame numbers from 1, while out.frame and the scene count from 0.
    image.frameNum = static_cast<uint32_t>(a.frame + 1);
    image.dateTime = capture_time(a.frame, &image.timeStamp);
    image.width = 960;
    image.height = 544;
    image.lumaPitch = 960;
    image.chromaPitch = 960;
    image.format = 5;
    image.luma = bigFrame_.data();
    image.chroma = bigFrame_.data() + 960 * 544;
    image.third = image.chroma;
    HMS_PROC_PARAM param{};
    param.mode = HMS_MODE_COMBINE | HMS_MODE_TRACK;
    param.fusionWord = 1;
    for (size_t k = 0; k < lists.headers.size() && k < HMS_MAX_CLASS_LISTS; ++k) {
        param.lists[k] = &lists.headers[k];
    }
    HMS_PROC_OUTPUT output{};
    out.code = VEZHMS_Process(handle_, &image, &param, sizeof(param), &output, sizeof(output));
    for (uint32_t k = 0; out.code == HMS_OK && k < output.targets.count; ++k) {
        TrackedTarget t{};
        t.target = output.targets.targets[k];
        // A target may come without parts; its counts then keep their initial values.
        if (const auto* p = static_cast<const HMS_TARGET_PARTS*>(t.target.part)) {
            const HMS_PART_GROUP* groups[3] = {&p->face, &p->headShoulder, &p->body};
            for (int g = 0; g < 3; ++g) {
                t.partCounts[g] = groups[g]->count;
                for (int j = 0; j < 3; ++j) {
                    // Copies all three slots whatever the group's count is, so a reader must stop
                    // at partCounts, as to_json does.
                    t.partTrackIds[g][j] = groups[g]->box[j].trackId;
                }
            }
        }
        out.targets.push_back(t);
    }
    if (out.code == HMS_OK && output.indexFlag == 1 && output.indexRecord != nullptr) {
        // Bytes 34 and 35 hold the entry count, low byte first. The record is 36 bytes plus 8 per
        // entry, capped at 442: 3 entries give 60 bytes, and 51 would give 444 and are cut to 442.
        const uint32_t n = static_cast<uint32_t>(output.indexRecord[34]) | (output.indexRecord[35] << 8);
        out.record.assign(output.indexRecord, output.indexRecord + std::min<uint32_t>(36 + 8 * n, 442));
        out.indexSeconds = output.indexSeconds;
        out.indexMilliseconds = output.indexMilliseconds;
    }
    return true;
}

// Writes one frame as a single JSON line. The index and start fields appear only in frames that
// delivered a record.
std::string to_json(const TrackFrame& r)
{
    char buf[256];
    std::snprintf(buf, sizeof(buf), "{\"frame\":%d,\"rc\":[%d,%d],\"targets\":[", r.frame, r.bgsCode, r.code);
    std::string s = buf;
    for (size_t k = 0; k < r.targets.size(); ++k) {
        const TrackedTarget& t = r.targets[k];
        const VCA_TARGET& v = t.target;
        std::snprintf(buf, sizeof(buf),
                      "%s{\"id\":%u,\"valid\":%u,\"out\":%u,\"type\":%u,\"box\":[%.6f,%.6f,%.6f,%.6f],\"parts\":[",
                      k ? "," : "", v.id, v.valid, v.reserved0[0], v.type, v.x, v.y, v.w, v.h);
        s += buf;
        bool first = true;
        for (int g = 0; g < 3; ++g) {
            // The second limit is needed because a group's count may exceed the three ids stored.
            // All groups go into one flat array, so first spans the outer loop to place the
            // commas.
            for (int j = 0; j < t.partCounts[g] && j < 3; ++j) {
                s += (first ? "" : ",") + std::to_string(t.partTrackIds[g][j]);
                first = false;
            }
        }
        s += "]}";
    }
    s += "]";
    if (!r.record.empty()) {
        s += ",\"index\":\"";
        for (uint8_t b : r.record) {
            std::snprintf(buf, sizeof(buf), "%02x", b);
            s += buf;
        }
        std::snprintf(buf, sizeof(buf), "\",\"start\":[%u,%u]", r.indexSeconds, r.indexMilliseconds);
        s += buf;
    }
    return s + "}";
}

} // namespace scene
