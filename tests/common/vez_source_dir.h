// Where the checkout lies, for tests that read committed fixtures. The path is compiled into one
// small object of the build tree (cmake/vez_source_dir.c.in), so test sources themselves do not
// change with the checkout's place.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
const char* vez_source_dir(void);
#ifdef __cplusplus
}
#endif

#define VEZ_SOURCE_DIR vez_source_dir()
