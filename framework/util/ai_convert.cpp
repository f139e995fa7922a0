// The picture converter: start-up of the six video-processing paths, taking and giving back
// a path, and the conversion step (one pass, or two through the intermediate buffer when
// the picture shrinks by more than 8 times).
#include "address_word.h"
#include "dsputil_sem_lock.h"
#include "ai_convert.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "basecore.h"
#include "dsputil_mem.h"
#include "dsputil_steps.h"
#include "dsputil_sys.h"
#include "hd_videoproc.h"
#include "plt_pxlfmt.h"
#include "vezlog.h"

namespace {

// A conversion marks a free path as used, programs the crop and output size on it, pushes the
// source frame in, pulls the result out and gives the path back whether it worked or not.
// ai_util_initConvert must have succeeded first; the ready flag tells conversions that the paths,
// the buffer and both semaphores exist. The path semaphore is held only while the inUse flags are
// read or changed, so conversions can run side by side on different paths. They share one
// intermediate buffer, so conversions in two passes take turns.
constexpr const char* kSource = "ai_util";

constexpr uint32_t kPortDeviceBase = 0x2400;
constexpr uint32_t kInPort = 0x100;
constexpr uint32_t kOutPort = 1;
constexpr int32_t kFrameTimeoutMs = 1000;
constexpr int32_t kPullTimedOut = -15;
constexpr uint32_t kPullAttempts = 6;
constexpr uint32_t kPullRetryUs = 10;
constexpr uint32_t kPathWaitUs = 10000;
constexpr uint32_t kOnePassMaxRatio = 8;
// Two passes of at most 8 times each reach 8 * 8 = 64.
constexpr uint32_t kMaxRatio = 64;
constexpr uint64_t kTwoPassMaxPixels = 0x1000000;
constexpr uint32_t kConvertMemAlignment = 32;
// Largest bytes per pixel of the formats a conversion writes (planar RGB).
constexpr uint64_t kMaxBytesPerPixel = 3;

struct ConvertPath {
    HD_PATH_ID pathId = 0;
    // Kept because it has to be given back when the path is closed.
    uint32_t position = 0; // in the mode-channel map
    bool inUse = false;
};

// Process-wide converter state, set up once by ai_util_initConvert.
struct Converter {
    std::array<ConvertPath, AI_UTIL_CONVERT_PATHS> paths{};
    DSP_VCA_SEM_IDX muOnAiConvertProcess{};
    DSP_VCA_SEM_IDX muOnAiConvertMem{};
    void* memPhy = nullptr;
    void* memVir = nullptr;
    uint32_t memSize = 0;
    // Conversions read this without taking initMutex, hence the atomic.
    std::atomic<bool> ready{false};
    // Serialises set-up and reset only; conversions do not take it.
    std::mutex initMutex;
};

Converter& converter()
{
    // Built on the first call; the language makes that safe when several threads arrive together.
    static Converter instance;
    return instance;
}

using SemLock = VcaSemLock;
using dsputil::CodeShown;

uint32_t round_up_16(uint32_t value)
{
    // The sum is made in 64 bits so that it cannot wrap before the low bits are cleared: 125
    // becomes 128, 128 stays and 0 stays 0.
    return static_cast<uint32_t>((uint64_t{value} + 15) & ~uint64_t{15});
}

// Closes the paths opened so far and gives their positions back.
void release_paths(Converter& conv, uint32_t opened, uint32_t cpuId)
{
    // A path is closed before its position is given back, because the position determines the
    // device number and could otherwise be handed out while the device is still open. Entries from
    // opened onwards are not touched.
    for (uint32_t i = 0; i < opened; ++i) {
        hd_videoproc_close(conv.paths[i].pathId);
        bas_DeQueModChan(AI_UTIL_CONVERT_MODCHAN_KEY, conv.paths[i].position, cpuId);
        conv.paths[i] = {};
    }
}

size_t take_path(Converter& conv)
{
    // There is no limit on this wait: the caller stays here until some other conversion gives a
    // path back.
    for (;;) {
        {
            // The inner block drops the lock before the sleep below. Sleeping with it held would
            // keep give_path out, and no path could become free.
            SemLock lock(conv.muOnAiConvertProcess);
            for (size_t i = 0; i < conv.paths.size(); ++i) {
                if (!conv.paths[i].inUse) {
                    conv.paths[i].inUse = true;
                    return i;
                }
            }
        }
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_queConvertHandle error 0x%x", -1);
        DspVcaTaskSleep(kPathWaitUs);
    }
}

void give_path(Converter& conv, HD_PATH_ID pathId)
{
    SemLock lock(conv.muOnAiConvertProcess);
    for (auto& path : conv.paths) {
        // Testing inUse as well sends a path given back twice to the error message instead of
        // passing it silently.
        if (path.pathId == pathId && path.inUse) {
            path.inUse = false;
            return;
        }
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "cannot find pathId %d", pathId);
}

void log_record(const char* name, const DSP_VCA_VPSS_PARAM& p)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%s id %d px %d phy 0x%x bcrop %d rect %d %d %d %d w %d h %d", name, p.id, p.px,
           p.phy, p.bcrop, p.rect[0], p.rect[1], p.rect[2], p.rect[3], p.w, p.h);
}

// The planes of a picture handed to the unit: the record's first plane, the others and the
// line offsets as given.
void place_planes(HD_VIDEO_FRAME& frame, uint32_t first, const ai_util::PlaneAddresses& planes)
{
    frame.phy_addr[0] = first;
    for (size_t i = 0; i < planes.phy.size(); ++i) {
        // The plane list's own first address is ignored in favour of the record's, while its first
        // line offset is still used.
        if (i > 0)
            frame.phy_addr[i] = planes.phy[i];
        frame.loff[i] = planes.lineOffset[i];
    }
}

// Waits for the converted picture: a time-out is tried again, up to six attempts in all.
int32_t pull_output(HD_PATH_ID pathId, HD_VIDEO_FRAME& frame)
{
    // With every attempt timing out, this takes about six seconds: 6 waits of 1000 ms and 5 short
    // pauses between them.
    int32_t ret = kPullTimedOut;
    for (uint32_t attempt = 1; attempt <= kPullAttempts; ++attempt) {
        ret = hd_videoproc_pull_out_buf(pathId, &frame, kFrameTimeoutMs);
        if (ret == HD_OK)
            return ret;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_videoproc_pull_out_buf err ret:%#x", ret);
        // Errors other than a time-out are final and go back at once.
        if (ret != kPullTimedOut)
            return ret;
        if (attempt < kPullAttempts)
            usleep(kPullRetryUs);
    }
    return ret;
}

// One conversion step on a path. A step that needs two passes holds the intermediate
// buffer's lock from before the first pass until the second has returned; the second pass
// itself may not ask for two passes again.
int32_t ai_util_setConvertParam(Converter& conv, HD_PATH_ID pathId, const DSP_VCA_VPSS_PARAM& src,
                                const ai_util::PlaneAddresses& srcPlanes, const DSP_VCA_VPSS_PARAM& dst,
                                const ai_util::PlaneAddresses& dstPlanes, bool mayTakeTwoPasses)
{
    // The current settings are read first and then changed, so fields not assigned here keep their
    // values.
    HD_VIDEOPROC_CROP crop{};
    int32_t ret = hd_videoproc_get(pathId, HD_VIDEOPROC_PARAM_IN_CROP, &crop);
    if (ret != HD_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_videoproc_get err 0x%x", ret);
        return ret;
    }
    if (src.bcrop == 1) {
        crop.mode = HD_CROP_ON;
        crop.win.rect = {src.rect[0], src.rect[1], src.rect[2], src.rect[3]};
    } else {
        // The rectangle is filled in even with cropping off, because the scale ratios below are
        // worked out from it in both cases.
        crop.mode = HD_CROP_OFF;
        crop.win.rect = {0, 0, src.w, src.h};
    }
    crop.win.coord = {src.w, src.h};
    ret = hd_videoproc_set(pathId, HD_VIDEOPROC_PARAM_IN_CROP, &crop);
    if (ret != HD_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_videoproc_set err 0x%x", ret);
        return ret;
    }

    HD_VIDEOPROC_OUT out{};
    ret = hd_videoproc_get(pathId, HD_VIDEOPROC_PARAM_OUT, &out);
    if (ret != HD_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_videoproc_get err 0x%x", ret);
        return ret;
    }
    // The first of two passes already writes the final pixel format, so the second one only has to
    // scale.
    out.pxlfmt = plt_common_cvPxlfmtToPlt(dst.px);
    out.dir = 0;

    // The 64-bit values keep the products from overflowing. Multiplying the target instead of
    // dividing the source avoids rounding and a division by 0; a target side of 0 is refused by
    // the first test whenever the crop has any size.
    const uint64_t cw = crop.win.rect.w;
    const uint64_t ch = crop.win.rect.h;
    const uint64_t dw = dst.w;
    const uint64_t dh = dst.h;
    bool twoPasses = false;
    uint32_t midW = 0;
    uint32_t midH = 0;
    if (cw > kMaxRatio * dw || ch > kMaxRatio * dh) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "over scale ability w %d %d h %d %d", dst.w, crop.win.rect.w, dst.h,
               crop.win.rect.h);
        return -1;
    }
    // Both sides must fit: 1920 to 240 is still one pass (8 * 240 = 1920), while 1920 to 239 needs
    // two (8 * 239 = 1912).
    if (cw <= kOnePassMaxRatio * dw && ch <= kOnePassMaxRatio * dh) {
        out.rect = {0, 0, dst.w, dst.h};
        // For a destination, bcrop 1 means that the last two rect values give the size of the
        // whole output picture, in which the scaled image sits at the top left corner.
        out.bg = dst.bcrop == 1 ? HD_DIM{dst.rect[2], dst.rect[3]} : HD_DIM{dst.w, dst.h};
    } else if (cw * ch <= kTwoPassMaxPixels) {
        // Keeps the second pass from asking for a third, which would wait for the buffer lock that
        // the outer call still holds.
        if (!mayTakeTwoPasses) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "over scale ability w %d %d h %d %d", dst.w, crop.win.rect.w, dst.h,
                   crop.win.rect.h);
            return -1;
        }
        // A picture narrower or lower than 8 lines still gets an intermediate of 16.
        midW = std::max<uint32_t>(round_up_16(crop.win.rect.w / 8), 16);
        midH = std::max<uint32_t>(round_up_16(crop.win.rect.h / 8), 16);
        // Three bytes per pixel is the worst case whatever the format. A 4000 x 3000 crop gives
        // 500 and 375, rounded up to 512 x 384, which needs 589824 bytes.
        if (uint64_t{midW} * midH * kMaxBytesPerPixel > conv.memSize) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "stVpssInCrop.win.rect.w %d stVpssInCrop.win.rect.h %d error",
                   crop.win.rect.w, crop.win.rect.h);
            return -1;
        }
        out.rect = {0, 0, midW, midH};
        out.bg = {midW, midH};
        twoPasses = true;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pathId %d need double scale %d %d %d %d", pathId, crop.win.rect.w,
               crop.win.rect.h, dst.w, dst.h);
    } else {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "stVpssInCrop.win.rect.w %d stVpssInCrop.win.rect.h %d error",
               crop.win.rect.w, crop.win.rect.h);
        return -1;
    }
    ret = hd_videoproc_set(pathId, HD_VIDEOPROC_PARAM_OUT, &out);
    if (ret != HD_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_videoproc_set err 0x%x", ret);
        return ret;
    }
    if (src.phy == 0 || dst.phy == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "src || dst phyaddr err");
        return -1;
    }

    HD_VIDEO_FRAME inFrame{};
    inFrame.ddr_id = src.id;
    inFrame.pxlfmt = plt_common_cvPxlfmtToPlt(src.px);
    inFrame.dim = {src.w, src.h};
    place_planes(inFrame, src.phy, srcPlanes);
    HD_VIDEO_FRAME outFrame{};
    outFrame.pxlfmt = out.pxlfmt;
    outFrame.dim = out.bg;
    // Empty for a single pass. Once filled, its destructor gives the lock back on every early
    // return below.
    std::optional<SemLock> memLock;
    if (twoPasses) {
        // Taken before the push, as the unit may write to the buffer from then on.
        memLock.emplace(conv.muOnAiConvertMem);
        outFrame.ddr_id = ai_util_getMemDdrId();
        outFrame.phy_addr[0] = vez::addressWord(conv.memPhy);
    } else {
        outFrame.ddr_id = dst.id;
        place_planes(outFrame, dst.phy, dstPlanes);
    }

    ret = hd_videoproc_push_in_buf(pathId, &inFrame, &outFrame, kFrameTimeoutMs);
    if (ret != HD_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "hd_videoproc_push_in_buf err 0x%x", ret);
        return ret;
    }
    ret = pull_output(pathId, outFrame);
    // A single pass is finished here, and a failed first pass must not have its buffer scaled
    // again.
    if (ret != HD_OK || !twoPasses)
        return ret;

    // With bcrop 0 the second pass reads the whole intermediate picture. For 1920 x 1080 to 120 x
    // 68 that picture is 240 x 144, so both remaining ratios are below 8.
    const DSP_VCA_VPSS_PARAM middle{
        ai_util_getMemDdrId(), vez::addressWord(conv.memPhy), dst.px, 0, {0, 0, 0, 0}, midW, midH};
    DSP_VCA_VPSS_PARAM target = dst;
    target.id = ai_util_getMemDdrId();
    ret = ai_util_setConvertParam(conv, pathId, middle, {}, target, dstPlanes, false);
    if (ret < 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_setConvertParam err 0x%x", ret);
    // The second pass has finished reading the buffer, so another conversion may now overwrite it.
    memLock.reset();
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pathId %d double scale end", pathId);
    return ret;
}

} // namespace

namespace ai_util {

int32_t convert_picture(const DSP_VCA_VPSS_PARAM& src, const PlaneAddresses& srcPlanes, const DSP_VCA_VPSS_PARAM& dst,
                        const PlaneAddresses& dstPlanes)
{
    Converter& conv = converter();
    // Must come before take_path, which uses a semaphore that exists only after set-up.
    if (!conv.ready.load()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "picture converter not set up (ai_util_initConvert)");
        return -1;
    }
    const size_t index = take_path(conv);
    const HD_PATH_ID pathId = conv.paths[index].pathId;
    const int32_t ret = ai_util_setConvertParam(conv, pathId, src, srcPlanes, dst, dstPlanes, true);
    // Nothing returns between taking and giving back, so a failed conversion does not cost a path;
    // the logging comes after, so it does not hold the path.
    give_path(conv, pathId);
    if (ret < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_setConvertParam error 0x%x", ret);
        log_record("srcVpssParam", src);
        log_record("dstVpssParam", dst);
    }
    return ret;
}

} // namespace ai_util

extern "C" int32_t ai_util_initConvert(void)
{
    // CPU 1 is turned away before the shared state is touched.
    const uint32_t cpuId = ai_util_getCpuId();
    if (cpuId == 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_initConvert not support CPU1.");
        return -1;
    }
    Converter& conv = converter();
    std::lock_guard initLock(conv.initMutex);
    // Tested under the mutex, so a second caller waits for a running set-up and then finds it done
    // instead of opening the paths again.
    if (conv.ready.load())
        return 0; // set up already; the paths stay as they are

    // Counts complete paths only; this is the number release_paths has to undo after a failure.
    uint32_t opened = 0;
    for (auto& path : conv.paths) {
        uint32_t position = 0;
        HD_PATH_ID pathId = 0;
        dsputil::CheckedSteps open(kSource);
        open.then("bas_QueModChan err ", CodeShown::Hex,
                  [&] { return bas_QueModChan(AI_UTIL_CONVERT_MODCHAN_KEY, &position, cpuId); })
            .then("hd_videoproc_open err ", CodeShown::Hex, [&] {
                // The device number goes into the upper 16 bits and the port into the lower:
                // position 2 gives device 0x2402, input 0x24020100 and output 0x24020001.
                const uint32_t device = kPortDeviceBase + position;
                const int32_t ret = hd_videoproc_open((device << 16) | kInPort, (device << 16) | kOutPort, &pathId);
                // This path is not counted in opened yet, so release_paths would miss its
                // position.
                if (ret != HD_OK)
                    bas_DeQueModChan(AI_UTIL_CONVERT_MODCHAN_KEY, position, cpuId);
                return ret;
            });
        if (!open.ok()) {
            release_paths(conv, opened, cpuId);
            return -1;
        }
        path = {pathId, position, false};
        ++opened;
    }

    dsputil::CheckedSteps memory(kSource);
    memory.then("DspVcaAllocMem convertMem err ", CodeShown::Hex, [&] {
        return DspVcaAllocMem(&conv.memPhy, &conv.memVir, AI_UTIL_CONVERT_MEM_SIZE, kConvertMemAlignment, 1,
                              "convertMem");
    });
    // The paths are all open by now and have to be closed again, so that a later call can start
    // from the beginning.
    if (!memory.ok()) {
        release_paths(conv, opened, cpuId);
        return -1;
    }
    conv.memSize = AI_UTIL_CONVERT_MEM_SIZE;

    dsputil::CheckedSteps locks(kSource);
    locks
        .then("DspVcaSemCreate muOnAiConvertProcess err ", CodeShown::Hex,
              [&] { return DspVcaSemCreate(&conv.muOnAiConvertProcess, 1); })
        .then("DspVcaSemCreate muOnAiConvertMem err ", CodeShown::Hex,
              [&] { return DspVcaSemCreate(&conv.muOnAiConvertMem, 1); });
    // Undoes the buffer and the paths; clearing the pointers and the size leaves no trace of freed
    // memory in the shared state.
    if (!locks.ok()) {
        DspVcaFreeMem(conv.memPhy, conv.memVir);
        conv.memPhy = conv.memVir = nullptr;
        conv.memSize = 0;
        release_paths(conv, opened, cpuId);
        return locks.result();
    }
    // Set last, so a thread that reads true also sees the paths, the buffer and the semaphores in
    // place.
    conv.ready.store(true);
    return 0;
}

extern "C" void dsputil_testing_resetConvert(void)
{
    // The mutex does not hold off conversions, so none may be running or starting when this is
    // called.
    Converter& conv = converter();
    std::lock_guard initLock(conv.initMutex);
    if (!conv.ready.load())
        return;
    // The ready flag implies that every path was opened, so the full count is right here.
    release_paths(conv, AI_UTIL_CONVERT_PATHS, ai_util_getCpuId());
    DspVcaFreeMem(conv.memPhy, conv.memVir);
    conv.memPhy = conv.memVir = nullptr;
    conv.memSize = 0;
    conv.ready.store(false);
}
