// Units of the video path (decoder, video processing, encoder) and the process-wide table
// of live units and their bindings. A handle is the address of its unit; every call looks
// the handle up first, so a stale or foreign handle is refused instead of followed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "plt_mem.h"
#include "video_picture.h"

namespace pltdec {

class VideoUnit {
public:
    virtual ~VideoUnit() = default;
    virtual uint32_t module() const = 0;

    // A source asks before it makes a picture for channel chn, then hands it over.
    virtual bool canAccept(uint32_t /*chn*/) { return false; }
    virtual void accept(uint32_t /*chn*/, Picture&& /*picture*/) {}
    // A destination asks its source to go on after it gave room back.
    virtual void resume() {}
    // True once the unit's stream was drained to its end and every picture has left it.
    virtual bool streamEnded() { return false; }
};

struct Binding {
    VideoUnit* source;
    uint32_t sourceModule;
    std::weak_ptr<VideoUnit> destination;
    VideoUnit* destinationKey;
    uint32_t destinationModule;
    uint32_t chn;
};

// The late arrival of a taken picture (test control pltdec_test_set_fetch_ms): called by the
// taking calls once the picture is out of their unit, outside every unit lock.
void delayTakenPicture();

class UnitTable {
public:
    static UnitTable& instance();

    void* add(std::shared_ptr<VideoUnit> unit);
    // Takes the unit out of the table and drops every binding it is part of.
    std::shared_ptr<VideoUnit> remove(void* handle);

    template <class T>
    std::shared_ptr<T> find(void* handle)
    {
        return std::dynamic_pointer_cast<T>(findUnit(handle));
    }

    // A handle call's creation: the new unit goes into the table and its handle to *ppHandle.
    template <class T, class... Args>
    int32_t createHandle(void** ppHandle, Args&&... args)
    {
        if (ppHandle == nullptr)
            return PLT_ERR_NULL_PTR;
        try {
            *ppHandle = add(std::make_shared<T>(std::forward<Args>(args)...));
            return 0;
        } catch (...) {
            return PLT_ERR_NO_MEMORY;
        }
    }

    // A handle call's destruction: only a handle of a unit of type T is taken.
    template <class T>
    int32_t destroyHandle(void** ppHandle)
    {
        if (ppHandle == nullptr || *ppHandle == nullptr)
            return PLT_ERR_NULL_PTR;
        if (!find<T>(*ppHandle))
            return PLT_ERR_BAD_PARAM;
        remove(*ppHandle);
        *ppHandle = nullptr;
        return 0;
    }

    int32_t bind(void* source, uint32_t sourceModule, void* destination, uint32_t destinationModule, uint32_t chn);
    int32_t unbind(void* source, uint32_t sourceModule, void* destination, uint32_t destinationModule, uint32_t chn);

    // The unit that source hands its pictures of channel chn to (any channel when chn is
    // empty), or null.
    std::pair<std::shared_ptr<VideoUnit>, uint32_t> destinationOf(const VideoUnit* source, std::optional<uint32_t> chn);
    // The unit bound to hand its pictures to destination, or null.
    std::shared_ptr<VideoUnit> sourceOf(const VideoUnit* destination);

private:
    std::shared_ptr<VideoUnit> findUnit(void* handle);

    std::mutex mutex_;
    std::vector<std::shared_ptr<VideoUnit>> units_;
    std::vector<Binding> bindings_;
};

} // namespace pltdec
