/* dspconsole: moves the kernel console output to the terminal it runs on ("on") and back to
 * "/dev/console" ("off"). */
#ifndef DSPCONSOLE_H
#define DSPCONSOLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Always 0. */
int dspconsole_main(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
