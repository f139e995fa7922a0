// Video-processing unit of the HDAL stand-in: paths with an input crop and output settings,
// converting pushed pictures at once with the shared bilinear scaler.
#include "hd_videoproc.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "hd_common_dma.h"
#include "hdal_test_control.h"
#include "picture.h"

namespace {

using hdal_emu::Picture;
using hdal_emu::Rect;

// Largest reduction of one pass in each direction.
constexpr uint32_t kMaxDownscale = 8;
// Pushes whose records tests can read back.
constexpr size_t kKeptPushes = 256;

// Settings and state of one open path. They are read and written under the unit's mutex; a running
// conversion works on copies instead.
struct Path {
    HD_VIDEOPROC_CROP crop{};
    HD_VIDEOPROC_OUT out{};
    // Set once a push has passed its checks and cleared when its conversion ends. Meanwhile
    // further pushes and close() get HD_ERR_BUSY.
    bool converting = false;
    // True while result holds a finished picture that no pull has taken. There is room for one, so
    // pictures do not queue.
    bool ready = false;
    HD_VIDEO_FRAME result{};
};

// Keeps the open paths in a map and runs each conversion in the thread that pushes it. push()
// checks and converts, pull() hands out the finished frame, and one mutex guards the state between
// them. The mutex is released while scaling, so other paths can go on working.
class VideoProcUnit {
public:
    // Both ids carry the device in the upper 16 bits and the port in the lower 16, and both must
    // name the same device. The path id is the output id: device 0x2403 with output port 1 gives
    // 0x24030001.
    HD_RESULT open(HD_IN_ID in, HD_OUT_ID out, HD_PATH_ID* path)
    {
        if (path == nullptr)
            return HD_ERR_NULL_PTR;
        const uint32_t device = in >> 16;
        const uint32_t inPort = in & 0xFFFF;
        const uint32_t outPort = out & 0xFFFF;
        if (device < HD_VIDEOPROC_DEVICE_BASE || device >= HD_VIDEOPROC_DEVICE_BASE + HD_VIDEOPROC_MAX_DEVICE ||
            (out >> 16) != device || inPort < HD_VIDEOPROC_IN_PORT_BASE ||
            inPort >= HD_VIDEOPROC_IN_PORT_BASE + HD_VIDEOPROC_MAX_IN || outPort >= HD_VIDEOPROC_MAX_OUT)
            return HD_ERR_PARAM;
        const HD_PATH_ID id = out;
        std::lock_guard lock(mutex_);
        // The key is the output id alone, so a second open of the same output fails even with
        // another input port.
        if (!paths_.try_emplace(id).second)
            return HD_ERR_ALREADY_OPEN;
        *path = id;
        return HD_OK;
    }

    HD_RESULT close(HD_PATH_ID id)
    {
        std::lock_guard lock(mutex_);
        const auto it = paths_.find(id);
        if (it == paths_.end())
            return HD_ERR_NOT_OPEN;
        // push() looks the path up again after scaling and uses it without a null check, so the
        // entry must not vanish in between.
        if (it->second.converting)
            return HD_ERR_BUSY;
        paths_.erase(it);
        return HD_OK;
    }

    // The caller's buffer must have the type that belongs to param, because the void pointer is
    // cast without any check.
    HD_RESULT get(HD_PATH_ID id, HD_VIDEOPROC_PARAM_ID param, void* value)
    {
        if (value == nullptr)
            return HD_ERR_NULL_PTR;
        std::lock_guard lock(mutex_);
        Path* path = find(id);
        if (path == nullptr)
            return HD_ERR_NOT_OPEN;
        switch (param) {
        case HD_VIDEOPROC_PARAM_IN_CROP:
            *static_cast<HD_VIDEOPROC_CROP*>(value) = path->crop;
            return HD_OK;
        case HD_VIDEOPROC_PARAM_OUT:
            *static_cast<HD_VIDEOPROC_OUT*>(value) = path->out;
            return HD_OK;
        }
        return HD_ERR_PARAM;
    }

    HD_RESULT set(HD_PATH_ID id, HD_VIDEOPROC_PARAM_ID param, const void* value)
    {
        if (value == nullptr)
            return HD_ERR_NULL_PTR;
        std::lock_guard lock(mutex_);
        Path* path = find(id);
        if (path == nullptr)
            return HD_ERR_NOT_OPEN;
        switch (param) {
        case HD_VIDEOPROC_PARAM_IN_CROP: {
            const auto& crop = *static_cast<const HD_VIDEOPROC_CROP*>(value);
            // Only the mode is checked here. Whether the rectangle fits depends on the input size,
            // which is first known at a push.
            if (crop.mode != HD_CROP_OFF && crop.mode != HD_CROP_ON)
                return HD_ERR_PARAM;
            path->crop = crop;
            return HD_OK;
        }
        case HD_VIDEOPROC_PARAM_OUT: {
            const auto& out = *static_cast<const HD_VIDEOPROC_OUT*>(value);
            // The window is not compared with the buffer size here; prepare() does that at each
            // push.
            if (hdal_emu::find_format(out.pxlfmt) == nullptr || out.dir != 0)
                return HD_ERR_PARAM;
            path->out = out;
            return HD_OK;
        }
        }
        return HD_ERR_PARAM;
    }

    HD_RESULT push(HD_PATH_ID id, const HD_VIDEO_FRAME* in, const HD_VIDEO_FRAME* out)
    {
        if (in == nullptr || out == nullptr)
            return HD_ERR_NULL_PTR;
        std::unique_lock lock(mutex_);
        Path* path = find(id);
        if (path == nullptr)
            return HD_ERR_NOT_OPEN;
        if (path->converting)
            return HD_ERR_BUSY;
        // A picture nobody pulled is dropped for the new one.
        path->ready = false;
        HDAL_TEST_PUSH job{};
        Picture source;
        Picture target;
        const HD_RESULT checked = prepare(*path, id, *in, *out, job, source, target);
        if (checked != HD_OK)
            return checked;
        // Must be set before the wait below, which can release the mutex and let another push or a
        // close reach this path.
        path->converting = true;
        ++held_;
        // Without a hold the wait returns at once and keeps the mutex, so heldCount() sees a push
        // only while it is really stopped here.
        holdChanged_.wait(lock, [this] { return !hold_; });
        --held_;
        lock.unlock();

        // Runs unlocked on the copied job and the mapped pictures, so a set() made meanwhile takes
        // effect from the next push.
        hdal_emu::scale_picture(source, {job.crop.x, job.crop.y, job.crop.w, job.crop.h}, target,
                                {job.window.x, job.window.y, job.window.w, job.window.h});

        lock.lock();
        path = find(id);
        path->converting = false;
        path->ready = true;
        // The frame handed back keeps the caller's buffer addresses, while format and size come
        // from the settings. The size is that of the whole buffer, not of the window filled in it.
        path->result = *out;
        path->result.pxlfmt = job.outPxlfmt;
        path->result.dim = job.bg;
        ++pushCount_;
        if (pushes_.size() < kKeptPushes)
            pushes_.push_back(job);
        // Pulls of all paths share this condition, so all are woken and each checks its own path
        // again.
        resultReady_.notify_all();
        return HD_OK;
    }

    // Waits only for a conversion in progress. With none running and nothing ready it returns
    // HD_ERR_TIMEDOUT at once, whatever waitMs is. A negative waitMs sets no time limit.
    HD_RESULT pull(HD_PATH_ID id, HD_VIDEO_FRAME* out, int32_t waitMs)
    {
        if (out == nullptr)
            return HD_ERR_NULL_PTR;
        std::unique_lock lock(mutex_);
        ++pulls_;
        // A forced failure comes before the path is looked at, so a finished picture stays ready
        // for a later pull.
        if (failPulls_ > 0) {
            --failPulls_;
            return HD_ERR_TIMEDOUT;
        }
        const auto done = [&] {
            const Path* path = find(id);
            return path == nullptr || !path->converting;
        };
        if (waitMs < 0)
            resultReady_.wait(lock, done);
        else
            resultReady_.wait_for(lock, std::chrono::milliseconds(waitMs), done);
        // The wait may have released the mutex, and the path may have been closed since, so it is
        // looked up afresh.
        Path* path = find(id);
        if (path == nullptr)
            return HD_ERR_NOT_OPEN;
        if (!path->ready)
            return HD_ERR_TIMEDOUT;
        path->ready = false;
        *out = path->result;
        return HD_OK;
    }

    // Test controls.
    void reset()
    {
        // Open paths and their settings survive a reset. held_ is left alone because the pushes
        // released here count themselves down.
        std::lock_guard lock(mutex_);
        pushes_.clear();
        pushCount_ = 0;
        failPulls_ = 0;
        pulls_ = 0;
        hold_ = false;
        holdChanged_.notify_all();
    }
    uint32_t pushCount()
    {
        std::lock_guard lock(mutex_);
        return pushCount_;
    }
    int32_t pushAt(uint32_t index, HDAL_TEST_PUSH* out)
    {
        std::lock_guard lock(mutex_);
        if (out == nullptr || index >= pushes_.size())
            return -1;
        *out = pushes_[index];
        return 0;
    }
    void hold(bool on)
    {
        std::lock_guard lock(mutex_);
        hold_ = on;
        holdChanged_.notify_all();
    }
    uint32_t heldCount()
    {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void failPulls(uint32_t count)
    {
        std::lock_guard lock(mutex_);
        // Replaces the number of failures still due rather than adding to it.
        failPulls_ = count;
    }
    uint32_t pullCount()
    {
        std::lock_guard lock(mutex_);
        return pulls_;
    }

private:
    // Call with mutex_ held. The pointer must not be kept past an unlock, since close() may erase
    // the entry.
    Path* find(HD_PATH_ID id)
    {
        const auto it = paths_.find(id);
        return it == paths_.end() ? nullptr : &it->second;
    }

    // Checks a push against the path's settings and maps both pictures.
    static HD_RESULT prepare(const Path& path, HD_PATH_ID id, const HD_VIDEO_FRAME& in, const HD_VIDEO_FRAME& out,
                             HDAL_TEST_PUSH& job, Picture& source, Picture& target)
    {
        if (in.ddr_id >= HD_COMMON_MEM_DDR_ID_MAX || out.ddr_id >= HD_COMMON_MEM_DDR_ID_MAX)
            return HD_ERR_PARAM;
        if (hdal_emu::map_picture(in.pxlfmt, in.dim.w, in.dim.h, in.phy_addr, in.loff, HD_VIDEO_MAX_PLANE, source) !=
            HD_OK)
            return HD_ERR_PARAM;

        Rect crop{0, 0, in.dim.w, in.dim.h};
        if (path.crop.mode == HD_CROP_ON) {
            const HD_VIDEO_CROP& win = path.crop.win;
            if (win.coord.w == 0 || win.coord.h == 0)
                return HD_ERR_PARAM;
            // The rectangle is given against the coordinate size; bring it to input pixels.
            const auto toInput = [](uint32_t v, uint32_t inputSize, uint32_t coordSize) {
                // The product is taken in 64 bits so that it cannot overflow, and the division
                // rounds down. With a coordinate width of 1000 and an input 1920 wide, 333 becomes
                // 639.
                return static_cast<uint32_t>(uint64_t{v} * inputSize / coordSize);
            };
            crop = {toInput(win.rect.x, in.dim.w, win.coord.w), toInput(win.rect.y, in.dim.h, win.coord.h),
                    toInput(win.rect.w, in.dim.w, win.coord.w), toInput(win.rect.h, in.dim.h, win.coord.h)};
        }
        if (!hdal_emu::rect_inside(crop, in.dim.w, in.dim.h))
            return HD_ERR_PARAM;

        const HD_VIDEOPROC_OUT& settings = path.out;
        const Rect window{settings.rect.x, settings.rect.y, settings.rect.w, settings.rect.h};
        if (!hdal_emu::rect_inside(window, settings.bg.w, settings.bg.h))
            return HD_ERR_PARAM;
        // Multiplying the window instead of dividing the crop keeps the limit exact, and 64 bits
        // keep the product from wrapping.
        if (crop.w > uint64_t{kMaxDownscale} * window.w || crop.h > uint64_t{kMaxDownscale} * window.h)
            return HD_ERR_NOT_SUPPORT;
        // The target is mapped at the full buffer size, because the buffer and not the window
        // decides where rows and planes lie.
        if (hdal_emu::map_picture(settings.pxlfmt, settings.bg.w, settings.bg.h, out.phy_addr, out.loff,
                                  HD_VIDEO_MAX_PLANE, target) != HD_OK)
            return HD_ERR_PARAM;

        job = {id,
               in.pxlfmt,
               in.dim,
               in.phy_addr[0],
               {crop.x, crop.y, crop.w, crop.h},
               settings.pxlfmt,
               settings.rect,
               settings.bg,
               out.phy_addr[0],
               out.ddr_id};
        return HD_OK;
    }

    std::mutex mutex_;
    std::condition_variable holdChanged_;
    std::condition_variable resultReady_;
    std::map<HD_PATH_ID, Path> paths_;
    // What tests see of the pushes: every one counted, the first ones kept (a process that
    // converts for hours keeps no record of each).
    uint32_t pushCount_ = 0;
    std::vector<HDAL_TEST_PUSH> pushes_;
    bool hold_ = false;
    uint32_t held_ = 0;
    uint32_t failPulls_ = 0;
    uint32_t pulls_ = 0;
};

// The one unit behind all the C functions, built at the first call. The language makes that
// construction thread-safe.
VideoProcUnit& unit()
{
    static VideoProcUnit instance;
    return instance;
}

} // namespace

extern "C" {

HD_RESULT hd_videoproc_open(HD_IN_ID in_id, HD_OUT_ID out_id, HD_PATH_ID* p_path_id)
{
    return unit().open(in_id, out_id, p_path_id);
}

HD_RESULT hd_videoproc_close(HD_PATH_ID path_id)
{
    return unit().close(path_id);
}

HD_RESULT hd_videoproc_get(HD_PATH_ID path_id, HD_VIDEOPROC_PARAM_ID id, void* p_param)
{
    return unit().get(path_id, id, p_param);
}

HD_RESULT hd_videoproc_set(HD_PATH_ID path_id, HD_VIDEOPROC_PARAM_ID id, const void* p_param)
{
    return unit().set(path_id, id, p_param);
}

// The wait time is ignored: a busy path is refused at once, and otherwise the call returns after
// the conversion is done.
HD_RESULT hd_videoproc_push_in_buf(HD_PATH_ID path_id, const HD_VIDEO_FRAME* p_in_frame,
                                   const HD_VIDEO_FRAME* p_out_frame, int32_t /*wait_ms*/)
{
    return unit().push(path_id, p_in_frame, p_out_frame);
}

HD_RESULT hd_videoproc_pull_out_buf(HD_PATH_ID path_id, HD_VIDEO_FRAME* p_out_frame, int32_t wait_ms)
{
    return unit().pull(path_id, p_out_frame, wait_ms);
}

void hdal_test_reset(void)
{
    unit().reset();
}

uint32_t hdal_test_push_count(void)
{
    return unit().pushCount();
}

int32_t hdal_test_get_push(uint32_t index, HDAL_TEST_PUSH* out)
{
    return unit().pushAt(index, out);
}

void hdal_test_hold_conversions(int32_t hold)
{
    unit().hold(hold != 0);
}

uint32_t hdal_test_held_conversions(void)
{
    return unit().heldCount();
}

void hdal_test_fail_next_pulls(uint32_t count)
{
    unit().failPulls(count);
}

uint32_t hdal_test_pull_count(void)
{
    return unit().pullCount();
}

} // extern "C"
