/* A host that loads kvinit64 at run time: it needs only kvinit64.h (the
 * record, the statuses and the modes), neither the import library nor a link
 * against the library.  It shows the library's information under both names
 * of the export and chooses a file for the library's error reports.
 *
 *   load [LIBRARY [ERROR_FILE]]
 *     LIBRARY     default: libkvinit64.so.9 (kvinit64.dll on Windows), found
 *                 as the system's loader finds libraries
 *     ERROR_FILE  default: kvinit64-errors.log in the current folder
 */
#include "kvinit64.h"

#include <stdio.h>

typedef uint32_t (*GetLibInfoFn)(QDKlibInfoRec *);
typedef uint32_t (*SetUserErrorFileFn)(int32_t, const char *);

/* Calls the two exports; 0 when both succeed. */
static int useLibrary(GetLibInfoFn getLibInfo, const char *name, SetUserErrorFileFn setErrorFile,
                      const char *errorFile) {
    QDKlibInfoRec info;
    uint32_t status = getLibInfo(&info);
    printf("%s -> status %lu\n", name, (unsigned long)status);
    if (status != QDK_STATUS_OK) return 1;
    printf("  version  %s\n  protocol %s\n  platform %s\n  locale   %s\n", info.version,
           info.protocol, info.platform, info.locale);
    if (setErrorFile == NULL) return 0;
    status = setErrorFile(QDK_ERROR_TO_FILE, errorFile);
    printf("QDKsetUserErrorFile(%d, \"%s\") -> status %lu\n", QDK_ERROR_TO_FILE, errorFile,
           (unsigned long)status);
    return status == QDK_STATUS_OK ? 0 : 1;
}

#ifdef _WIN32
#include <windows.h>
/* shellapi.h needs windows.h first. */
#include <shellapi.h>

/* The arguments come from the UTF-16 command line, as main's are in the ANSI
 * code page: the library path goes to LoadLibraryW as it is, the error file
 * as UTF-8, the library's encoding for paths. */
int main(void) {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const wchar_t *path = argv != NULL && argc > 1 ? argv[1] : L"kvinit64.dll";
    char errorFile[1024] = "kvinit64-errors.log"; /* the library takes up to 1,023 bytes */
    if (argv != NULL && argc > 2 &&
        WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, errorFile, sizeof errorFile, NULL, NULL) ==
            0) {
        fprintf(stderr, "the error file's name is too long\n");
        return 1;
    }
    HMODULE library = LoadLibraryW(path);
    if (library == NULL) {
        fprintf(stderr, "cannot load %ls: error %lu\n", path, GetLastError());
        return 1;
    }
    printf("loaded %ls\n", path);
    /* GetProcAddress gives a generic function pointer; through void (*)(void)
     * it becomes the export's own type. */
    GetLibInfoFn get = (GetLibInfoFn)(void (*)(void))GetProcAddress(library, "QDKgetLibInfo");
    GetLibInfoFn alias =
        (GetLibInfoFn)(void (*)(void))GetProcAddress(library, "RE1DBDADF2C91EAD6b");
    SetUserErrorFileFn setErrorFile =
        (SetUserErrorFileFn)(void (*)(void))GetProcAddress(library, "QDKsetUserErrorFile");
    int rc = 1;
    if (get != NULL && alias != NULL && setErrorFile != NULL)
        rc = useLibrary(get, "QDKgetLibInfo", NULL, NULL) |
             useLibrary(alias, "RE1DBDADF2C91EAD6b", setErrorFile, errorFile);
    else
        fprintf(stderr, "an export is missing\n");
    FreeLibrary(library);
    LocalFree(argv);
    return rc;
}
#else
#include <dlfcn.h>

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "libkvinit64.so.9";
    const char *errorFile = argc > 2 ? argv[2] : "kvinit64-errors.log";
    void *library = dlopen(path, RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    printf("loaded %s\n", path);
    /* dlsym gives a data pointer; POSIX lets it be stored into a function
     * pointer this way. */
    GetLibInfoFn get, alias;
    SetUserErrorFileFn setErrorFile;
    *(void **)&get = dlsym(library, "QDKgetLibInfo");
    *(void **)&alias = dlsym(library, "RE1DBDADF2C91EAD6b");
    *(void **)&setErrorFile = dlsym(library, "QDKsetUserErrorFile");
    int rc = 1;
    if (get != NULL && alias != NULL && setErrorFile != NULL)
        rc = useLibrary(get, "QDKgetLibInfo", NULL, NULL) |
             useLibrary(alias, "RE1DBDADF2C91EAD6b", setErrorFile, errorFile);
    else
        fprintf(stderr, "an export is missing\n");
    dlclose(library);
    return rc;
}
#endif
