// The base name of a source path (the part after the last '/' or '\'), as every runtime
// service stores and prints positions.
#pragma once

inline const char* runtime_base_name(const char* path)
{
    if (path == nullptr)
        return "";
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}
