// A library that holds the scene plugin's tracker archive whole, so that its VCA_MOT_*,
// MOT_* and MOT_ASSO_* names sit in the process's global scope before the face tracker loads.
extern "C" int track_scope_library_marker(void)
{
    return 1;
}
