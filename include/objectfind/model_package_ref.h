/* A model package in memory: its first byte and its length. The package readers take it so
 * that every offset read from the package can be checked against the length. */
#ifndef MODEL_PACKAGE_REF_H
#define MODEL_PACKAGE_REF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const void* base;
    uint32_t length;
} MDL_PACKAGE_REF;

#ifdef __cplusplus
}
#endif

#endif
