// The table of live video units and the bindings between them.
#include "video_unit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "plt_video.h"
#include "pltdec_test_control.h"

namespace pltdec {

namespace {

// Keeps the process-wide list of live video units and the bindings that say which unit feeds
// which. The table shares ownership of its units, and one mutex guards both lists. Handles are
// compared as addresses and not followed until a live unit matches. Lookups return shared
// pointers, so a unit found stays alive after the lock is released, even if another thread removes
// it. A separate test setting delays the delivery of taken pictures.
std::atomic<uint32_t> extraFetchMs{0}; // test control: a taker that gets its time late

// Pictures flow one way: the encoder is never a source and the decoder never a destination.
bool bindingAllowed(uint32_t sourceModule, uint32_t destinationModule)
{
    return (sourceModule == PLT_MODULE_DEC && destinationModule == PLT_MODULE_VPSS) ||
           (sourceModule == PLT_MODULE_DEC && destinationModule == PLT_MODULE_ENC) ||
           (sourceModule == PLT_MODULE_VPSS && destinationModule == PLT_MODULE_ENC);
}

} // namespace

void delayTakenPicture()
{
    // The value is loaded once, so the test and the sleep agree even if it changes in between.
    if (const uint32_t ms = extraFetchMs.load(); ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

UnitTable& UnitTable::instance()
{
    // Initialisation of a local static is thread-safe, so the first calls may come from several
    // threads.
    static UnitTable table;
    return table;
}

void* UnitTable::add(std::shared_ptr<VideoUnit> unit)
{
    std::lock_guard lock(mutex_);
    // The address is read before the move empties unit. It is that of the VideoUnit base, so a
    // handle must be looked up as a VideoUnit before being cast to its real type.
    void* handle = unit.get();
    units_.push_back(std::move(unit));
    return handle;
}

// The unit is returned rather than destroyed here, so if this was its last owner, its destructor
// runs after the mutex is released and may itself use the table.
std::shared_ptr<VideoUnit> UnitTable::remove(void* handle)
{
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(units_.begin(), units_.end(), [&](const auto& u) { return u.get() == handle; });
    if (it == units_.end())
        return nullptr;
    std::shared_ptr<VideoUnit> unit = std::move(*it);
    units_.erase(it);
    // Bindings hold raw addresses. One left behind could match a later unit that happens to be
    // allocated at the same address.
    std::erase_if(bindings_,
                  [&](const Binding& b) { return b.source == unit.get() || b.destinationKey == unit.get(); });
    return unit;
}

std::shared_ptr<VideoUnit> UnitTable::findUnit(void* handle)
{
    if (handle == nullptr)
        return nullptr;
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(units_.begin(), units_.end(), [&](const auto& u) { return u.get() == handle; });
    return it == units_.end() ? nullptr : *it;
}

int32_t UnitTable::bind(void* source, uint32_t sourceModule, void* destination, uint32_t destinationModule,
                        uint32_t chn)
{
    if (!bindingAllowed(sourceModule, destinationModule))
        return PLT_ERR_BAD_PARAM;
    std::lock_guard lock(mutex_);
    // Both ends must be in the table and of the module the caller names. The mutex stays held
    // until the binding is stored, so neither can be removed in between.
    const auto live = [&](void* handle, uint32_t module) -> std::shared_ptr<VideoUnit> {
        const auto it = std::find_if(units_.begin(), units_.end(), [&](const auto& u) { return u.get() == handle; });
        return it != units_.end() && (*it)->module() == module ? *it : nullptr;
    };
    const auto src = live(source, sourceModule);
    const auto dst = live(destination, destinationModule);
    if (!src || !dst)
        return PLT_ERR_BAD_PARAM;
    // A source output and a destination input each take one binding.
    const bool taken = std::any_of(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
        // A VPSS can feed two encoders through channels 0 and 1, but an encoder already fed by
        // channel 0 is busy for channel 1 too. Repeating an existing binding is also busy.
        return (b.source == src.get() && b.chn == chn) || b.destinationKey == dst.get();
    });
    if (taken)
        return PLT_ERR_BUSY;
    // The destination is held weakly, so a binding keeps no unit alive; its raw key serves for
    // comparison.
    bindings_.push_back({src.get(), sourceModule, dst, dst.get(), destinationModule, chn});
    return 0;
}

int32_t UnitTable::unbind(void* source, uint32_t sourceModule, void* destination, uint32_t destinationModule,
                          uint32_t chn)
{
    std::lock_guard lock(mutex_);
    // All five values must match the binding; the handles are only compared, so stale ones merely
    // find nothing.
    const auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
        return b.source == source && b.sourceModule == sourceModule && b.destinationKey == destination &&
               b.destinationModule == destinationModule && b.chn == chn;
    });
    if (it == bindings_.end())
        return PLT_ERR_NOT_FOUND;
    bindings_.erase(it);
    return 0;
}

// Without a channel, the oldest binding of the source wins, and its channel is returned. Channel 0
// also accompanies a null unit, so test the pointer.
std::pair<std::shared_ptr<VideoUnit>, uint32_t> UnitTable::destinationOf(const VideoUnit* source,
                                                                         std::optional<uint32_t> chn)
{
    std::lock_guard lock(mutex_);
    for (const Binding& b : bindings_) {
        if (b.source == source && (!chn || b.chn == *chn))
            return {b.destination.lock(), b.chn};
    }
    return {nullptr, 0};
}

std::shared_ptr<VideoUnit> UnitTable::sourceOf(const VideoUnit* destination)
{
    std::lock_guard lock(mutex_);
    for (const Binding& b : bindings_) {
        if (b.destinationKey == destination) {
            // The source is stored as a raw pointer, so its owning pointer has to be fetched from
            // the table.
            const auto it =
                std::find_if(units_.begin(), units_.end(), [&](const auto& u) { return u.get() == b.source; });
            return it == units_.end() ? nullptr : *it;
        }
    }
    return nullptr;
}

} // namespace pltdec

extern "C" void pltdec_test_set_fetch_ms(uint32_t ms)
{
    // Takes effect from the next delayTakenPicture call; 0 switches the delay off.
    pltdec::extraFetchMs = ms;
}
