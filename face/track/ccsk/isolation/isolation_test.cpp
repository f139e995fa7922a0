// Both builds of the trackers in one process, loaded into the global scope in either order:
// each library's calls reach its own build. Kind 48 is split side by side with ratio 0.3 by
// the face build, one above the other with ratio 0.4 by the scene build.
#include "isolation.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child process (a load order cannot be undone): loads the two libraries in the given
// order and checks both layouts; the exit status counts the failures.
int run_order(bool faceFirst)
{
    const char* first = faceFirst ? CAPTURE_TRACK_LIBRARY : SCENE_TRACK_LIBRARY;
    const char* second = faceFirst ? SCENE_TRACK_LIBRARY : CAPTURE_TRACK_LIBRARY;
    void* a = dlopen(first, RTLD_NOW | RTLD_GLOBAL);
    void* b = dlopen(second, RTLD_NOW | RTLD_GLOBAL);
    if (a == nullptr || b == nullptr)
        return 10;
    void* face = faceFirst ? a : b;
    void* scene = faceFirst ? b : a;
    int failures = 0;
    const AreaLayout f = face_layout(face);
    failures += f.rc != 1;
    failures += !(f.ratio == 0.3f && f.sideBySide);
    const AreaLayout s = scene_layout(scene);
    failures += s.rc != 1;
    failures += !(s.ratio == 0.4f && !s.sideBySide);
    return failures;
}

TEST(TrackerIsolation, EachLibraryKeepsItsOwnBuildInEitherOrder)
{
    for (bool faceFirst : {true, false}) {
        SCOPED_TRACE(faceFirst ? "face build first" : "scene build first");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(run_order(faceFirst));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
