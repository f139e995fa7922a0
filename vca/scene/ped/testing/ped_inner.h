// Test access to the engine's own records behind a test engine's handle.
#pragma once

#include "ped_driver.h"
#include "ped_engine.h"

namespace pedtest {

inline ped::Engine& inner(Engine& e)
{
    return *static_cast<ped::Engine*>(e.handle());
}

// The active object with this ID, or null.
inline ped::Object* active_object(Engine& e, int32_t id)
{
    for (ped::Object& o : inner(e).object)
        if (o.active && o.ID == id)
            return &o;
    return nullptr;
}

} // namespace pedtest
