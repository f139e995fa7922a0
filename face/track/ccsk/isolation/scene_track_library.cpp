// A library standing for the scene plugin: it holds the scene tracker's archive whole and is
// linked as every deliverable is (-Bsymbolic), so that its calls stay on its own build.
extern "C" int scene_track_library_marker(void)
{
    return 1;
}
