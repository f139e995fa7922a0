/* Log client (stand-in for the device's log client library). Lines go to log4cplus,
 * whose appender thresholds come from the properties file the service uses. */
#ifndef LOGC_H
#define LOGC_H

#ifdef __cplusplus
extern "C" {
#endif

#define LOGC_DEFAULT_PROPERTIES "/home/app/AI_log.properties"

/* config: a properties file path, or NULL for LOGC_DEFAULT_PROPERTIES. Returns 0. */
int logc_init(const char* config, int reserved0, int reserved1);
/* level: the service's VEZLOG levels (0 all .. 7 off); module: "dsp_ai" for the service log. */
int logc_message(int level, const char* module, const char* text);
int logc_fini(void);

/* The three calls above are all the device's log client has; what follows is this stand-in's
 * own, for its tests, and no library of the service calls it. */

/* 1 when a line of this level and module may be written (the service's logger level as the
 * last configuration set it; a sink takes everything), 0 when logc_message drops it before it
 * is queued. */
int logc_enabled(int level, const char* module);

/* Test hook: every line handed to logc_message is also passed to sink (NULL removes it). */
typedef void (*LOGC_SINK)(int level, const char* module, const char* text, void* user);
void logc_set_sink(LOGC_SINK sink, void* user);

#ifdef __cplusplus
}
#endif

#endif
