// The wrapped rule run of the tracking module: the engine's own run, then the answer to its
// classification request.
#include "rule_seam.h"

#include <cstring>
#include <memory>
#include <mutex>

// The linker sends calls of RAVURO_Process to the wrapper below, while the __real_ name reaches
// the engine's own function. The wrapper runs the engine first and then, on the same handle and
// thread, feeds the set class back through RAVURO_SubFunction, so the answer is in before the
// caller reads the output.
extern "C" int __real_RAVURO_Process(void* handle, VCA_IMAGE* image, PED_PROC_INPUT* in, int inSize,
                                     PED_PROC_OUTPUT* out, int outSize);

namespace rule_seam {
namespace {

struct State {
    std::mutex mu;
    int32_t rawClass = -1;
};

State& state()
{
    static State s;
    return s;
}

void answer(void* handle, int32_t objectId, int32_t rawClass)
{
    auto r = std::make_unique<PED_CLS_RESULT>();
    std::memset(r.get(), 0, sizeof *r);
    r->count = 1;
    r->target_ID = objectId;
    r->entries = 8;
    r->confidence[0] = 0.9f;
    r->cls[0] = rawClass;
    RAVURO_SubFunction(handle, PED_SUB_CLS_RESULT, r.get(), 0, sizeof *r, 0);
}

} // namespace

void answerWith(int32_t rawClass)
{
    std::lock_guard lock(state().mu);
    state().rawClass = rawClass;
}

} // namespace rule_seam

extern "C" int __wrap_RAVURO_Process(void* handle, VCA_IMAGE* image, PED_PROC_INPUT* in, int inSize,
                                     PED_PROC_OUTPUT* out, int outSize)
{
    rule_seam::State& s = rule_seam::state();
    int32_t rawClass;
    {
        // The lock covers only the copy, so a class set during the engine run counts from the next
        // run.
        std::lock_guard lock(s.mu);
        rawClass = s.rawClass;
    }
    const int rc = __real_RAVURO_Process(handle, image, in, inSize, out, outSize);
    // Class 0 is an answer too; only negative values give none.
    if (rc == PED_OK && out != nullptr && out->request.flag != 0 && rawClass >= 0)
        rule_seam::answer(handle, out->request.object_ID, rawClass);
    return rc;
}
