// Record layouts of the tracker, checked where the library is built.
#include "face_track.h"
#include "fd_mot.h"
