// The processor count the service sees. Code that asks get_nprocs is linked with
// --wrap=get_nprocs and lands here: one processor, as on the device's AI core, unless the
// setting AI_EMU_NPROCS or a test says otherwise.
#include <atomic>
#include <cstdlib>

#include "plt_test_control.h"

namespace {

std::atomic<int32_t> g_override{0};

int32_t fromSetting()
{
    const char* text = std::getenv("AI_EMU_NPROCS");
    if (text == nullptr || *text == '\0')
        return 1;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0')
        return 1;
    return static_cast<int32_t>(value);
}

} // namespace

extern "C" int __wrap_get_nprocs(void)
{
    const int32_t forced = g_override.load();
    return forced != 0 ? forced : fromSetting();
}

extern "C" void plt_test_set_nprocs(int32_t count)
{
    g_override.store(count);
}
