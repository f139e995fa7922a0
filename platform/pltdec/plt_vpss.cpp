// Video-processing calls of the platform layer: channels that crop and scale each picture
// of their bound source into an output picture for the unit bound to them.
#include "plt_vpss.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "pltdec_test_control.h"

#include "video_unit.h"

namespace pltdec {

namespace {

// Limit for either side of an output picture, checked in plt_vpss_setOutParam before accept ever
// allocates one. A side of exactly 8192 still passes.
constexpr uint32_t kMaxOutputSide = 8192;

// Atomic because a test sets it from its own thread while accept may be reading it in another; 0
// means no delay.
std::atomic<uint32_t> extraScaleMs{0}; // test control: a scaler slowed as on a busy machine

// A new channel starts with its three flags false. A picture passes once enable, setOutParam and
// start have each set theirs.
struct VpssChannel {
    bool enabled = false;
    bool started = false;
    bool hasOut = false;
    PLT_VPSS_CROP crop{};
    PLT_VPSS_POOL pool{};
    PLT_VPSS_IN in{};
    PLT_VPSS_OUT out{};
};

// Questions about room and the pictures themselves go downstream through canAccept and accept,
// while resume and streamEnded go upstream to the source. No picture is kept here between calls,
// so waiting happens in the units on either side.
class Vpss final : public VideoUnit {
public:
    // The set of channels is fixed here; later calls change their settings but add or remove none.
    explicit Vpss(std::map<uint32_t, VpssChannel> channels) : channels_(std::move(channels)) {}

    uint32_t module() const override { return PLT_MODULE_VPSS; }

    // Runs the callback under mutex_, so a check and the change that depends on it are one step
    // for accept and ready. The callback must not call back into this object, because the mutex is
    // not recursive.
    template <class Change>
    int32_t change(uint32_t chn, Change&& changeChannel)
    {
        std::lock_guard lock(mutex_);
        const auto it = channels_.find(chn);
        if (it == channels_.end())
            return PLT_ERR_BAD_PARAM;
        return changeChannel(it->second);
    }

    // Room is decided at the far end of the chain: this unit adds its own readiness and passes the
    // question on. A channel without a destination accepts nothing, which keeps pictures waiting
    // at the source instead of losing them.
    bool canAccept(uint32_t chn) override
    {
        if (!ready(chn))
            return false;
        const auto [destination, destinationChn] = UnitTable::instance().destinationOf(this, chn);
        return destination && destination->canAccept(destinationChn);
    }

    // The channel may have been stopped or unbound since canAccept said yes, so the state is
    // tested again, and a picture that no longer has a way out is dropped.
    void accept(uint32_t chn, Picture&& picture) override
    {
        // Working on a copy gives the picture one consistent set of settings and leaves mutex_
        // free during the slow scaling, so setters need not wait for it.
        VpssChannel settings;
        {
            std::lock_guard lock(mutex_);
            const auto it = channels_.find(chn);
            if (it == channels_.end())
                return;
            settings = it->second;
        }
        if (!settings.enabled || !settings.started || !settings.hasOut)
            return;
        const auto [destination, destinationChn] = UnitTable::instance().destinationOf(this, chn);
        if (!destination)
            return;
        // The crop never reaches into the decoder's padding round the picture.
        Rect crop{settings.crop.x, settings.crop.y, settings.crop.width, settings.crop.height};
        // A visible size of 0 means it is not known, and the crop then stays as set. Otherwise,
        // with picWidth 1920, a crop at x 100 of width 1920 shrinks to 1820. An x beyond the edge
        // gives 0, where a plain subtraction would wrap round to a huge unsigned width.
        if (picture.picWidth != 0 && picture.picHeight != 0) {
            crop.width = std::min(crop.width, picture.picWidth > crop.x ? picture.picWidth - crop.x : 0);
            crop.height = std::min(crop.height, picture.picHeight > crop.y ? picture.picHeight - crop.y : 0);
        }
        // A crop of the whole coded picture (a picture of 1080 rows is coded in 1088) into an
        // output of that size takes the picture as the decoder wrote it, the coded rows under
        // the visible ones included, as the hardware does: nothing is stretched.
        const auto align16 = [](uint32_t v) { return (v + 15u) & ~15u; };
        // True when the buffer is just the visible size rounded up to 16: 1080 + 15 = 1095, and
        // clearing the low four bits gives 1088.
        const bool codedOnly = picture.picWidth != 0 && picture.width == align16(picture.picWidth) &&
                               picture.height == align16(picture.picHeight);
        // Tests the crop as it was set, not the clamped one: clamped to 1080 rows, it could never
        // cover a picture coded in 1088.
        const bool whole = settings.crop.x == 0 && settings.crop.y == 0 && settings.crop.width >= picture.width &&
                           settings.crop.height >= picture.height && codedOnly;
        // For a picture of 1920x1080 coded in 1088 rows, an output of 1920x1088 takes this way. An
        // output of 1920x1080 does not match the coded height, so it goes through the scaler with
        // the crop clamped to 1080 rows.
        if (whole && settings.out.rectX == 0 && settings.out.rectY == 0 && picture.width == settings.out.width &&
            picture.height == settings.out.height && settings.out.rectWidth == picture.width &&
            settings.out.rectHeight == picture.height) {
            // Nothing to crop, scale or frame: the picture passes on as it is.
            destination->accept(destinationChn, std::move(picture));
            return;
        }
        Picture output;
        output.allocate(settings.out.width, settings.out.height, outputs_);
        output.fullRange = picture.fullRange;
        const bool fillsOutput = settings.out.rectX == 0 && settings.out.rectY == 0 &&
                                 settings.out.rectWidth >= output.width && settings.out.rectHeight >= output.height;
        const Rect rect{settings.out.rectX, settings.out.rectY, settings.out.rectWidth, settings.out.rectHeight};
        // The border is painted before scaling, so the scaled picture lands on top of it. It is
        // skipped when the rectangle covers the whole output and no border would show.
        if (!fillsOutput)
            fillBlackAround(output, rect);
        // Held to the end of the method, the hand-over included, so pictures that are scaled here
        // reach their destination one at a time.
        std::lock_guard scaling(scalerMutex_);
        // When scaling fails the picture is dropped and the destination hears nothing of it.
        if (!scaleInto(picture, crop, output, rect, &scaler_))
            return;
        // Loaded once, so the value tested is the value slept even if a test changes it in
        // between.
        if (const uint32_t ms = extraScaleMs.load(); ms != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // The whole output is visible, black border included. Setting both sizes tells the next
        // unit that there is no coded padding to cut off.
        output.picWidth = output.width;
        output.picHeight = output.height;
        output.timeStamp = picture.timeStamp;
        output.frameRate = picture.frameRate;
        destination->accept(destinationChn, std::move(output));
    }

    void resume() override
    {
        // Nothing waits here, so the call goes on to the unit that may hold pictures.
        if (const auto source = UnitTable::instance().sourceOf(this))
            source->resume();
    }

    // Pictures pass through at once: the stream has ended here when it has at the source.
    bool streamEnded() override
    {
        // Without a source the answer is false: an unbound unit has not reached the end of a
        // stream.
        const auto source = UnitTable::instance().sourceOf(this);
        return source && source->streamEnded();
    }

private:
    bool ready(uint32_t chn)
    {
        std::lock_guard lock(mutex_);
        const auto it = channels_.find(chn);
        return it != channels_.end() && it->second.enabled && it->second.started && it->second.hasOut;
    }

    // Guards channels_. It is released before any other unit is called, so a call that comes back
    // into this object can take it again.
    std::mutex mutex_;
    std::map<uint32_t, VpssChannel> channels_;
    std::mutex scalerMutex_; // the scaler is kept while the sizes stay the same
    ScalerCache scaler_;
    PicturePool outputs_; // the output pictures, allocated once while their size stays
};

// Turns a handle into its unit and exceptions into error codes, so that none leaves through the C
// interface. A handle the table does not know as a Vpss, such as a destroyed one, gives
// PLT_ERR_BAD_PARAM.
template <class Call>
int32_t withVpss(void* handle, Call&& call)
{
    if (handle == nullptr)
        return PLT_ERR_NULL_PTR;
    try {
        const auto vpss = UnitTable::instance().find<Vpss>(handle);
        return vpss ? call(*vpss) : PLT_ERR_BAD_PARAM;
    } catch (const std::bad_alloc&) {
        return PLT_ERR_NO_MEMORY;
    } catch (...) {
        return PLT_ERR_BAD_PARAM;
    }
}

template <class Change>
int32_t changeChannel(void* handle, uint32_t chn, Change&& change)
{
    return withVpss(handle, [&](Vpss& v) { return v.change(chn, change); });
}

} // namespace

} // namespace pltdec

using pltdec::changeChannel;
using pltdec::VpssChannel;

extern "C" {

// The delay applies to every Vpss in the process until it is set back to 0.
void pltdec_test_set_scale_ms(uint32_t ms)
{
    pltdec::extraScaleMs = ms;
}

// The map holds count pairs of module and channel number: {PLT_MODULE_VPSS, 6} with a count of 1
// opens channel 6 alone. One bad pair refuses the whole call before a handle is created.
int32_t plt_vpss_createMapHandle(void** ppHandle, const PLT_VPSS_MAP_INFO* /*pInfo*/, uint32_t count,
                                 const uint32_t* map)
{
    if (ppHandle == nullptr || map == nullptr)
        return PLT_ERR_NULL_PTR;
    if (count == 0 || count > PLT_VPSS_MAX_CHN)
        return PLT_ERR_BAD_PARAM;
    std::map<uint32_t, VpssChannel> channels;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t chn = map[2 * i + 1];
        if (map[2 * i] != PLT_MODULE_VPSS || chn >= PLT_VPSS_MAX_CHN)
            return PLT_ERR_BAD_PARAM;
        // A channel listed twice is still one channel.
        channels.try_emplace(chn);
    }
    return pltdec::UnitTable::instance().createHandle<pltdec::Vpss>(ppHandle, std::move(channels));
}

int32_t plt_vpss_destoryMapHandle(void** ppHandle)
{
    return pltdec::UnitTable::instance().destroyHandle<pltdec::Vpss>(ppHandle);
}

int32_t plt_vpss_enable(void* pHandle, uint32_t chn)
{
    return changeChannel(pHandle, chn, [](VpssChannel& c) { return c.enabled = true, 0; });
}

// Clears started as well, so a channel enabled again needs a new start. Its crop and output
// settings stay.
int32_t plt_vpss_disable(void* pHandle, uint32_t chn)
{
    return changeChannel(pHandle, chn, [](VpssChannel& c) {
        if (!c.enabled)
            return PLT_ERR_STATE;
        c.enabled = false;
        c.started = false;
        return 0;
    });
}

int32_t plt_vpss_setCropParam(void* pHandle, uint32_t chn, const PLT_VPSS_CROP* pCrop)
{
    if (pCrop == nullptr)
        return PLT_ERR_NULL_PTR;
    // The crop is stored unchecked against any picture, since sizes are not known yet; accept
    // clamps it for each picture.
    return changeChannel(pHandle, chn, [&](VpssChannel& c) { return c.crop = *pCrop, 0; });
}

int32_t plt_vpss_setPoolParam(void* pHandle, uint32_t chn, const PLT_VPSS_POOL* pPool)
{
    if (pPool == nullptr)
        return PLT_ERR_NULL_PTR;
    return changeChannel(pHandle, chn, [&](VpssChannel& c) { return c.pool = *pPool, 0; });
}

int32_t plt_vpss_setInParam(void* pHandle, uint32_t chn, const PLT_VPSS_IN* pIn)
{
    if (pIn == nullptr)
        return PLT_ERR_NULL_PTR;
    if (pIn->pxlFmt != PLT_VPSS_PXLFMT_YUV420)
        return PLT_ERR_NOT_SUPPORTED;
    return changeChannel(pHandle, chn, [&](VpssChannel& c) { return c.in = *pIn, 0; });
}

int32_t plt_vpss_setOutParam(void* pHandle, uint32_t chn, const PLT_VPSS_OUT* pOut)
{
    if (pOut == nullptr)
        return PLT_ERR_NULL_PTR;
    if (pOut->pxlFmt != PLT_VPSS_PXLFMT_YUV420)
        return PLT_ERR_NOT_SUPPORTED;
    if (pOut->width < 2 || pOut->height < 2 || pOut->width > pltdec::kMaxOutputSide ||
        pOut->height > pltdec::kMaxOutputSide)
        return PLT_ERR_BAD_PARAM;
    // The settings and hasOut change under one lock, so accept never sees the flag without the
    // values.
    return changeChannel(pHandle, chn, [&](VpssChannel& c) { return c.out = *pOut, c.hasOut = true, 0; });
}

int32_t plt_vpss_start(void* pHandle, uint32_t chn)
{
    const int32_t ret = changeChannel(pHandle, chn, [](VpssChannel& c) {
        if (!c.enabled)
            return PLT_ERR_STATE;
        c.started = true;
        return 0;
    });
    // Runs after change has released mutex_. The source may offer its pictures from within resume,
    // and canAccept and accept then need that mutex.
    if (ret == 0) // pictures may have waited for this channel
        pltdec::withVpss(pHandle, [](pltdec::Vpss& v) { return v.resume(), 0; });
    return ret;
}

// Leaves the channel enabled with its settings, so plt_vpss_start alone sets it going again.
// Stopping a channel that was not started also returns 0.
int32_t plt_vpss_stop(void* pHandle, uint32_t chn)
{
    return changeChannel(pHandle, chn, [](VpssChannel& c) { return c.started = false, 0; });
}

} // extern "C"
