// Events the echo test plugin reports to echo_probe(plugin, event, type, arg), exported by
// the program that loads it.
#pragma once

#define ECHO_EVENT_INIT "Init"
#define ECHO_EVENT_DEINIT "DeInit"
#define ECHO_EVENT_LOAD_MODEL "LoadModel"     /* type, library type of the record */
#define ECHO_EVENT_UNLOAD_MODEL "UnLoadModel" /* type, library type of the record */
#define ECHO_EVENT_CREATE "Create"            /* type, configuration length */
#define ECHO_EVENT_DESTROY "Destroy"          /* type */
#define ECHO_EVENT_SEND_DATA "SendData"       /* type (0: no instance), frame number */
#define ECHO_EVENT_SET_CONFIG "SetConfig"     /* type (0: no instance), config type */
#define ECHO_EVENT_GET_CONFIG "GetConfig"     /* type (0: null or no instance), config type */
#define ECHO_EVENT_TYPE_COUNT "TypeCount"     /* answer: the type count to report instead (0: the real one) */
