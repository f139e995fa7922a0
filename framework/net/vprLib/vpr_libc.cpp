// Forwards of the portable runtime to the C-library calls of the same name.
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <search.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vpr_sys.h"

// With overwrite 0 a variable that already exists keeps its value and the call still returns 0, so
// success does not prove that value was stored.
extern "C" VPR_INT32 VPR_Setenv(const char* name, const char* value, VPR_INT32 overwrite)
{
    return ::setenv(name, value, overwrite);
}

extern "C" VPR_INT32 VPR_Unsetenv(const char* name)
{
    return ::unsetenv(name);
}

// The stream belongs to the caller and has to go back through VPR_Pclose, which also waits for the
// child; a plain fclose would leave the child unreaped.
extern "C" FILE* VPR_Popen(const char* command, const char* type)
{
    return ::popen(command, type);
}

// The result is the command's wait status, not its exit code: on Linux a command that exits with 3
// gives 768 (3 << 8), which WEXITSTATUS turns back into 3.
extern "C" VPR_INT32 VPR_Pclose(FILE* stream)
{
    return ::pclose(stream);
}

extern "C" VPR_INT32 VPR_Getlogin_r(char* buf, size_t bufsize)
{
    return ::getlogin_r(buf, bufsize);
}

// The strings that grp points to lie in buf, so buf must live as long as grp is used. A name that
// is not found returns 0 with *result null, so callers need to test both; a buffer that is too
// small gives ERANGE as the return value.
extern "C" VPR_INT32 VPR_Getgrnam_r(const char* name, struct group* grp, char* buf, size_t buflen,
                                    struct group** result)
{
    return ::getgrnam_r(name, grp, buf, buflen, result);
}

extern "C" VPR_INT32 VPR_Getgrgid_r(gid_t gid, struct group* grp, char* buf, size_t buflen, struct group** result)
{
    return ::getgrgid_r(gid, grp, buf, buflen, result);
}

extern "C" VPR_INT32 VPR_Getpwnam_r(const char* name, struct passwd* pwd, char* buf, size_t buflen,
                                    struct passwd** result)
{
    return ::getpwnam_r(name, pwd, buf, buflen, result);
}

extern "C" VPR_INT32 VPR_Getpwuid_r(uid_t uid, struct passwd* pwd, char* buf, size_t buflen, struct passwd** result)
{
    return ::getpwuid_r(uid, pwd, buf, buflen, result);
}

extern "C" VPR_INT32 VPR_Getnetbyname_r(const char* name, struct netent* result_buf, char* buf, size_t buflen,
                                        struct netent** result, int* h_errnop)
{
    return ::getnetbyname_r(name, result_buf, buf, buflen, result, h_errnop);
}

// The network number is taken in host byte order, unlike the port of VPR_Getservbyport_r.
extern "C" VPR_INT32 VPR_Getnetbyaddr_r(uint32_t net, int type, struct netent* result_buf, char* buf, size_t buflen,
                                        struct netent** result, int* h_errnop)
{
    return ::getnetbyaddr_r(net, type, result_buf, buf, buflen, result, h_errnop);
}

extern "C" VPR_INT32 VPR_Getprotobyname_r(const char* name, struct protoent* result_buf, char* buf, size_t buflen,
                                          struct protoent** result)
{
    return ::getprotobyname_r(name, result_buf, buf, buflen, result);
}

extern "C" VPR_INT32 VPR_Getprotobynumber_r(int proto, struct protoent* result_buf, char* buf, size_t buflen,
                                            struct protoent** result)
{
    return ::getprotobynumber_r(proto, result_buf, buf, buflen, result);
}

extern "C" VPR_INT32 VPR_Getservbyname_r(const char* name, const char* proto, struct servent* result_buf, char* buf,
                                         size_t buflen, struct servent** result)
{
    return ::getservbyname_r(name, proto, result_buf, buf, buflen, result);
}

// The port is taken in network byte order: service 80 is looked up as htons(80).
extern "C" VPR_INT32 VPR_Getservbyport_r(int port, const char* proto, struct servent* result_buf, char* buf,
                                         size_t buflen, struct servent** result)
{
    return ::getservbyport_r(port, proto, result_buf, buf, buflen, result);
}

// Success is nonzero and failure is 0 here, the reverse of the lookups above. The table must
// already have been set up with hcreate_r.
extern "C" VPR_INT32 VPR_Hsearch_r(ENTRY item, ACTION action, ENTRY** retval, struct hsearch_data* htab)
{
    return ::hsearch_r(item, action, retval, htab);
}

extern "C" VPR_INT32 VPR_Ptsname_r(int fd, char* buf, size_t buflen)
{
    return ::ptsname_r(fd, buf, buflen);
}

extern "C" VPR_INT32 VPR_Ttyname_r(int fd, char* buf, size_t buflen)
{
    return ::ttyname_r(fd, buf, buflen);
}
