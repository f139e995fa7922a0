/* What the plugin's modules answer alike: the analysis type list of get-config 2 and the
 * set-config types taken (and ignored). */
#ifndef OBJECTFIND_CONFIG_H
#define OBJECTFIND_CONFIG_H

#include <stdint.h>

/* Clears the caller's type list (len bytes) and lists the one type served, 66; 0, or the
 * parameter error for a null or short buffer. */
int objectfind_listTypes(void* buf, uint32_t len);

/* Set-config types 6, 7, 11, 12 and 13: accepted, with no effect. */
bool objectfind_acceptsSetConfig(uint32_t type);

#endif
